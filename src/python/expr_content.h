// ExprContent: what a PyExpression stands for (a standalone expression in a cell of its own, or a
// live view of a model's objective), the operand type of arithmetic and comparisons, and the
// arithmetic on contents shared by the expression and variable operators and quicksum.
//
// Lock discipline: an operation holds at most one cell lock at a time. An operand is read (or
// copied) under its own read lock, released before the receiver's cell is locked, so that two
// threads combining the same two cells in opposite orders never wait on each other, and an
// operand that shares the receiver's cell contributes its value from before the operation.
#pragma once

#include <variant>
#include <vector>

#include "binding/held_value.h"
#include "core/environment.h"
#include "core/expression.h"
#include "core/model.h"

namespace om::py {

// The path from a model to its objective, the value an expression view designates.
struct ModelObjective {
  template <class M>
  auto& operator()(M& model) const {
    return model.objective;
  }
};

// Copying a content copies the handle, never the expression.
class ExprContent : public HeldValue<ExprContent, Expression, Model, ModelObjective> {
 public:
  // A live view of the model's objective.
  static ExprContent model_view(Shared<Model> model) { return view(std::move(model)); }
  bool is_model() const { return is_view(); }
  const Shared<Expression>* expr_cell() const { return own_cell(); }
  const Shared<Model>* model_cell() const { return parent_cell(); }

  // A deep copy of the designated expression (sharing its environment handle).
  Expression copy() const;
  // One more handle to the designated expression's environment.
  EnvHandle environment() const;

 private:
  friend HeldValue;
  explicit ExprContent(Cell cell) : HeldValue(std::move(cell)) {}
};

// One operand of arithmetic and comparisons: an expression, a variable or a number.
using OpsOther = std::variant<ExprContent, VarRef, double>;

// The arithmetic. Each reads one cell at a time and leaves every operand unchanged, except the
// `_assign` forms, which change `content` in place under its write lock after the operand was
// read. `rsub` is operand − content.
Result<Expression> expr_content_add(const ExprContent& content, const OpsOther& operand);
Result<Expression> expr_content_sub(const ExprContent& content, const OpsOther& operand);
Result<Expression> expr_content_rsub(const ExprContent& content, const OpsOther& operand);
Result<Expression> expr_content_mul(const ExprContent& content, const OpsOther& operand);
Expression expr_content_neg(const ExprContent& content);
Status expr_content_add_assign(const ExprContent& content, const OpsOther& operand);
Status expr_content_sub_assign(const ExprContent& content, const OpsOther& operand);
Status expr_content_mul_assign(const ExprContent& content, const OpsOther& operand);
// `target += coefficient · operand` for a value the caller owns (no lock of its own).
Status expression_add_operand(Expression& target, const OpsOther& operand, double coefficient);

// The non-inverted variables of `e` in walk order; a variable its environment no longer holds
// is VariableNotExisting. The caller holds the expression's lock.
Result<std::vector<VarIdx>> visible_variables(const Expression& e);
// VariableNotExisting (the index) for the first variable of `e` its environment no longer holds
// (a model substitution can remove one an expression still uses). The caller holds e's lock.
Status check_variables_exist(const Expression& e);

}  // namespace om::py
