// ExprContent: what a PyExpression stands for (a standalone expression in a cell of its own, or a
// live view of a model's objective), the operand type of arithmetic and comparisons, and the
// arithmetic on contents shared by the expression and variable operators and quicksum.
//
// Lock discipline: an operation holds at most one cell lock at a time. An operand is read (or
// copied) under its own read lock, released before the receiver's cell is locked, so that two
// threads combining the same two cells in opposite orders never wait on each other, and an
// operand that shares the receiver's cell contributes its value from before the operation.
#pragma once

#include <atomic>
#include <optional>
#include <variant>
#include <vector>

#include "binding/held_value.h"
#include "core/environment.h"
#include "core/expression.h"
#include "core/model.h"
#include "core/small_terms.h"

namespace om::py {

// The path from a model to its objective, the value an expression view designates.
struct ModelObjective {
  template <class M>
  auto& operator()(M& model) const {
    return model.objective;
  }
};

// Copying a content copies the handle, never the expression.
//
// A one-term expression made by an operator (`c * x`, `c * x * y`) is kept inline: its value
// sits in the content itself, with no cell, until something asks for a cell (a copy of the
// handle, a write, a capsule). That value never changes, so reading it takes no lock; the cell,
// once made (at most one, published atomically), holds the value from then on. A content that
// is only read (an operand) may take a `snapshot` instead of a handle, which needs no cell.
class ExprContent : public HeldValue<ExprContent, Expression, Model, ModelObjective> {
 public:
  // A live view of the model's objective.
  static ExprContent model_view(Shared<Model> model) { return view(std::move(model)); }
  // The expression `t` stands for, inline.
  static ExprContent inline_term(TermValue t);

  ExprContent(const ExprContent& other);
  ExprContent(ExprContent&& other) noexcept;
  ExprContent& operator=(const ExprContent& other);
  ExprContent& operator=(ExprContent&& other) noexcept;
  ~ExprContent();

  bool is_model() const { return !inline_ && is_view(); }
  // The own cell (made now for an inline term), or null for a view.
  const Shared<Expression>* expr_cell() const { return inline_ ? &promote() : own_cell(); }
  const Shared<Model>* model_cell() const { return inline_ ? nullptr : parent_cell(); }
  // The cell a read of two values locks (made now for an inline term), null for a view.
  const Shared<Expression>* cell_to_lock() const { return expr_cell(); }
  // Whether both lock the same cell (an inline term without a cell only matches itself).
  bool same_cell(const ExprContent& other) const;

  // The inline value while no cell has been made for it, else null. Read without a lock.
  const TermValue* term() const {
    if (!inline_ || inline_->cell.load(std::memory_order_acquire) != nullptr) return nullptr;
    return &inline_->value;
  }
  // A content with the same value now, for an operand that is only read: an inline term is
  // copied as it is (no cell is made); anything else shares the handle.
  ExprContent snapshot() const;

  // `fn(const Expression&)` under the holding cell's read lock (an inline term without a cell:
  // on a temporary copy of its expression, no lock).
  template <class F>
  decltype(auto) read(F&& fn) const {
    if (inline_) {
      if (const Shared<Expression>* c = inline_->cell.load(std::memory_order_acquire)) {
        auto guard = c->read();
        return std::forward<F>(fn)(*guard);
      }
      const Expression e = term_expression(inline_->value);
      return std::forward<F>(fn)(e);
    }
    return HeldValue::read(std::forward<F>(fn));
  }
  // `fn(Expression&)` under the holding cell's write lock (an inline term gets its cell first).
  template <class F>
  decltype(auto) write(F&& fn) const {
    if (inline_) {
      auto guard = promote().write();
      return std::forward<F>(fn)(*guard);
    }
    return HeldValue::write(std::forward<F>(fn));
  }

  // A deep copy of the designated expression (sharing its environment handle).
  Expression copy() const;
  // One more handle to the designated expression's environment.
  EnvHandle environment() const;

 private:
  friend HeldValue;
  explicit ExprContent(Cell cell) : HeldValue(std::move(cell)) {}

  struct Inline {
    explicit Inline(TermValue t) : value(std::move(t)) {}
    ~Inline() { delete cell.load(std::memory_order_relaxed); }
    TermValue value;
    // Made on first request and never replaced; owned here.
    mutable std::atomic<Shared<Expression>*> cell{nullptr};
  };
  // The cell of the inline term, made now when it has none (threads may race; one cell wins).
  const Shared<Expression>& promote() const;
  void take_inline(ExprContent& other) noexcept;

  std::optional<Inline> inline_;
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
// content · v as a one-term expression, when content is a constant with at most one linear
// term; nullopt otherwise (expr_content_mul then gives the product).
std::optional<Result<TermValue>> expr_content_mul_variable_term(const ExprContent& content,
                                                                const VarRef& v);
Status expr_content_add_assign(const ExprContent& content, const OpsOther& operand);
// content += t (content −= t when `negate`), as expr_content_add_assign adds the expression `t`
// stands for.
Status expr_content_add_term(const ExprContent& content, const TermValue& t, bool negate);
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
