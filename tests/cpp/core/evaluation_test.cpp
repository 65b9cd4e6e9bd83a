// The tolerant comparison, dense samples, expression evaluation and model evaluation on
// solutions.
#include "core/evaluation.h"

#include <gtest/gtest.h>

#include <map>

#include "model_test_util.h"

namespace om {
namespace {

using testing::add_constraint;
using testing::add_var;
using testing::constant;
using testing::kInf;
using testing::kNaN;
using testing::ok;
using testing::scaled;
using testing::sum;
using testing::var;

// 2^-52 is the gap between 1.0 and the next double. At 2.0 the gap is twice that, so 2.0 + 2 *
// kEps is the next double after 2.0 and 2.0 + 4 * kEps is two steps further.
constexpr double kEps = 0x1p-52;

TEST(Tolerance, ComparisonRule) {
  struct Case {
    Comparator c;
    double lhs;
    double rhs;
    std::optional<double> tol;
    bool holds;
  };
  // Each row is one comparison with its expected verdict. Every tolerance in the table is
  // accepted, including -0.0, so every call yields a value. With tolerance 0.0, 2.0 against its
  // next double still holds, but 2.0 against the double two steps up does not. NaN on either side
  // never holds, and equal infinities do.
  const Case cases[] = {
      {Comparator::Eq, 1.0, 1.0000005, std::nullopt, true},
      {Comparator::Eq, 1.0, 1.000002, std::nullopt, false},
      {Comparator::Eq, 0.0, 1e-6, std::nullopt, true},  // none behaves as 1e-6
      {Comparator::Eq, 0.0, 1e-6, 1e-7, false},
      // The slack is relative.
      {Comparator::Eq, 1e16, 1e16 + 2, std::nullopt, true},
      {Comparator::Eq, 1e16, 1e16 + 4, std::nullopt, false},
      {Comparator::Eq, 2.0, 2.0 + 2 * kEps, 0.0, true},
      {Comparator::Eq, 2.0, 2.0 + 4 * kEps, 0.0, false},
      // A violation equal to the threshold passes; one step above fails.
      {Comparator::Le, 0.5 + kEps, 0.0, 0.5, true},
      {Comparator::Le, 0.5 + 2 * kEps, 0.0, 0.5, false},
      {Comparator::Ge, 0.0, 0.5 + kEps, 0.5, true},
      {Comparator::Ge, 0.0, 0.5 + 2 * kEps, 0.5, false},
      {Comparator::Le, 3.0, 2.0, -0.0, false},
      {Comparator::Le, 1.5e308, -1.5e308, std::nullopt, false},  // the violation overflows
      {Comparator::Eq, kNaN, kNaN, std::nullopt, false},
      {Comparator::Le, kNaN, 1.0, std::nullopt, false},
      {Comparator::Ge, 1.0, kNaN, std::nullopt, false},
      {Comparator::Eq, kInf, kInf, std::nullopt, true},
      {Comparator::Le, -kInf, 5.0, std::nullopt, true},
      {Comparator::Ge, kInf, 5.0, std::nullopt, true},
      {Comparator::Eq, kInf, 1.0, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << comparator_text(c.c) << " " << c.lhs << " " << c.rhs);
    // The boolean is read through ok(), so a row whose tolerance were rejected would not reach the
    // comparison with holds.
    EXPECT_EQ(ok(compare_with_tolerance(c.c, c.lhs, c.rhs, c.tol)), c.holds);
  }
  // Tolerances of 1.0 and above, below zero, NaN and infinite are all rejected with the same text,
  // even for 1.0 against 1.0 where any valid tolerance would hold. The check on the tolerance
  // comes before the comparison.
  for (double bad : {1.0, 1.5, -1e-9, kNaN, kInf}) {
    SCOPED_TRACE(bad);
    Result<bool> r = compare_with_tolerance(Comparator::Eq, 1.0, 1.0, bad);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), "invalid tolerance: tol must be in [0.0, 1.0).");
  }
}

