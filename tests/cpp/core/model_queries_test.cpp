// Model comparison by content, the constraints a sample breaks, and one-sample solutions.
#include "core/model_queries.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "core/environment.h"
#include "core/expression.h"

namespace om {
namespace {

// Unwraps a Result, or throws with the error's display text, so a failing helper inside the
// fixture's constructor stops the test instead of leaving a default value behind.
template <class T>
T must(Result<T> r) {
  if (!r) throw std::runtime_error(r.error().display());
  return std::move(r).value();
}

// Variables are binary unless a type is given, and are added with no extra option (std::nullopt).
VarRef add(const EnvHandle& env, const char* name, Vtype vtype = Vtype::Binary) {
  return must(add_variable_locked(env, name, vtype, std::nullopt));
}

// Adds each variable scaled by its coefficient to an empty expression; for example {{x, 1.0}, {y,
// 2.0}} gives x + 2y with offset 0.
Expression lin(std::vector<std::pair<VarRef, double>> terms, const EnvHandle& env) {
  Expression e(env);
  for (auto& [v, c] : terms) {
    Status s = expression_add_assign(e, must(variable_scaled(v, c)));
    if (!s) throw std::runtime_error(s.error().display());
  }
  return e;
}

// The constraint is built under `name` and added with no extra option; the violation test below
// expects each result's key to equal its name.
void add_c(Model& m, Expression lhs, Comparator c, double rhs, std::string name) {
  must(constraints_add(m.constraints, must(constraint_new(std::move(lhs), c, rhs, name)),
                       std::nullopt));
}

// Each column becomes one real column of the solution. The counts take the length of the last
// column, one per sample, so the columns are expected to be equally long; an empty list gives no
// counts.
Solution one_real_column_per(std::vector<std::pair<std::string, std::vector<double>>> cols) {
  Solution s;
  size_t n = 0;
  for (auto& [name, values] : cols) {
    n = values.size();
    Status st = solution_add_real_column(s, name, values);
    if (!st) throw std::runtime_error(st.error().display());
  }
  s.counts.assign(n, 1);
  return s;
}

// x is binary and y is real; the objective is x + 2y, constraint "le" is x + y <= 1 and constraint
// "eq" is y = 0.5.
struct Fixture {
  EnvHandle env = EnvHandle::make();
  VarRef x = add(env, "x");
  VarRef y = add(env, "y", Vtype::Real);
  Model m = model_new("m", Sense::Min, env);
  Fixture() {
    m.objective = lin({{x, 1.0}, {y, 2.0}}, env);
    add_c(m, lin({{x, 1.0}, {y, 1.0}}, env), Comparator::Le, 1.0, "le");
    add_c(m, lin({{y, 1.0}}, env), Comparator::Eq, 0.5, "eq");
  }
};

TEST(ModelEqualContents, IgnoresNamesOrderAndIdentifiers) {
  Fixture f;
  Model clone = model_deep_clone(f.m);
  EXPECT_TRUE(model_equal_contents(f.m, clone));
  clone.name = "other";
  EXPECT_TRUE(model_equal_contents(f.m, clone));

  // Same constraints inserted in the other order.
  Model reordered = model_new("r", Sense::Min, clone.environment);
  reordered.objective = clone_expression(clone.objective);
  // Counts down from size - 1 to 0 without the unsigned index wrapping, so "eq" goes in before
  // "le".
  for (size_t i = clone.constraints.size(); i-- > 0;) {
    const auto& e = clone.constraints.at(i);
    reordered.constraints.insert(e.key, Constraint(e.constraint));
  }
  EXPECT_TRUE(model_equal_contents(f.m, reordered));
}

TEST(ModelEqualContents, EachDifferenceCounts) {
  struct Case {
    const char* what;
    void (*change)(Model&);
  };
  // Each case changes one thing. NaN never compares equal to 1.0, and an unused variable still
  // counts because the environments are compared too.
  const Case cases[] = {
      {"sense", [](Model& m) { m.sense = Sense::Max; }},
      {"rhs", [](Model& m) { m.constraints.constraint_at(0).rhs = 2.0; }},
      {"rhs NaN", [](Model& m) { m.constraints.constraint_at(0).rhs = std::nan(""); }},
      {"comparator", [](Model& m) { m.constraints.constraint_at(1).comparator = Comparator::Ge; }},
      {"objective", [](Model& m) { m.objective.offset = 1.0; }},
      {"extra unused variable", [](Model& m) { add(m.environment, "z"); }},
      {"missing constraint", [](Model& m) { (void)m.constraints.erase("eq"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    Model clone = model_deep_clone(f.m);
    c.change(clone);
    // Both argument orders are checked, so a difference found from one side only would fail.
    EXPECT_FALSE(model_equal_contents(f.m, clone));
    EXPECT_FALSE(model_equal_contents(clone, f.m));
  }
}

TEST(ModelViolatedConstraints, ToleranceAndNames) {
  Fixture f;
  // Sample 0 has x = 1 and y = 0.5, so "le" reads 1.5 > 1 and is broken while "eq" holds. Sample 1
  // has x = 0, so "le" reads 0.5 and nothing is broken.
  Solution s = one_real_column_per({{"x", {1.0, 0.0}}, {"y", {0.5, 0.5}}});
  struct Case {
    size_t index;
    std::optional<double> tol;
    std::vector<std::string> violated;
  };
  // With tolerance 0.6, sample 0 gives 1.5 <= 1 + 0.6, so no constraint is reported.
  const Case cases[] = {
      {0, std::nullopt, {"le"}},
      {0, 0.6, {}},
      {1, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    ConstraintCollection out = must(model_violated_constraints(f.m, s, c.index, c.tol));
    std::vector<std::string> names;
    for (const auto& e : out) {
      names.push_back(e.key);
      EXPECT_EQ(e.constraint.name, e.key);
      EXPECT_FALSE(e.constraint.auto_name);
    }
    EXPECT_EQ(names, c.violated);
  }
  // A tolerance of 1.5 is rejected as invalid, and sample index 2 is past the two samples.
  auto bad_tol = model_violated_constraints(f.m, s, 0, 1.5);
  ASSERT_FALSE(bad_tol);
  EXPECT_EQ(bad_tol.error().kind(), ErrorKind::InvalidTolerance);
  auto past_end = model_violated_constraints(f.m, s, 2, std::nullopt);
  ASSERT_FALSE(past_end);
  EXPECT_EQ(past_end.error().kind(), ErrorKind::IndexOutOfBounds);

  Model empty = model_new("e", Sense::Min, f.env);
  // A model without constraints returns an empty collection even with an out-of-range index and a
  // rejected tolerance, so neither is checked when there is nothing to test.
  EXPECT_TRUE(must(model_violated_constraints(empty, s, 7, 1.5)).empty());
}

TEST(ModelViolatedConstraints, InvertedPartnerAndMissingColumn) {
  EnvHandle env = EnvHandle::make();
  VarRef x = add(env, "x");
  VarRef nx = must(variable_invert(x));
  Model m = model_new("m", Sense::Min, env);
  add_c(m, lin({{nx, 1.0}}, env), Comparator::Ge, 1.0, "c");
  // ~x reads 1 - x: x = 1 breaks ~x >= 1, x = 0 keeps it.
  Solution s = one_real_column_per({{"x", {1.0, 0.0}}});
  EXPECT_EQ(must(model_violated_constraints(m, s, 0, std::nullopt)).size(), 1u);
  EXPECT_EQ(must(model_violated_constraints(m, s, 1, std::nullopt)).size(), 0u);

  // Without a column for x, the inverted partner cannot be read, and the error names x.
  Solution other = one_real_column_per({{"y", {1.0}}});
  auto missing = model_violated_constraints(m, other, 0, std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::VariableNotExisting);
  EXPECT_EQ(missing.error().display(), "variable does not exist: x");
}

TEST(SolutionSingleSample, CopiesEveryPerSampleField) {
  // Sample 1 of three is taken: every per-sample field keeps its middle entry, and unset raw
  // energies stay unset.
  Solution s = one_real_column_per({{"a", {1.0, 2.0, 3.0}}, {"b", {4.0, 5.0, 6.0}}});
  s.counts = {7, 8, 9};
  s.obj_values = std::vector<double>{0.1, 0.2, 0.3};
  s.feasible = std::vector<bool>{true, false, true};
  s.constraints["c"] = {false, true, false};
  s.sense = Sense::Max;
  Solution one = must(solution_single_sample(s, 1));
  ASSERT_EQ(one.num_samples(), 1u);
  EXPECT_EQ(one.samples.at(0).name, "a");
  EXPECT_EQ(one.samples.at(1).col.values, std::vector<double>{5.0});
  EXPECT_EQ(one.counts, std::vector<uint64_t>{8});
  EXPECT_EQ(*one.obj_values, std::vector<double>{0.2});
  EXPECT_FALSE(one.raw_energies.has_value());
  EXPECT_EQ(*one.feasible, std::vector<bool>{false});
  EXPECT_EQ(one.constraints.at("c"), std::vector<bool>{true});
  EXPECT_EQ(one.sense, Sense::Max);
  // Index 3 is past the three samples, so the call fails.
  EXPECT_FALSE(solution_single_sample(s, 3));

  // Present but without values (a decoded solution may be so): taken as absent.
  s.raw_energies.emplace();
  EXPECT_FALSE(must(solution_single_sample(s, 1)).raw_energies.has_value());
}

}  // namespace
}  // namespace om
