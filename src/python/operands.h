// Operands of arithmetic and comparisons read from Python objects: expressions (a PyExpression
// or the object in `_expr`), variables and numbers. The `try_` forms set no exception (operator
// slots turn a failure into NotImplemented).
#pragma once

#include <optional>
#include <string>

#include "binding/compat.h"
#include "python/expr_content.h"

namespace om::py {

// Expressions as arguments: a PyExpression (not exclusively borrowed) or the object in `_expr`.
std::optional<ExprContent> try_extract_expression(PyObject* obj);
// TypeError "Expected (Py)Expression" on failure; `_arg` adds the note naming `param`.
bool extract_expression(PyObject* obj, ExprContent& out);
bool extract_expression_arg(PyObject* obj, const char* param, ExprContent& out);

// Expr, then Var, then Num. Nullopt without an exception for an object that is none of them;
// with its exception set when the object's own __float__ or __index__ raised.
std::optional<OpsOther> try_extract_ops_other(PyObject* obj);
// The same with the combined TypeError of the three alternatives and the note naming `param`.
bool extract_ops_other_arg(PyObject* obj, const char* param, OpsOther& out);
// A number the way Python converts one to float (exact floats unchanged). Nullopt without an
// exception for an object that is no number; with its exception set when its own conversion
// raised.
std::optional<double> try_extract_number(PyObject* obj);

// The right operand of a constraint-building comparison: an operand, or a 2-tuple of an operand
// and a name. Nothing set on failure, unless the operand's own conversion raised.
struct OtherOrTuple {
  OpsOther operand = 0.0;
  std::optional<std::string> name;
};
std::optional<OtherOrTuple> try_extract_other_or_tuple(PyObject* obj);

}  // namespace om::py
