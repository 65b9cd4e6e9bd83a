#include "python/expr_content.h"

#include <memory>
#include <string>
#include <utility>

#include "core/small_terms.h"

namespace om::py {

ExprContent ExprContent::inline_term(TermValue t) {
  ExprContent c{Cell(Shared<Expression>())};
  c.inline_.emplace(std::move(t));
  return c;
}

// A copy shares the cell: an inline term gets one first, so that a write through either is seen
// through both.
ExprContent::ExprContent(const ExprContent& other) : HeldValue(other) {
  if (other.inline_) HeldValue::operator=(of_cell(other.promote()));
}

ExprContent::ExprContent(ExprContent&& other) noexcept : HeldValue(std::move(other)) {
  take_inline(other);
}

ExprContent& ExprContent::operator=(const ExprContent& other) {
  if (this != &other) *this = ExprContent(other);
  return *this;
}

ExprContent& ExprContent::operator=(ExprContent&& other) noexcept {
  if (this != &other) {
    HeldValue::operator=(std::move(other));
    inline_.reset();
    take_inline(other);
  }
  return *this;
}

ExprContent::~ExprContent() = default;

// Moves are made only where no other thread can reach `other` (a content being stored).
void ExprContent::take_inline(ExprContent& other) noexcept {
  if (!other.inline_) return;
  inline_.emplace(std::move(other.inline_->value));
  // No other thread reaches `other`: plain loads and stores, no read-modify-write.
  inline_->cell.store(other.inline_->cell.load(std::memory_order_relaxed),
                      std::memory_order_relaxed);
  other.inline_->cell.store(nullptr, std::memory_order_relaxed);
  other.inline_.reset();
}

const Shared<Expression>& ExprContent::promote() const {
  Shared<Expression>* made = inline_->cell.load(std::memory_order_acquire);
  if (made != nullptr) return *made;
  auto fresh = std::make_unique<Shared<Expression>>(
      Shared<Expression>::make(term_expression(inline_->value)));
  if (inline_->cell.compare_exchange_strong(made, fresh.get(), std::memory_order_acq_rel,
                                            std::memory_order_acquire)) {
    return *fresh.release();
  }
  return *made;  // another thread made it first
}

bool ExprContent::same_cell(const ExprContent& other) const {
  auto address = [](const ExprContent& c) -> const void* {
    if (c.inline_) {
      const Shared<Expression>* made = c.inline_->cell.load(std::memory_order_acquire);
      return made != nullptr ? made->cell_address() : static_cast<const void*>(&c);
    }
    if (const auto* e = c.own_cell()) return e->cell_address();
    return c.parent_cell()->cell_address();
  };
  return address(*this) == address(other);
}

ExprContent ExprContent::snapshot() const {
  if (const TermValue* t = term()) return inline_term(*t);
  return *this;
}

Expression ExprContent::copy() const {
  if (const TermValue* t = term()) return term_expression(*t);
  return read([](const Expression& e) { return clone_expression(e); });
}

EnvHandle ExprContent::environment() const {
  if (const TermValue* t = term()) return t->env;
  return read([](const Expression& e) { return e.envidx; });
}

// ---------------------------------------------------------------------------------------------
// Arithmetic on contents

Status expression_add_operand(Expression& target, const OpsOther& operand, double coefficient) {
  if (const auto* c = std::get_if<ExprContent>(&operand)) {
    Expression other = c->copy();
    if (coefficient != 1.0) other = expression_scale_owned(std::move(other), coefficient);
    return expression_add_assign_owned(target, std::move(other));
  }
  if (const auto* v = std::get_if<VarRef>(&operand)) {
    return expression_add_variable_in_place(target, *v, coefficient);
  }
  expression_add_constant(target, coefficient * std::get<double>(operand));
  return {};
}

Result<Expression> expr_content_add(const ExprContent& content, const OpsOther& operand) {
  Expression r = content.copy();
  if (const auto* c = std::get_if<ExprContent>(&operand)) {
    // Read under the operand's own lock; no copy of the operand is needed.
    OM_TRY(c->read([&](const Expression& o) { return expression_add_assign(r, o); }));
    return r;
  }
  OM_TRY(expression_add_operand(r, operand, 1.0));
  return r;
}

Result<Expression> expr_content_sub(const ExprContent& content, const OpsOther& operand) {
  Expression r = content.copy();
  if (const auto* c = std::get_if<ExprContent>(&operand)) {
    OM_TRY(expression_add_assign_owned(r, expression_neg(c->copy())));
    return r;
  }
  if (const auto* n = std::get_if<double>(&operand)) {
    r.offset -= *n;
    return r;
  }
  OM_TRY(expression_add_operand(r, operand, -1.0));
  return r;
}

// operand − content.
Result<Expression> expr_content_rsub(const ExprContent& content, const OpsOther& operand) {
  Expression r = expr_content_neg(content);
  if (const auto* c = std::get_if<ExprContent>(&operand)) {
    OM_TRY(c->read([&](const Expression& o) { return expression_add_assign(r, o); }));
    return r;
  }
  OM_TRY(expression_add_operand(r, operand, 1.0));
  return r;
}

std::optional<Result<TermValue>> expr_content_mul_variable_term(const ExprContent& content,
                                                                const VarRef& v) {
  // A constant or one linear term times a variable (`c * x * y`): read the few numbers (under
  // the lock for a cell) and build the product directly, with no copy of the operand.
  if (const TermValue* t = content.term()) {
    auto monomial = as_linear_monomial(*t);
    if (!monomial) return std::nullopt;
    return linear_monomial_mul_variable_term(t->env, *monomial, v);
  }
  EnvHandle env;
  auto monomial = content.read([&](const Expression& e) {
    auto m = as_linear_monomial(e);
    if (m) env = e.envidx;
    return m;
  });
  if (!monomial) return std::nullopt;
  return linear_monomial_mul_variable_term(std::move(env), *monomial, v);
}

Result<Expression> expr_content_mul(const ExprContent& content, const OpsOther& operand) {
  if (const auto* v = std::get_if<VarRef>(&operand)) {
    if (auto term = expr_content_mul_variable_term(content, *v)) {
      OM_ASSIGN_OR_RETURN(TermValue t, std::move(*term));
      return term_expression(t);
    }
  }
  Expression r = content.copy();
  if (const auto* c = std::get_if<ExprContent>(&operand)) {
    OM_TRY(c->read([&](const Expression& o) { return expression_mul_assign(r, o); }));
    return r;
  }
  if (const auto* v = std::get_if<VarRef>(&operand)) {
    OM_TRY(expression_mul_variable(r, *v));
    return r;
  }
  expression_scale_in_place(r, std::get<double>(operand));
  return r;
}

Expression expr_content_neg(const ExprContent& content) { return expression_neg(content.copy()); }

Status expr_content_add_term(const ExprContent& content, const TermValue& t, bool negate) {
  TermValue signed_term;
  const TermValue* added = &t;
  if (negate) {
    signed_term = t;
    term_neg(signed_term);
    added = &signed_term;
  }
  auto done = content.write([&](Expression& e) { return expression_add_term(e, *added); });
  if (done) return *std::move(done);
  // The left side has no quadratic part yet: it takes the term's whole.
  Expression other = term_expression(*added);
  return content.write(
      [&](Expression& e) { return expression_add_assign_owned(e, std::move(other)); });
}

Status expr_content_add_assign(const ExprContent& content, const OpsOther& operand) {
  if (const auto* c = std::get_if<ExprContent>(&operand)) {
    if (const TermValue* t = c->term()) return expr_content_add_term(content, *t, false);
    // A term of a few pairs (`e += c * x * y`): its numbers are copied out instead of the
    // expression. Read before the write lock, as the copy below is.
    if (auto small = c->read([](const Expression& o) { return as_small_expression(o); })) {
      auto done = content.write([&](Expression& e) { return expression_add_small(e, *small); });
      if (done) return *std::move(done);
    }
    // Copied before the write lock: never two cell locks at once, and `e += e` through two
    // objects of one cell adds the value from before.
    Expression other = c->copy();
    return content.write(
        [&](Expression& e) { return expression_add_assign_owned(e, std::move(other)); });
  }
  return content.write([&](Expression& e) { return expression_add_operand(e, operand, 1.0); });
}

Status expr_content_sub_assign(const ExprContent& content, const OpsOther& operand) {
  if (const auto* c = std::get_if<ExprContent>(&operand)) {
    if (const TermValue* t = c->term()) return expr_content_add_term(content, *t, true);
    if (auto small = c->read([](const Expression& o) { return as_small_expression(o); })) {
      small_expression_neg(*small);
      auto done = content.write([&](Expression& e) { return expression_add_small(e, *small); });
      if (done) return *std::move(done);
    }
    Expression other = expression_neg(c->copy());
    return content.write(
        [&](Expression& e) { return expression_add_assign_owned(e, std::move(other)); });
  }
  if (const auto* n = std::get_if<double>(&operand)) {
    content.write([&](Expression& e) { e.offset -= *n; });
    return {};
  }
  return content.write([&](Expression& e) { return expression_add_operand(e, operand, -1.0); });
}

Status expr_content_mul_assign(const ExprContent& content, const OpsOther& operand) {
  if (const auto* c = std::get_if<ExprContent>(&operand)) {
    Expression other = c->copy();
    return content.write([&](Expression& e) { return expression_mul_assign(e, other); });
  }
  if (const auto* v = std::get_if<VarRef>(&operand)) {
    return content.write([&](Expression& e) { return expression_mul_variable(e, *v); });
  }
  const double n = std::get<double>(operand);
  content.write([&](Expression& e) { expression_scale_in_place(e, n); });
  return {};
}

// The non-inverted variables of `e` in walk order; a variable its environment no longer holds
// is VariableNotExisting. The caller holds the expression's lock.
Result<std::vector<VarIdx>> visible_variables(const Expression& e) {
  OM_ASSIGN_OR_RETURN(auto vars, expression_visible_variables(e));
  return *vars;
}

Status check_variables_exist(const Expression& e) {
  OM_TRY(visible_variables(e));
  return {};
}

}  // namespace om::py