TEST(DenseSample, FillEvaluates) {
  auto env = EnvHandle::make();
  std::vector<VarRef> v;
  for (int k = 0; k < 10; ++k) v.push_back(add_var(env, "v" + std::to_string(k), Vtype::Binary));
  VarRef nv = ok(variable_invert(v[0]));
  // std::less<> lets find take the string_view from the lookup without building a string. The
  // "~v0" entry is there to show that the inverted variable's own name is never read.
  std::map<std::string, double, std::less<>> values{{"v0", 0.25}, {"v3", 7.0}, {"~v0", 99.0}};
  SampleLookup source = [&](std::string_view name) -> std::optional<double> {
    auto it = values.find(name);
    return it == values.end() ? std::nullopt : std::optional<double>(it->second);
  };

  // Sized by the largest index filled, not by the environment's counter.
  DenseSample x;
  // With only v3 requested, x grows to four slots and v0 to v2 stay 0.0, although v0 has a value
  // in the source.
  const VarIdx only3[] = {v[3].idx};
  ok(fill_dense_sample(env, only3, x, source));
  EXPECT_EQ(x, (DenseSample{0.0, 0.0, 0.0, 7.0}));

  // An inverted variable takes one minus its partner, never its own name.
  const VarIdx inv[] = {nv.idx};
  // The same x is reused. The fill grows it to nv's index plus one and writes 1 - 0.25 into the
  // last slot.
  ok(fill_dense_sample(env, inv, x, source));
  ASSERT_EQ(x.size(), nv.idx.v + 1u);
  EXPECT_EQ(x[nv.idx.v], 0.75);
  // Once the partner's value is gone, the failure names the partner v0, not ~v0.
  values.erase("v0");
  Status missing = fill_dense_sample(env, inv, x, source);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().display(), "variable does not exist: v0");

  // Once the variable itself is removed from the environment, the failure carries its index in
  // decimal, since no name is left to report.
  env.write()->remove_variable(v[3].idx);
  Status gone = fill_dense_sample(env, only3, x, source);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().display(), "variable does not exist: 3");
}

TEST(DenseSample, EvaluationOrderAndTerms) {
  auto env = EnvHandle::make();
  VarRef a = add_var(env, "a", Vtype::Integer);
  VarRef b = add_var(env, "b", Vtype::Integer);
  // lin is 2a + 3b + 1. With a = 0.5 and b = 2.0 it gives 1 + 6 + 1 = 8. The constant needs no
  // sample slot at all.
  Expression lin = sum(sum(scaled(var(a), 2.0), scaled(var(b), 3.0)), constant(env, 1.0));
  EXPECT_EQ(expression_evaluate_sample(lin, DenseSample{0.5, 2.0}), 8.0);
  EXPECT_EQ(expression_evaluate_sample(constant(env, 4.5), DenseSample{}), 4.5);
  // 3·a·a at a = 2 gives 12.
  EXPECT_EQ(expression_evaluate_sample(scaled(testing::mul(var(a), var(a)), 3.0), DenseSample{2.0}),
            12.0);

  Expression ho(env);
  ho.higher_order.emplace();
  // The key lists a twice, so the entry means 2·a²·b. With a = 3 and b = 5 that is 2·9·5 = 90.
  const VarIdx key[] = {a.idx, a.idx, b.idx};
  higher_order_entry(*ho.higher_order, key) = 2.0;
  EXPECT_EQ(expression_evaluate_sample(ho, DenseSample{3.0, 5.0}), 90.0);

  // Offset first, then the terms left to right: 1e16 + 1 rounds back to 1e16 before -1e16 comes.
  Expression order = sum(var(a), scaled(var(b), -1e16));
  order.offset = 1e16;
  EXPECT_EQ(expression_evaluate_sample(order, DenseSample{1.0, 1.0}), 0.0);

  // A sample with fewer slots than the largest index used throws InternalFailure; it does not
  // return a failed Result.
  EXPECT_THROW(expression_evaluate_sample(lin, DenseSample{1.0}), InternalFailure);
}

class ModelEvalTest : public ::testing::Test {
 protected:
  EnvHandle env = EnvHandle::make();
  // The index order is x, r, u, then nx. r is bounded to [0, 10], u to (-inf, 1], and nx is the
  // inverted partner of x. The model maximises.
  VarRef x = add_var(env, "x", Vtype::Binary);
  VarRef r = ok(
      add_variable_locked(env, "r", Vtype::Real, LazyBounds{Bound::number(0), Bound::number(10)}));
  VarRef u = ok(
      add_variable_locked(env, "u", Vtype::Real, LazyBounds{Bound::unbounded(), Bound::number(1)}));
  VarRef nx = ok(variable_invert(x));
  Model m = model_new("m", Sense::Max, env);

