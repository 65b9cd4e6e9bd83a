#include "python/expr_content.h"

#include <string>
#include <utility>

#include "core/small_terms.h"

namespace om::py {

Expression ExprContent::copy() const {
  return read([](const Expression& e) { return clone_expression(e); });
}

EnvHandle ExprContent::environment() const {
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

Result<Expression> expr_content_mul(const ExprContent& content, const OpsOther& operand) {
  if (const auto* v = std::get_if<VarRef>(&operand)) {
    // A constant or one linear term times a variable (`c * x * y`): read the few numbers under
    // the lock and build the product directly, with no copy of the operand.
    EnvHandle env;
    auto monomial = content.read([&](const Expression& e) {
      auto m = as_linear_monomial(e);
      if (m) env = e.envidx;
      return m;
    });
    if (monomial) return linear_monomial_mul_variable(std::move(env), *monomial, *v);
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

Status expr_content_add_assign(const ExprContent& content, const OpsOther& operand) {
  if (const auto* c = std::get_if<ExprContent>(&operand)) {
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
