// The term classes (PyConstant, PyLinear, PyQuadratic, PyHigherOrder) and PyExpressionIterator,
// which hands out the terms of an expression snapshot as (term, coefficient) pairs.
#pragma once

#include <vector>

#include "binding/classdef.h"
#include "core/expression.h"

namespace om::py {

PyTypeObject* py_expression_iterator_type();
PyTypeObject* py_constant_type();
PyTypeObject* py_linear_type();
PyTypeObject* py_quadratic_type();
PyTypeObject* py_higher_order_type();

// A new iterator owning `snapshot` (the records of ExpressionTerms, in walk order).
PyRef new_py_expression_iterator(std::vector<TermRecord> snapshot);

}  // namespace om::py
