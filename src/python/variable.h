// PyVariable: a thin handle on one variable of an environment (the environment handle and the
// index); name, type and bounds are looked up in the environment on every access.
#pragma once

#include <vector>

#include "binding/classdef.h"
#include "core/environment.h"

namespace om::py {

// Contents: the VarRef (keeps the environment alive, not the variable record).
using PyVariableObject = Instance<VarRef>;

ClassOf<VarRef>& py_variable_class();
PyTypeObject* py_variable_type();

// A new PyVariable over `var` (no existence check: a missing variable fails when used).
PyRef new_py_variable(VarRef var);
// A list of new PyVariable objects in vector order.
PyRef var_refs_to_py_list(std::vector<VarRef> vars);

}  // namespace om::py
