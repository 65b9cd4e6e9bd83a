// PyExpression: a standalone expression in a cell of its own, or a live view of a model's
// objective. Also the operand readers that every arithmetic and comparison slot shares.
//
// Lock discipline: an operation holds at most one cell lock at a time. An operand is read (or
// copied) under its own read lock, released before the receiver's cell is locked, so that two
// threads combining the same two cells in opposite orders never wait on each other, and an
// operand that shares the receiver's cell contributes its value from before the operation.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "binding/classdef.h"
#include "core/constraint.h"
#include "core/environment.h"
#include "core/expression.h"
#include "core/model.h"

namespace om::py {

// What a PyExpression stands for. Copying a content copies the handle, never the expression.
class ExprContent {
 public:
  static ExprContent standalone(Expression e) {
    return ExprContent(Shared<Expression>::make(std::move(e)));
  }
  static ExprContent of_cell(Shared<Expression> cell) { return ExprContent(std::move(cell)); }
  static ExprContent model_view(Shared<Model> model) { return ExprContent(std::move(model)); }

  bool is_model() const { return cell_.index() == 1; }
  const Shared<Expression>* expr_cell() const { return std::get_if<0>(&cell_); }
  const Shared<Model>* model_cell() const { return std::get_if<1>(&cell_); }
  bool same_cell(const ExprContent& o) const;

  // `fn(const Expression&)` under the cell's read lock (the model's lock for a view).
  template <class F>
  decltype(auto) read(F&& fn) const {
    if (const auto* e = expr_cell()) {
      auto guard = e->read();
      return fn(*guard);
    }
    auto guard = std::get<1>(cell_).read();
    return fn(guard->objective);
  }
  // `fn(Expression&)` under the cell's write lock.
  template <class F>
  decltype(auto) write(F&& fn) const {
    if (const auto* e = expr_cell()) {
      auto guard = e->write();
      return fn(*guard);
    }
    auto guard = std::get<1>(cell_).write();
    return fn(guard->objective);
  }

  // A deep copy of the designated expression (sharing its environment handle).
  Expression copy() const;
  // One more handle to the designated expression's environment.
  EnvHandle environment() const;

 private:
  explicit ExprContent(Shared<Expression> c) : cell_(std::move(c)) {}
  explicit ExprContent(Shared<Model> c) : cell_(std::move(c)) {}
  std::variant<Shared<Expression>, Shared<Model>> cell_;
};

using PyExpressionObject = Instance<ExprContent>;

ClassDef& py_expression_class();
PyTypeObject* py_expression_type();

// A new PyExpression (the base class) over `content`.
PyRef new_py_expression(ExprContent content);
// A new PyExpression over a new standalone cell holding `e`.
inline PyRef new_py_expression(Expression e) {
  return new_py_expression(ExprContent::standalone(std::move(e)));
}

// Expressions as arguments: a PyExpression (not exclusively borrowed) or the object in `_expr`.
std::optional<ExprContent> try_extract_expression(PyObject* obj);
// TypeError "Expected (Py)Expression" on failure; `_arg` adds the note naming `param`.
bool extract_expression(PyObject* obj, ExprContent& out);
bool extract_expression_arg(PyObject* obj, const char* param, ExprContent& out);

// One operand of arithmetic and comparisons: an expression, a variable or a number.
using OpsOther = std::variant<ExprContent, VarRef, double>;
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

// The arithmetic shared with the variable operators and quicksum. Each reads one cell at a
// time and leaves every operand unchanged (except `expr_content_add_assign`, which changes
// `content` in place under its write lock after the operand was read).
Result<Expression> expr_content_add(const ExprContent& content, const OpsOther& operand);
Result<Expression> expr_content_mul(const ExprContent& content, const OpsOther& operand);
Expression expr_content_neg(const ExprContent& content);
Status expr_content_add_assign(const ExprContent& content, const OpsOther& operand);
// `target += coefficient · operand` for a value the caller owns (no lock of its own).
Status expression_add_operand(Expression& target, const OpsOther& operand, double coefficient);

// VariableNotExisting (the index) for the first variable of `e` its environment no longer holds
// (a model substitution can remove one an expression still uses). The caller holds e's lock.
Status check_variables_exist(const Expression& e);

// ---- helpers shared by the expression classes

// A new str holding `text` (UTF-8).
inline PyRef py_text(std::string_view text) {
  const auto size = static_cast<Py_ssize_t>(text.size());
  return PyRef::steal(PyUnicode_FromStringAndSize(text.data(), size));
}

// The sequence reading of list parameters: a str is refused ("Can't extract `str` to `Vec`"),
// a non-sequence with the type-mismatch TypeError naming "Sequence"; otherwise every item is
// handed to `item(obj)` (false with an exception set stops). Failures carry the note `param`.
template <class F>
bool for_each_sequence_item(PyObject* seq, const char* param, F&& item);
bool check_sequence_arg(PyObject* seq, const char* param);

// The TypeError of an enumeration argument none of whose alternatives matched:
// "failed to extract enum {name} ('{A | B}')" and "\n- variant {v} ({v}): {reason}" per
// alternative. Raises with the note naming `param`; returns an empty PyRef.
PyRef raise_enum_failure(const char* enum_name, const std::vector<std::string>& variants,
                         const std::vector<std::string>& reasons, const char* param);
// "{ExceptionType}: {message}" of the raised exception, which is cleared.
std::string take_error_reason();

template <class F>
bool for_each_sequence_item(PyObject* seq, const char* param, F&& item) {
  if (!check_sequence_arg(seq, param)) return false;
  PyRef it = PyRef::steal(PyObject_GetIter(seq));
  if (!it) {
    add_param_note(param);
    return false;
  }
  while (PyRef obj = PyRef::steal(PyIter_Next(it.get()))) {
    if (!item(obj.get())) {
      add_param_note(param);
      return false;
    }
  }
  if (PyErr_Occurred()) {
    add_param_note(param);
    return false;
  }
  return true;
}

}  // namespace om::py
