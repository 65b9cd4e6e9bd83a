/*
 * Tests three model analyses on small hand-built models: the largest absolute objective
 * coefficient, the least value each constraint's left side can take within the variable bounds,
 * and the check of a model against required specs. Each test makes a Model with named variables
 * and builds objective or constraint expressions from linear pieces. Degree is raised by
 * multiplying expressions together. The result is compared with exact numbers or with the exact
 * error text. Successes are unwrapped through ok and pok, so an unexpected error stops the test
 * with its message.
 */
#include "transform/analyses.h"

#include <gtest/gtest.h>

#include "transform_test_util.h"

namespace om::testing {
namespace {

// The expected values show that the constant 100 is not counted, NaN coefficients are passed over
// (NaN alone leaves 0), and an infinite coefficient wins. In the first case |3|, |-5| and |0.5|
// give 5.
TEST(MaxBias, LargestAbsoluteCoefficient) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* label;
    std::vector<double> linear;  // on x, y
    double xz;                   // quadratic x·z
    double expected;
  };
  const Case cases[] = {
      {"3x - 5y + 0.5xz + 100", {3, -5}, 0.5, 5.0},
      {"constant only", {}, 0.0, 0.0},
      {"NaN skipped", {nan, 2}, 0.0, 2.0},
      {"NaN only", {nan}, 0.0, 0.0},
      {"infinite", {1, -inf}, 0.0, inf},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Model m = model_new_with_environment("m");
    VarRef x = add_var(m.environment, "x", Vtype::Binary);
    VarRef y = add_var(m.environment, "y", Vtype::Binary);
    VarRef z = add_var(m.environment, "z", Vtype::Binary);
    Lin lin{100.0, {}};
    if (c.linear.size() > 0) lin.terms.push_back({x, c.linear[0]});
    if (c.linear.size() > 1) lin.terms.push_back({y, c.linear[1]});
    m.objective = build(m.environment, lin);
    // The quadratic x·z term comes from multiplying an x expression by a z expression and adding
    // the product to the objective.
    if (c.xz != 0.0) {
      Expression q = build(m.environment, {0.0, {{x, c.xz}}});
      ok(expression_mul_assign(q, build(m.environment, {0.0, {{z, 1.0}}})));
      ok(expression_add_assign(m.objective, q));
    }
    EXPECT_EQ(compute_max_bias(m), c.expected);
  }
}

// Each left side takes the bound that makes it smallest. For 2x - 3y, x sits at its lower bound 1
// and y at its upper bound 2, giving 2 - 6 = -4; x alone gives 1. The a·b product's minimum is
// checked bit for bit as negative zero.
TEST(MinConstraintValues, BoundInTheMinimizingDirection) {
  Model m = model_new_with_environment("m");
  VarRef x = add_var(m.environment, "x", Vtype::Integer, range(1, 10));
  VarRef y = add_var(m.environment, "y", Vtype::Integer, range(0, 2));
  VarRef a = add_var(m.environment, "a", Vtype::Binary);
  VarRef b = add_var(m.environment, "b", Vtype::Binary);
  add_constraint(m, build(m.environment, {0.0, {{x, 2.0}, {y, -3.0}}}), Comparator::Le, 4.0, "le");
  add_constraint(m, build(m.environment, {0.0, {{x, 1.0}}}), Comparator::Ge, 4.0, "ge");
  Expression q = build(m.environment, {0.0, {{a, 1.0}}});
  ok(expression_mul_assign(q, build(m.environment, {0.0, {{b, 1.0}}})));
  add_constraint(m, std::move(q), Comparator::Eq, 1.0, "quad");
  MinConstraintValues mins = pok(compute_min_constraint_values(m.constraints));
  EXPECT_EQ(mins.values.size(), 3u);
  EXPECT_EQ(mins.values.at("le"), -4.0);
  EXPECT_EQ(mins.values.at("ge"), 1.0);
  EXPECT_TRUE(same_bits(mins.values.at("quad"), -0.0));
}

// The side needed follows the coefficient's sign. A negative coefficient needs the upper bound (-1
// · 1 = -1). A zero coefficient still needs the lower bound. A missing needed side fails, with
// both the constraint and the variable named.
TEST(MinConstraintValues, UnboundedSideInTheMinimizingDirection) {
  struct Case {
    const char* label;
    double coefficient;
    LazyBounds bounds;
    bool fails;
  };
  const Case cases[] = {
      {"zero coefficient, lower unbounded", 0.0, {Bound::unbounded(), Bound::number(1)}, true},
      {"negative coefficient, upper bounded", -1.0, {Bound::unbounded(), Bound::number(1)}, false},
      {"negative coefficient, upper unbounded", -1.0, {Bound::number(0), Bound::unbounded()}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Model m = model_new_with_environment("m");
    VarRef r = add_var(m.environment, "r", Vtype::Real, c.bounds);
    Expression lhs(m.environment);
    // A stored zero term (constraint_new keeps it), so the walk meets it.
    lhs.linear.biases.add(r.idx, c.coefficient);
    ok(constraints_add(m.constraints, Constraint{std::move(lhs), 1.0, Comparator::Ge, "c", false},
                       std::nullopt));
    auto r_mins = compute_min_constraint_values(m.constraints);
    if (c.fails) {
      EXPECT_EQ(failure_text(r_mins),
                "external: analysis 'min-value-for-constraint' errored: constraint 'c' contains "
                "variable 'r' that is unbounded in the minimizing direction; its minimum value "
                "cannot be determined.");
    } else {
      EXPECT_EQ(r_mins->values.at("c"), -1.0);
    }
  }
}

// The objective x·r·z has degree three under Maximize. Empty specs pass, max_degree 3 passes and 2
// fails. When several fields fail, each gets its own indented line, with sense listed before
// vtypes.
TEST(CheckModelSpecs, ReportsEveryFailingFieldInOrder) {
  Model m = model_new_with_environment("m");
  VarRef x = add_var(m.environment, "x", Vtype::Binary);
  VarRef r = add_var(m.environment, "r", Vtype::Real);
  VarRef z = add_var(m.environment, "z", Vtype::Binary);
  m.sense = Sense::Max;
  Expression cubic = build(m.environment, {0.0, {{x, 1.0}}});
  ok(expression_mul_assign(cubic, build(m.environment, {0.0, {{r, 1.0}}})));
  ok(expression_mul_assign(cubic, build(m.environment, {0.0, {{z, 1.0}}})));
  m.objective = std::move(cubic);

  EXPECT_TRUE(check_model_specs(ModelSpecs{}, m).has_value());
  ModelSpecs degree;
  degree.max_degree = 3;
  EXPECT_TRUE(check_model_specs(degree, m).has_value());
  degree.max_degree = 2;
  EXPECT_EQ(failure_text(check_model_specs(degree, m)),
            "external: analysis 'check-specs' errored: model specs do not match the "
            "requirements:\n  max degree is '3', expected '2'\n");

  ModelSpecs two;
  two.sense = Sense::Min;
  two.vtypes = static_cast<VtypeSet>(vtype_bit(Vtype::Binary) | vtype_bit(Vtype::Integer));
  two.constraints = ctype_bit(Ctype::Equality);  // no constraints: passes
  EXPECT_EQ(failure_text(check_model_specs(two, m)),
            "external: analysis 'check-specs' errored: model specs do not match the "
            "requirements:\n  sense is 'Maximize', expected 'Minimize'\n  vtypes is 'Binary | "
            "Real', expected 'Binary | Integer'\n");
}

}  // namespace
}  // namespace om::testing
