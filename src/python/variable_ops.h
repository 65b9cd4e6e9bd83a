// The operators of PyVariable (comparisons that state constraints, `is_equal`, `~`, unary `-`,
// `+`, `-`, `*` and integer powers), kept in their own file; `py_variable_class` registers them
// by calling this while its definition is open.
#pragma once

#include "binding/classdef.h"
#include "core/environment.h"

namespace om::py {

void add_variable_operators(ClassOf<VarRef>& def);

}  // namespace om::py