  void SetUp() override {
    // The objective is 2x + r + 3·nx. c1 is x + r ≤ 5, and c2 is r ≥ 1.
    m.objective = sum(sum(scaled(var(x), 2.0), var(r)), scaled(var(nx), 3.0));
    add_constraint(m, sum(var(x), var(r)), Comparator::Le, 5.0, "c1");
    add_constraint(m, var(r), Comparator::Ge, 1.0, "c2");
  }

  // Builds a solution from named real columns in the given order, with a count of 1 per sample.
  static Solution columns(const std::vector<std::pair<std::string, std::vector<double>>>& cols) {
    Solution s;
    for (const auto& [name, values] : cols) ok(solution_add_real_column(s, name, values));
    s.counts.assign(s.num_samples(), 1);
    return s;
  }
};

TEST_F(ModelEvalTest, Results) {
  Solution in =
      columns({{"x", {1, 0, 0}}, {"r", {2, 10.00001, 10.0000005}}, {"u", {-1e300, 0.5, kNaN}}});
  // counts, raw energies and timing are set so the test can check that they are copied through
  // unchanged. obj_values holds 9s so the test can check that they are replaced.
  in.counts = {4, 5, 6};
  in.raw_energies = std::vector<double>{-1, -2, -3};
  in.obj_values = std::vector<double>{9, 9, 9};
  in.timing = Timing{{1, 0}, {2, 0}, 0.5};
  Solution out = ok(model_evaluate_solution(m, in, std::nullopt));

  // 2x + r + 3(1 - x).
  EXPECT_EQ(*out.obj_values, (std::vector<double>{4.0, 13.00001, 13.0000005}));
  // In sample 0, x + r = 3 ≤ 5. In samples 1 and 2, r alone exceeds 5, so c1 fails. feasible below
  // is then true only for sample 0.
  EXPECT_EQ(out.constraints.at("c1"), (std::vector<bool>{true, false, false}));
  EXPECT_EQ(out.constraints.at("c2"), (std::vector<bool>{true, true, true}));
  // 10.00001 lies outside [0, 10]; 10.0000005 within; NaN never within a finite bound.
  EXPECT_EQ(out.variable_bounds.at("r"), (std::vector<bool>{true, false, true}));
  EXPECT_EQ(out.variable_bounds.at("u"), (std::vector<bool>{true, true, false}));
  // x is tested against its own bounds even though the objective also reads it through nx.
  EXPECT_EQ(out.variable_bounds.at("x"), (std::vector<bool>{true, true, true}));
  EXPECT_EQ(*out.feasible, (std::vector<bool>{true, false, false}));
  EXPECT_EQ(out.counts, in.counts);
  EXPECT_EQ(out.raw_energies, in.raw_energies);
  EXPECT_EQ(out.sense, Sense::Min);  // the solution's, not the model's
  EXPECT_TRUE(timing_eq(*out.timing, *in.timing));
  EXPECT_EQ(out.samples.size(), 3u);
  EXPECT_EQ(out.samples.at(1).name, "r");
}

