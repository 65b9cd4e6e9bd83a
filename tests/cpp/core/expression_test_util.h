// Shared helpers of the expression tests: an environment with named variables and short
// builders.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "../test_util.h"
#include "core/environment.h"
#include "core/expression.h"

namespace om::testing {

inline constexpr double kInf = std::numeric_limits<double>::infinity();
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

inline bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

inline VarRef add_var(const EnvHandle& env, std::string_view name, Vtype vtype) {
  auto r = add_variable_locked(env, name, vtype, std::nullopt);
  if (!r) ADD_FAILURE() << r.error().display();
  return r.value();
}

inline Expression var(const VarRef& v) { return ok(variable_expression(v)); }

inline Expression sum(Expression a, const Expression& b) {
  ok(expression_add_assign(a, b));
  return a;
}

inline Expression mul(Expression a, const Expression& b) {
  ok(expression_mul_assign(a, b));
  return a;
}

inline Expression scaled(const Expression& a, double c) { return expression_scaled(a, c); }

inline Expression constant(const EnvHandle& env, double c) {
  Expression e(env);
  e.offset = c;
  return e;
}

// Stored linear terms as (index, bias) pairs.
inline std::vector<std::pair<uint32_t, double>> linear_terms(const Expression& e) {
  std::vector<std::pair<uint32_t, double>> out;
  for (const auto& t : e.linear.biases.terms()) out.emplace_back(t.idx.v, t.bias);
  return out;
}

// Stored quadratic pairs as (row, partner, bias).
struct Pair {
  uint32_t row;
  uint32_t partner;
  double bias;
  friend bool operator==(const Pair&, const Pair&) = default;
};
inline std::vector<Pair> quadratic_pairs(const Expression& e) {
  std::vector<Pair> out;
  if (!e.quadratic) return out;
  for (const auto& row : e.quadratic->adj())
    for (const auto& t : row.neighborhood.terms()) out.push_back(Pair{row.idx.v, t.idx.v, t.bias});
  return out;
}

// A fresh environment with one variable per type (x binary, s spin, i integer, r real) plus the
// inverted partner of x, and some spare binaries.
struct Vars {
  EnvHandle env = EnvHandle::make();
  VarRef x = add_var(env, "x", Vtype::Binary);
  VarRef y = add_var(env, "y", Vtype::Binary);
  VarRef s = add_var(env, "s", Vtype::Spin);
  VarRef t = add_var(env, "t", Vtype::Spin);
  VarRef i = add_var(env, "i", Vtype::Integer);
  VarRef j = add_var(env, "j", Vtype::Integer);
  VarRef r = add_var(env, "r", Vtype::Real);
  VarRef q = add_var(env, "q", Vtype::Real);
  VarRef nx = ok(variable_invert(x));
};

}  // namespace om::testing
