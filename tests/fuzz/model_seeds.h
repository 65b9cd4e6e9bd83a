// A small model with every variable type, an inverted partner, terms of every degree and
// constraints of every comparator: the object the model, expression, collection and text
// targets take their seeds from.
#pragma once

#include <string>

#include "core/constraint.h"
#include "core/expression.h"
#include "core/model.h"
#include "fuzz_common.h"

namespace om::fuzz {

inline VarRef seed_var(const EnvHandle& env, const char* name, Vtype vtype,
                       std::optional<LazyBounds> b = std::nullopt) {
  Result<VarRef> r = add_variable_locked(env, name, vtype, b);
  check(r.has_value(), std::string("seed variable ") + name);
  return *r;
}

inline Expression seed_expr(const VarRef& v) {
  Result<Expression> r = variable_expression(v);
  check(r.has_value(), "seed expression");
  return std::move(*r);
}

inline void seed_ok(const Status& s) { check(s.has_value(), "seed operation"); }

inline Model seed_model() {
  EnvHandle env = EnvHandle::make();
  VarRef x = seed_var(env, "x", Vtype::Binary);
  VarRef s = seed_var(env, "s", Vtype::Spin);
  VarRef n = seed_var(env, "n", Vtype::Integer, LazyBounds{Bound::number(-3), Bound::number(10)});
  VarRef r = seed_var(env, "r", Vtype::Real, LazyBounds{Bound::number(-1.5), Bound::unbounded()});
  Result<VarRef> nx = variable_invert(x);
  check(nx.has_value(), "seed inversion");
  Model m = model_new(std::string("seed"), Sense::Max, env);
  // 2x + 3 n r - s + 1.5 + 0.5 x s r + ~x
  Expression obj = expression_scaled(seed_expr(x), 2.0);
  Expression nr = seed_expr(n);
  seed_ok(expression_mul_variable(nr, r));
  seed_ok(expression_add_assign(obj, expression_scaled(nr, 3.0)));
  seed_ok(expression_add_variable_in_place(obj, s, -1.0));
  expression_add_constant(obj, 1.5);
  Expression xsr = seed_expr(x);
  seed_ok(expression_mul_variable(xsr, s));
  seed_ok(expression_mul_variable(xsr, r));
  seed_ok(expression_add_assign(obj, expression_scaled(xsr, 0.5)));
  seed_ok(expression_add_variable_in_place(obj, *nx, 1.0));
  m.objective = std::move(obj);
  // x + n <= 4 (automatic name), r s >= -1 ("cap"), n^2 == 4 ("sq")
  Expression c0 = seed_expr(x);
  seed_ok(expression_add_variable_in_place(c0, n, 1.0));
  Expression c1 = seed_expr(r);
  seed_ok(expression_mul_variable(c1, s));
  Expression c2 = seed_expr(n);
  seed_ok(expression_mul_variable(c2, n));
  const struct {
    Expression lhs;
    Comparator cmp;
    double rhs;
    std::optional<std::string> name;
  } rows[] = {{std::move(c0), Comparator::Le, 4.0, std::nullopt},
              {std::move(c1), Comparator::Ge, -1.0, "cap"},
              {std::move(c2), Comparator::Eq, 4.0, "sq"}};
  for (const auto& row : rows) {
    Result<Constraint> c = constraint_new(Expression(row.lhs), row.cmp, row.rhs, row.name);
    check(c.has_value(), "seed constraint");
    check(constraints_add(m.constraints, std::move(*c), std::nullopt).has_value(), "seed add");
  }
  return m;
}

// What the LP and MPS formats hold: binary, integer and real variables, terms up to degree two.
inline Model seed_linear_model() {
  EnvHandle env = EnvHandle::make();
  VarRef x = seed_var(env, "x", Vtype::Binary);
  VarRef n = seed_var(env, "n", Vtype::Integer, LazyBounds{Bound::number(-3), Bound::number(10)});
  VarRef r = seed_var(env, "r", Vtype::Real, LazyBounds{Bound::number(-1.5), Bound::unbounded()});
  VarRef q = seed_var(env, "q", Vtype::Real);
  Model m = model_new(std::string("seed"), Sense::Min, env);
  // 2x + 3 n r - q
  Expression obj = expression_scaled(seed_expr(x), 2.0);
  Expression nr = seed_expr(n);
  seed_ok(expression_mul_variable(nr, r));
  seed_ok(expression_add_assign(obj, expression_scaled(nr, 3.0)));
  seed_ok(expression_add_variable_in_place(obj, q, -1.0));
  m.objective = std::move(obj);
  // x + n <= 4 (automatic name), r q >= -1 ("cap"), n + q == 4 ("sum")
  Expression c0 = seed_expr(x);
  seed_ok(expression_add_variable_in_place(c0, n, 1.0));
  Expression c1 = seed_expr(r);
  seed_ok(expression_mul_variable(c1, q));
  Expression c2 = seed_expr(n);
  seed_ok(expression_add_variable_in_place(c2, q, 1.0));
  const struct {
    Expression lhs;
    Comparator cmp;
    double rhs;
    std::optional<std::string> name;
  } rows[] = {{std::move(c0), Comparator::Le, 4.0, std::nullopt},
              {std::move(c1), Comparator::Ge, -1.0, "cap"},
              {std::move(c2), Comparator::Eq, 4.0, "sum"}};
  for (const auto& row : rows) {
    Result<Constraint> c = constraint_new(Expression(row.lhs), row.cmp, row.rhs, row.name);
    check(c.has_value(), "seed constraint");
    check(constraints_add(m.constraints, std::move(*c), std::nullopt).has_value(), "seed add");
  }
  return m;
}

// Values every variable can take, by name: the evaluations a harness runs after a decode.
inline std::optional<double> all_ones(std::string_view) { return 1.0; }

}  // namespace om::fuzz
