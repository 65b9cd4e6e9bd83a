// Texts of a variable: the str form "x: Integer(lower=0, upper=10)" and the representation
// Variable(name="x", vtype=Integer, id=3, env=<decimal identifier>).
#pragma once

#include <string>

#include "core/environment.h"
#include "io/text_common.h"

namespace om {

// "{name}: {vtype}" with a bounds suffix for Integer and Real variables, or "<deleted>" when the
// index is gone. One read lock of the environment. Only Plain is accepted (any other mode is an
// internal failure). Cost: one hash lookup and the text.
std::string variable_text(const VarRef& v, const RenderMode& mode = RenderMode::plain());
void append_variable_text(std::string& out, const VarRef& v, const RenderMode& mode);

// The representation, or "DeletedVariable(id={}, env={})" when the index is gone. Name, type
// and identifier are read under one read lock. Only Plain is accepted.
std::string variable_repr_text(const VarRef& v, const RenderMode& mode = RenderMode::plain());
void append_variable_repr_text(std::string& out, const VarRef& v, const RenderMode& mode);

}  // namespace om
