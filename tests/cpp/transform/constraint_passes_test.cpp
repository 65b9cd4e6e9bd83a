/*
 * Tests the passes that rewrite constraints. ge-to-le negates greater-or-equal constraints into
 * less-or-equal ones. le-to-eq adds an integer slack to each less-or-equal constraint, using
 * per-constraint minimums from an analysis. The equality penalty moves equalities into the
 * objective as squared terms weighted by max bias times scaling. The tests also cover the le-to-eq
 * artifact bytes, the backward step that drops slack columns, and the classifier that sorts
 * artifacts by tag and data.
 */
#include "transform/constraint_passes.h"

#include <gtest/gtest.h>

#include "core/sqids.h"
#include "transform/analyses.h"
#include "transform/builtin_passes.h"
#include "transform/pass_ids.h"
#include "transform_test_util.h"

namespace om::testing {
namespace {

// x + 2y ≥ 3 becomes -x - 2y ≤ -3 under the same key. The zero offset is negated, so it prints as
// "-0". The ≤ and = constraints are left untouched.
TEST(GeToLe, NegatesGreaterEqualConstraintsOnly) {
  Model m = model_new_with_environment("m");
  VarRef x = add_var(m.environment, "x", Vtype::Binary);
  VarRef y = add_var(m.environment, "y", Vtype::Binary);
  add_constraint(m, build(m.environment, {0.0, {{x, 1.0}, {y, 2.0}}}), Comparator::Ge, 3.0, "g");
  add_constraint(m, build(m.environment, {0.0, {{x, 1.0}}}), Comparator::Le, 1.0, "l");
  add_constraint(m, build(m.environment, {0.0, {{y, 1.0}}}), Comparator::Eq, 0.0, "e");
  ge_to_le_forward(m.constraints);
  const Constraint& g = m.constraints.at(0).constraint;
  EXPECT_EQ(m.constraints.at(0).key, "g");
  EXPECT_EQ(show(g.lhs), "-0 | x:-1 y:-2");
  EXPECT_EQ(g.rhs, -3.0);
  EXPECT_EQ(g.comparator, Comparator::Le);
  EXPECT_EQ(show(m.constraints.at(1).constraint.lhs), "0 | x:1");
  EXPECT_EQ(m.constraints.at(2).constraint.comparator, Comparator::Eq);
  EXPECT_EQ(
      failure_text(ge_to_le_registered_backward(erased_artifact(pass_ids::kBinarySpin, {}), {})),
      "artifact type mismatch: expected 'orvane_model::ge-to-le-constraints', found "
      "'orvane_model::binary-spin'");
  // The ge-to-le backward step checks only the tag, so the right tag succeeds with empty data and
  // an empty solution.
  EXPECT_TRUE(ge_to_le_registered_backward(erased_artifact(pass_ids::kGeToLe, {}), {}).has_value());
}

// Members are initialized in declaration order, so m must come before x and y, which use
// m.environment. mins() reads the current constraints, so it must be called after they are added.
struct LeModel {
  Model m = model_new_with_environment("m");
  VarRef x = add_var(m.environment, "x", Vtype::Binary);
  VarRef y = add_var(m.environment, "y", Vtype::Binary);
  MinConstraintValues mins() { return pok(compute_min_constraint_values(m.constraints)); }
};

// x + y ≤ 5 becomes x + y - slack_c1 = 0, with an integer slack in [0, 5]. The bounds come from
// the analysis minimum 0 and the right side 5. The equality constraint gets no slack.
TEST(LeToEq, AddsAnIntegerSlackPerLessEqualConstraint) {
  LeModel t;
  add_constraint(t.m, build(t.m.environment, {0.0, {{t.x, 1.0}, {t.y, 1.0}}}), Comparator::Le, 5.0,
                 "c1");
  add_constraint(t.m, build(t.m.environment, {0.0, {{t.x, 1.0}}}), Comparator::Eq, 1.0, "e");
  MinConstraintValues mins = t.mins();
  auto slacks = pok(le_to_eq_forward(t.m, &mins));
  EXPECT_EQ(slacks, std::vector<std::string>{"slack_c1"});
  const Constraint& c = t.m.constraints.at(0).constraint;
  EXPECT_EQ(show(c.lhs), "0 | x:1 y:1 slack_c1:-1");
  EXPECT_EQ(c.rhs, 0.0);
  EXPECT_EQ(c.comparator, Comparator::Eq);
  VarRef slack = ok(environment_get_variable(t.m.environment, "slack_c1"));
  EXPECT_EQ(ok(variable_vtype(slack)), Vtype::Integer);
  EXPECT_EQ(ok(variable_bounds(slack)), (Bounds{Bound::number(0), Bound::number(5)}));
}

TEST(LeToEq, SlackRangeCoversAConstantLeftBySubstitution) {
  // x - 1 <= 0 (the constant of a spin-to-binary rewrite, say): the left side reaches -1, which
  // a slack bounded below by the linear minimum 0 would cut off.
  LeModel t;
  add_constraint(t.m, build(t.m.environment, {0.0, {{t.x, 1.0}}}), Comparator::Le, 0.0, "c");
  // The offset is set after building, so the analysis never sees the constant.
  t.m.constraints.constraint_at(0).lhs.offset = -1.0;
  MinConstraintValues mins = t.mins();
  EXPECT_EQ(mins.values.at("c"), 0.0);
  pok(le_to_eq_forward(t.m, &mins));
  VarRef slack = ok(environment_get_variable(t.m.environment, "slack_c"));
  // The lower bound -1 is the analysis minimum 0 plus the offset -1, and the upper bound 0 is the
  // right side.
  EXPECT_EQ(ok(variable_bounds(slack)), (Bounds{Bound::number(-1), Bound::number(0)}));
}

TEST(LeToEq, TakenSlackNameGetsTheFallbackName) {
  LeModel t;
  VarRef holder = add_var(t.m.environment, "slack_c1", Vtype::Binary);
  add_constraint(t.m, build(t.m.environment, {0.0, {{t.x, 1.0}}}), Comparator::Le, 1.0, "c1");
  MinConstraintValues mins = t.mins();
  auto slacks = pok(le_to_eq_forward(t.m, &mins));
  // The suffix encodes the index of the variable that already holds the name slack_c1.
  EXPECT_EQ(slacks, std::vector<std::string>{"slack_c1_" + sqids_encode_one(holder.idx.v)});
}

TEST(LeToEq, Failures) {
  const std::string pass = "external: transformation 'le-to-eq-constraints' errored: ";
  const std::string refused =
      "' cannot take an integer slack variable: its left side must be linear with whole-number "
      "coefficients on whole-number variables.";
  // Each case adds constraints, chooses whether the analysis result is passed, and gives the
  // expected failure text.
  struct Case {
    const char* label;
    std::function<void(LeModel&)> setup;  // adds constraint "c" (and maybe more)
    bool with_mins;
    std::string text;
  };
  const Case cases[] = {
      {"no min-value result, even without <= constraints", [](LeModel&) {}, false,
       "missing analysis pass 'orvane_model::min-value-for-constraint'"},
      {"a right-hand side of 2.5",
       [](LeModel& t) {
         add_constraint(t.m, build(t.m.environment, {0.0, {{t.x, 1.0}}}), Comparator::Le, 2.5, "c");
       },
       true, "external: invalid bounds: Invalid upper bound for integer variable."},
      {"fractional coefficient",
       [](LeModel& t) {
         add_constraint(t.m, build(t.m.environment, {0.0, {{t.x, 0.5}}}), Comparator::Le, 2.0, "c");
       },
       true, pass + "constraint 'c" + refused},
      {"real variable",
       [](LeModel& t) {
         VarRef r = add_var(t.m.environment, "r", Vtype::Real, range(0, 1));
         add_constraint(t.m, build(t.m.environment, {0.0, {{r, 1.0}}}), Comparator::Le, 2.0, "c");
       },
       true, pass + "constraint 'c" + refused},
      {"quadratic left side",
       [](LeModel& t) {
         Expression q = build(t.m.environment, {0.0, {{t.x, 1.0}}});
         ok(expression_mul_assign(q, build(t.m.environment, {0.0, {{t.y, 1.0}}})));
         add_constraint(t.m, std::move(q), Comparator::Le, 1.0, "c");
       },
       true, pass + "constraint 'c" + refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    LeModel t;
    c.setup(t);
    MinConstraintValues mins = t.mins();
    EXPECT_EQ(failure_text(le_to_eq_forward(t.m, c.with_mins ? &mins : nullptr)), c.text);
  }
  {
    // Constraint "late" has no minimum in the earlier result, so the pass fails.
    SCOPED_TRACE("a constraint added after the analysis");
    LeModel t;
    MinConstraintValues mins = t.mins();
    add_constraint(t.m, build(t.m.environment, {0.0, {{t.x, 1.0}}}), Comparator::Le, 1.0, "late");
    EXPECT_EQ(failure_text(le_to_eq_forward(t.m, &mins)),
              pass + "cache does not contain an entry for constraint 'late'");
  }
  {
    SCOPED_TRACE("the result without <= constraints: no slacks");
    LeModel t;
    MinConstraintValues mins = t.mins();
    EXPECT_TRUE(pok(le_to_eq_forward(t.m, &mins)).empty());
  }
}

TEST(LeToEq, ArtifactBytesAndBackward) {
  const std::vector<std::string> names = {"slack_c1"};
  auto bytes = pok(encode_le_to_eq_artifact(names));
  // The slack names are written as a repeated field and wrapped by stored_bytes. Plain bytes
  // decode too, and empty input decodes to no names.
  EXPECT_EQ(bytes, stored_bytes({0x0A, 0x08, 's', 'l', 'a', 'c', 'k', '_', 'c', '1'}));
  EXPECT_EQ(pok(decode_le_to_eq_artifact(bytes)), names);
  EXPECT_EQ(pok(decode_le_to_eq_artifact(
                std::vector<uint8_t>{0x0A, 0x08, 's', 'l', 'a', 'c', 'k', '_', 'c', '1'})),
            names);
  EXPECT_TRUE(pok(decode_le_to_eq_artifact({})).empty());

  // The slack column is dropped, then rows that become equal are merged with their counts summed.
  // Rows 0 and 1 (x=1, counts 2 and 3) merge into x=1 with count 5, and row 2 keeps x=0 with count
  // 4.
  Solution s = solution_with(
      {{"x", {SampleKind::Binary, {1, 1, 0}}}, {"slack_c1", {SampleKind::Integer, {0, 1, 0}}}});
  s.counts = {2, 3, 4};
  Solution out =
      pok(le_to_eq_registered_backward(erased_artifact(pass_ids::kLeToEqArtifactTag, bytes), s));
  EXPECT_EQ(column_names(out), std::vector<std::string>{"x"});
  EXPECT_EQ(out.samples.find("x")->values, (std::vector<double>{1, 0}));
  EXPECT_EQ(out.counts, (std::vector<uint64_t>{5, 4}));
  // The artifact is stored under the penalty pass's tag, so the le-to-eq id is refused as a tag.
  EXPECT_EQ(
      failure_text(le_to_eq_registered_backward(erased_artifact(pass_ids::kLeToEq, bytes), s)),
      "artifact type mismatch: expected "
      "'orvane_model::equality-constraints-to-quadratic-penalty', found "
      "'orvane_model::le-to-eq-constraints'");
}

// Classifies an artifact by its tag and, only under the penalty tag, by whether its data decode as
// a le-to-eq artifact.
TEST(BuiltinArtifactKind, LeToEqDataUnderThePenaltyTag) {
  using K = BuiltinArtifactKind;
  const std::vector<uint8_t> slack = pok(encode_le_to_eq_artifact(std::vector<std::string>{"s"}));
  const std::vector<uint8_t> none = pok(encode_le_to_eq_artifact(std::vector<std::string>{}));
  const std::vector<uint8_t> junk = {0xff, 0x00, 0x20, 0x61};
  struct Case {
    std::string_view tag;
    std::vector<uint8_t> data;
    std::optional<K> kind;
  };
  const Case cases[] = {
      // The borrower claims only data that read as its own artifact.
      {pass_ids::kEqualityPenalty, slack, K::LeToEq},
      {pass_ids::kEqualityPenalty, none, K::LeToEq},
      {pass_ids::kEqualityPenalty, {}, K::EqualityPenalty},
      {pass_ids::kEqualityPenalty, junk, K::EqualityPenalty},
      // An owner's data are not read: damaged ones are still its kind.
      {pass_ids::kBinarySpin, {}, K::BinarySpin},
      {pass_ids::kIntegerToBinary, junk, K::IntegerToBinary},
      {pass_ids::kChangeSense, slack, K::ChangeSense},
      {pass_ids::kGeToLe, junk, K::GeToLe},
      {pass_ids::kReduceInvertedBinary, {}, K::ReduceInvertedBinary},
      // The le-to-eq identifier is no tag; nor is the Python adapters' tag a built-in one.
      {pass_ids::kLeToEq, slack, std::nullopt},
      {"orvane_model::PyTransformationPassAdapterArtifact", {}, std::nullopt},
      {"", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tag) + " with " + std::to_string(c.data.size()) + " bytes");
    EXPECT_EQ(builtin_artifact_kind(c.tag, c.data), c.kind);
  }
}

TEST(EqualityPenalty, MovesEqualitiesIntoTheObjective) {
  Model m = model_new_with_environment("m");
  VarRef x = add_var(m.environment, "x", Vtype::Binary);
  VarRef y = add_var(m.environment, "y", Vtype::Binary);
  m.objective = build(m.environment, {0.0, {{x, 3.0}}});
  add_constraint(m, build(m.environment, {0.0, {{x, 1.0}, {y, 1.0}}}), Comparator::Eq, 1.0, "c");
  MaxBias bias{3.0};
  // The penalty weight is 6, that is, max bias 3 times scaling 2. With the objective's 3x, the x
  // term ends at 3 - 6 = -3.
  pok(equality_penalty_forward(m, &bias, 2.0));
  // 6·(x + y - 1)² on binaries: 6 - 6x - 6y + 12xy, added to 3x.
  EXPECT_EQ(show(m.objective), "6 | x:-3 y:-6 | x*y:12");
  EXPECT_TRUE(m.constraints.empty());
}

TEST(EqualityPenalty, WeightRulesAndFailures) {
  struct Case {
    const char* label;
    double max_bias;
    double scaling;
    const char* objective;
  };
  const Case cases[] = {
      {"max bias zero: the scaling alone", 0.0, 2.0, "2 | x:-2"},
      {"scaling zero: constraint removed, terms kept", 5.0, 0.0, "0 | x:5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Model m = model_new_with_environment("m");
    VarRef x = add_var(m.environment, "x", Vtype::Binary);
    if (c.max_bias != 0.0) m.objective = build(m.environment, {0.0, {{x, c.max_bias}}});
    add_constraint(m, build(m.environment, {0.0, {{x, 1.0}}}), Comparator::Eq, 1.0, "c");
    MaxBias bias{c.max_bias};
    pok(equality_penalty_forward(m, &bias, c.scaling));
    EXPECT_EQ(show(m.objective), c.objective);
    EXPECT_TRUE(m.constraints.empty());
  }
  Model m = model_new_with_environment("m");
  VarRef x = add_var(m.environment, "x", Vtype::Binary);
  add_constraint(m, build(m.environment, {0.0, {{x, 1.0}}}), Comparator::Eq, 1.0, "e1");
  add_constraint(m, build(m.environment, {0.0, {{x, 1.0}}}), Comparator::Eq, 0.0, "e2");
  add_constraint(m, build(m.environment, {0.0, {{x, 1.0}}}), Comparator::Le, 1.0, "l");
  // Without a max-bias result the pass fails before removing anything, so all three constraints
  // remain.
  EXPECT_EQ(failure_text(equality_penalty_forward(m, nullptr, 1.0)),
            "missing analysis pass 'orvane_model::max-bias'");
  EXPECT_EQ(m.constraints.size(), 3u);
  MaxBias one{1.0};
  // With weight 1, e1 and e2 are moved into the objective before constraint l stops the pass.
  // Their penalties stay, and only l is left.
  EXPECT_EQ(failure_text(equality_penalty_forward(m, &one, 1.0)),
            "external: transformation 'equality-constraints-to-quadratic-penalty' errored: "
            "cannot move inequality constraints to objective. Transform inequality constraints "
            "to equality constraints first.");
  ASSERT_EQ(m.constraints.size(), 1u);
  EXPECT_EQ(m.constraints.at(0).key, "l");
  // (x - 1)² + x² on a binary: 1 - x + x.
  EXPECT_EQ(show(m.objective), "1 | x:0");
}

}  // namespace
}  // namespace om::testing
