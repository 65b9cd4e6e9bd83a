// PyVariable: a thin handle on one variable of an environment (the environment handle and the
// index); name, type and bounds are looked up in the environment on every access.
#pragma once

#include <vector>

#include "binding/classdef.h"
#include "core/environment.h"

namespace om::py {

// Contents: the VarRef (keeps the environment alive, not the variable record).
using PyVariableObject = Instance<VarRef>;

ClassDef& py_variable_class();
PyTypeObject* py_variable_type();

// A new PyVariable over `var` (no existence check: a missing variable fails when used).
PyRef new_py_variable(VarRef var);
// A list of new PyVariable objects in vector order.
PyRef var_refs_to_py_list(std::vector<VarRef> vars);

// The variable operators (arithmetic, comparisons, `is_equal`, `~`) live in their own file and
// join the class through this hook, which `py_variable_class` calls while the class definition
// is still open. variable.cpp defines a weak empty fallback so that the class builds without
// them; the operator file provides the strong definition, registering its items on `def`
// (`def.binary_op<...>(Py_nb_add)`, `def.richcompare<...>()`, `def.method<...>("is_equal", ..)`).
void add_variable_operator_methods(ClassDef& def);

}  // namespace om::py