TEST_F(ModelEvalTest, FailureOrder) {
  Model no_constraints = model_new("n", Sense::Min, env);
  no_constraints.objective = var(r);
  Model inverted_only = model_new("i", Sense::Min, env);
  inverted_only.objective = var(nx);
  struct Case {
    const char* what;
    const Model* model;
    Solution solution;
    std::optional<double> tol;
    std::string error;  // "" for success
  };
  const std::string bad_tol = "invalid tolerance: tol must be in [0.0, 1.0).";
  // These rows set the order of failures. Every model variable must have a column before any
  // sample or tolerance is looked at. The fill fails on a missing partner column only when a
  // sample exists. An invalid tolerance shows at the first constraint of sample 0. After that,
  // columns are tested in storage order, each for being a variable and then for the tolerance.
  // With no samples, nothing past the column presence check can fail, so NaN passes.
  const Case cases[] = {
      {"missing column, before any sample", &m, columns({{"x", {}}}), 1.0,
       "error in evaluation: variable 'r' is not contained in sample"},
      {"no columns at all", &m, Solution{}, std::nullopt,
       "error in evaluation: variable 'x' is not contained in sample"},
      {"partner column missing", &inverted_only, columns({{"~x", {1}}}), 1.0,
       "variable does not exist: x"},
      {"partner column missing, no samples", &inverted_only, columns({{"~x", {}}}), 1.0, ""},
      {"tolerance at the first constraint", &m, columns({{"nope", {1}}, {"x", {1}}, {"r", {1}}}),
       1.0, bad_tol},
      {"unknown column", &m, columns({{"x", {1}}, {"nope", {1}}, {"r", {1}}}), std::nullopt,
       "variable does not exist: nope"},
      {"tolerance at the first column", &no_constraints, columns({{"r", {1}}, {"nope", {1}}}), 1.0,
       bad_tol},
      {"unknown first column", &no_constraints, columns({{"nope", {1}}, {"r", {1}}}), 1.0,
       "variable does not exist: nope"},
      {"no samples, any tolerance", &m, columns({{"x", {}}, {"r", {}}}), kNaN, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result<Solution> res = model_evaluate_solution(*c.model, c.solution, c.tol);
    EXPECT_EQ(res ? std::string() : res.error().display(), c.error);
  }

  // Without samples: present, empty results and a list per constraint name.
  Solution empty = ok(model_evaluate_solution(m, columns({{"x", {}}, {"r", {}}}), 5.0));
  EXPECT_TRUE(empty.obj_values->empty());
  EXPECT_TRUE(empty.feasible->empty());
  EXPECT_EQ(empty.constraints.size(), 2u);
  EXPECT_TRUE(empty.constraints.at("c1").empty());
  EXPECT_EQ(empty.variable_bounds.size(), 2u);
}

TEST_F(ModelEvalTest, InvertedVariableReadsItsPartner) {
  Model inverted_only = model_new("i", Sense::Min, env);
  inverted_only.objective = var(nx);
  // The column of ~x is tested against ~x's bounds only; the objective uses 1 - x.
  Solution out = ok(model_evaluate_solution(inverted_only, columns({{"x", {1, 0}}, {"~x", {5, 5}}}),
                                            std::nullopt));
  EXPECT_EQ(*out.obj_values, (std::vector<double>{0.0, 1.0}));
  EXPECT_EQ(out.variable_bounds.at("~x"), (std::vector<bool>{false, false}));
}

}  // namespace
}  // namespace om

namespace om {
namespace {

// Variables at indices near 2^32 beside one at 0: by name and on a solution, evaluation looks the
// far ones up in a side table, never in a slot per index (that would be 32 GB here).
TEST(FarIndices, EvaluationNeedsNoSlotPerIndex) {
  EnvHandle env = EnvHandle::make();
  VarRef near = testing::add_var(env, "near", Vtype::Real);
  // The next index jumps past four billion. A slot per index up to far would need that many
  // doubles.
  env.write()->set_next_index(4'000'000'000u);
  VarRef far = testing::add_var(env, "far", Vtype::Binary);
  VarRef inv = ok(variable_invert(far));
  ASSERT_GT(inv.idx.v, 4'000'000'000u);
  // e is 2·near + 3·far + 5·~far. The lookup would give ~far 1.0 as well, but the inverted
  // variable reads 1 - far instead. So by name: 3 + 3 + 5·0 = 6.
  Expression e = sum(sum(scaled(var(near), 2.0), scaled(var(far), 3.0)), scaled(var(inv), 5.0));
  Result<double> got = expression_evaluate_by_name(
      e, [](std::string_view name) { return std::optional<double>(name == "near" ? 1.5 : 1.0); });
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, 2.0 * 1.5 + 3.0);  // ~far reads 1 - 1

  Model m = model_new("m", Sense::Min, env);
  m.objective = std::move(e);
  Solution s;
  ok(solution_add_real_column(s, "near", {1.5, 0.0}));
  ok(solution_add_real_column(s, "far", {1.0, 0.0}));
  s.counts.assign(2, 1);
  Solution out = ok(model_evaluate_solution(m, s, std::nullopt));
  // Sample 0 is 2·1.5 + 3·1 + 5·0 = 6. Sample 1 is 0 + 0 + 5·(1 - 0) = 5.
  EXPECT_EQ(*out.obj_values, (std::vector<double>{6.0, 5.0}));
}

}  // namespace
}  // namespace om
