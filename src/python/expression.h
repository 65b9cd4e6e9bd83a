// PyExpression: a standalone expression in a cell of its own, or a live view of a model's
// objective (its contents: python/expr_content.h; its operands: python/operands.h).
#pragma once

#include "binding/classdef.h"
#include "core/expression.h"
#include "python/expr_content.h"
#include "python/operands.h"

namespace om::py {

using PyExpressionObject = Instance<ExprContent>;

ClassOf<ExprContent>& py_expression_class();
PyTypeObject* py_expression_type();

// A new PyExpression (the base class) over `content`.
PyRef new_py_expression(ExprContent content);
// A new PyExpression over a new standalone cell holding `e`.
inline PyRef new_py_expression(Expression&& e) {
  return new_py_expression(ExprContent::standalone(std::move(e)));
}

// A new PyExpression holding `t` inline (python/expr_content.h), built in place.
PyRef new_py_expression(TermValue&& t);

}  // namespace om::py
