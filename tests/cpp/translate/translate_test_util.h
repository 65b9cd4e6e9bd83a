// Model builders and the model comparison of the translator tests.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "../core/expression_test_util.h"
#include "core/constraint.h"
#include "core/model.h"
#include "core/model_walks.h"

namespace om::testing {

inline VarRef add_bounded(const EnvHandle& env, std::string_view name, Vtype vtype,
                          std::optional<double> lower, std::optional<double> upper) {
  LazyBounds b{lower ? Bound::number(*lower) : Bound::unbounded(),
               upper ? Bound::number(*upper) : Bound::unbounded()};
  return ok(add_variable_locked(env, name, vtype, b));
}

inline Expression lin(const EnvHandle& env, std::vector<std::pair<VarRef, double>> terms,
                      double offset = 0.0) {
  Expression e = constant(env, offset);
  for (auto& [v, c] : terms) ok(expression_add_variable_in_place(e, v, c));
  return e;
}

inline Expression times(const VarRef& a, const VarRef& b, double c) {
  return expression_scale_owned(ok(variable_mul_variable(a, b)), c);
}

inline void add_named(Model& m, Expression lhs, Comparator c, double rhs,
                      std::optional<std::string> name) {
  ok(constraints_add(m.constraints, ok(constraint_new(std::move(lhs), c, rhs, std::move(name))),
                     std::nullopt));
}

// A variable's type and bounds, by name.
struct VarInfo {
  Vtype vtype;
  Bounds bounds;
};
inline VarInfo info(const EnvHandle& env, std::string_view name) {
  VarRef v = ok(environment_get_variable(env, name));
  return VarInfo{ok(variable_vtype(v)), ok(variable_bounds(v))};
}

// Bounds as the formats carry them: minus infinity below and plus infinity above mean none.
inline bool same_side(Bound a, Bound b, double infinity) {
  auto norm = [&](Bound s) {
    return s.is_number() && s.value() == infinity ? Bound::unbounded() : s;
  };
  return norm(a) == norm(b);
}

// The same model by names: name, sense, objective and constraints by content (zero terms
// aside), every used variable with the same type and bounds.
inline void expect_same_model(const Model& a, const Model& b) {
  EXPECT_EQ(a.name, b.name);
  EXPECT_EQ(a.sense, b.sense);
  EXPECT_TRUE(expression_equal_contents_both(a.objective, b.objective))
      << expression_debug(a.objective) << "\n"
      << expression_debug(b.objective);
  ASSERT_EQ(a.constraints.size(), b.constraints.size());
  for (size_t k = 0; k < a.constraints.size(); ++k) {
    const auto& ea = *(a.constraints.begin() + k);
    const auto& eb = *(b.constraints.begin() + k);
    SCOPED_TRACE(ea.key);
    EXPECT_EQ(ea.key, eb.key);
    EXPECT_EQ(ea.constraint.comparator, eb.constraint.comparator);
    EXPECT_EQ(ea.constraint.rhs, eb.constraint.rhs);
    EXPECT_TRUE(expression_equal_contents_both(ea.constraint.lhs, eb.constraint.lhs));
  }
  for (const VarRef& v : ok(model_variable_refs(a))) {
    const std::string name = ok(variable_name(v));
    SCOPED_TRACE(name);
    const VarInfo ia = info(a.environment, name);
    const VarInfo ib = info(b.environment, name);
    EXPECT_EQ(ia.vtype, ib.vtype);
    EXPECT_TRUE(same_side(ia.bounds.lower, ib.bounds.lower, -kInf));
    EXPECT_TRUE(same_side(ia.bounds.upper, ib.bounds.upper, kInf));
  }
}

}  // namespace om::testing
