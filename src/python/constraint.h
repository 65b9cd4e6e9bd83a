// PyConstraint: one constraint in a shared cell, and the single place where two comparison
// operands and a comparator become a constraint.
#pragma once

#include <optional>
#include <string>

#include "binding/classdef.h"
#include "core/constraint.h"
#include "python/expression.h"

namespace om::py {

using PyConstraintObject = Instance<Shared<Constraint>>;

ClassOf<Shared<Constraint>>& py_constraint_class();
PyTypeObject* py_constraint_type();

// A new PyConstraint (the base class) over `cell`.
PyRef new_py_constraint(Shared<Constraint> cell);

// (lhs − rhs) compared with 0, its constant moved to the right-hand side; provisional name when
// none is given. Two numbers: PyOrvaneModelError; kernel errors through their classes. Returns a
// new PyConstraint, or empty with the exception set.
PyRef build_py_constraint(const OpsOther& lhs, const OpsOther& rhs, Comparator cmp,
                          std::optional<std::string> name);
// The kernel part: the normalised left side and right-hand number, before naming.
Result<Constraint> build_constraint(const OpsOther& lhs, const OpsOther& rhs, Comparator cmp,
                                    std::optional<std::string> name);

inline constexpr const char* kExpectedConstraintText = "Expected (Py)Constraint";

// A PyConstraint, or the object in `_c` (one level); nullopt with no exception set.
std::optional<Shared<Constraint>> try_extract_constraint(PyObject* obj);
// The same for a named parameter: TypeError "Expected (Py)Constraint" with the note for `param`.
bool extract_constraint_arg(PyObject* obj, const char* param, Shared<Constraint>& out);

// The comparison slot shared by expressions and variables: ==, <= and >= build a constraint
// with `self_operand` on the left (NotImplemented when `other` is no operand), != negates the
// truth of ==, < and > decline. `refuse_variable` (variables): a variable operand of == raises
// PyOrvaneModelError.
PyRef constraint_richcompare(PyObject* self, const OpsOther& self_operand, PyObject* other, int op,
                             bool refuse_variable);

}  // namespace om::py
