/*
 * Tests the set of built-in passes as a whole. The first test pins each pass's id, label and the
 * context keys it requires or invalidates. The run helper executes step lists on a deep copy and
 * returns the record, model and context. The pipeline test runs a constrained model down to an
 * unconstrained one, then sends a sample back through the nested record. Further tests pin how
 * failures surface, where analyses store results in the shared context, and the order in which
 * backward functions are registered.
 */
#include "transform/builtin_passes.h"

#include <gtest/gtest.h>

#include "transform_test_util.h"
#include "transpiler/manager.h"
#include "transpiler/registry.h"

namespace om::testing {
namespace {

TEST(BuiltinPasses, FixedOperations) {
  // The expected identity of one pass: full id, label, and the context keys it requires and
  // invalidates, in order.
  struct Case {
    std::shared_ptr<const TransformationPass> pass;
    const char* id;
    const char* label;
    std::vector<std::string> requires_keys;
    std::vector<std::string> invalidates_keys;
  };
  const Case cases[] = {
      {std::make_shared<BinarySpinPass>(Vtype::Spin, std::nullopt),
       "orvane_model::binary-spin",
       "\u2699\uFE0F binary-spin",
       {},
       {}},
      {std::make_shared<ChangeSensePass>(Sense::Min),
       "orvane_model::change-sense",
       "\u2699\uFE0F change-sense",
       {},
       {"orvane_model::specs"}},
      {std::make_shared<EqualityConstraintsToQuadraticPenaltyPass>(1.0),
       "orvane_model::equality-constraints-to-quadratic-penalty",
       "\u2699\uFE0F equality-constraints-to-quadratic-penalty",
       {"orvane_model::max-bias"},
       {}},
      {std::make_shared<GeToLeConstraintsPass>(),
       "orvane_model::ge-to-le-constraints",
       "\u2699\uFE0F ge-to-le-constraints",
       {},
       {}},
      {std::make_shared<IntegerToBinaryPass>(),
       "orvane_model::integer-to-binary",
       "\u2699\uFE0F integer-to-binary",
       {},
       {}},
      {std::make_shared<LeToEqConstraintsPass>(),
       "orvane_model::le-to-eq-constraints",
       "\u2699\uFE0F le-to-eq-constraints",
       {"orvane_model::min-value-for-constraint"},
       {}},
      {std::make_shared<ReduceInvertedBinaryPass>(),
       "orvane_model::reduce-inverted-binary",
       "\u2699\uFE0F reduce-inverted-binary",
       {},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(c.pass->id(), c.id);
    // Each id is the "orvane_model::" namespace followed by the pass's name.
    EXPECT_EQ(std::string("orvane_model::") + std::string(c.pass->name()), c.id);
    EXPECT_EQ(c.pass->label(), c.label);
    auto req = c.pass->requires_keys();
    auto inv = c.pass->invalidates_keys();
    // The key lists are copied into vectors so they can be compared in order with the expected
    // lists.
    EXPECT_EQ(std::vector<std::string>(req.begin(), req.end()), c.requires_keys);
    EXPECT_EQ(std::vector<std::string>(inv.begin(), inv.end()), c.invalidates_keys);
  }
  // Analyses carry a different symbol before their name than transformation passes do.
  EXPECT_EQ(MaxBiasAnalysis().label(), "\U0001F50E max-bias");
  EXPECT_EQ(SpecsAnalysis().id(), "orvane_model::specs");
}

// Runs the steps on a copy with a new context; the record and the rewritten model.
struct RunOutput {
  Model model;
  TransformationRecord record;
  PassContext context;
};
// The model is cloned, so the caller's model is not modified. Requirements are checked against an
// empty satisfied set, and a failure there is only reported. A failed run throws because there is
// no record to return.
RunOutput run(const Model& m, StepList steps) {
  RunOutput r{model_deep_clone(m), {}, {}};
  SatisfiedSet satisfied;
  auto checked = check_requirements(steps, satisfied);
  if (!checked) ADD_FAILURE() << checked.error().error.text();
  auto rec = run_steps(r.model, steps, r.context);
  if (!rec) {
    ADD_FAILURE() << rec.error().error.text();
    throw std::runtime_error("run failed");
  }
  r.record = std::move(rec).value();
  return r;
}

TEST(BuiltinPasses, ConstrainedToUnconstrainedPipelineAndBackward) {
  register_builtin_backwards();
  Model m = model_new_with_environment("m");
  VarRef x = add_var(m.environment, "x", Vtype::Integer, range(0, 3));
  VarRef s = add_var(m.environment, "s", Vtype::Spin);
  m.sense = Sense::Max;
  m.objective = build(m.environment, {0.0, {{x, 1.0}, {s, 1.0}}});
  add_constraint(m, build(m.environment, {0.0, {{x, 1.0}, {s, 1.0}}}), Comparator::Ge, 1.0, "c");
  // The whole pipeline is one step, so the outer record has one entry whose nested record holds
  // the pipeline's ten entries.
  RunOutput r = run(m, {Pass(constrained_to_unconstrained_pipeline(1.0))});

  EXPECT_TRUE(r.model.constraints.empty());
  EXPECT_EQ(r.model.sense, Sense::Min);
  ASSERT_EQ(r.record.entries.size(), 1u);
  const TransformationRecord& inner = *r.record.entries[0].record;
  EXPECT_EQ(r.record.entries[0].name, "constrained-to-unconstrained");
  ASSERT_EQ(inner.entries.size(), 10u);
  // The le-to-eq entry carries its own id and the penalty pass's tag.
  EXPECT_EQ(inner.entries[6].pass_id, "orvane_model::le-to-eq-constraints");
  EXPECT_EQ(inner.entries[6].artifact.type_tag,
            "orvane_model::equality-constraints-to-quadratic-penalty");
  // The last inner entry stores no artifact data.
  EXPECT_TRUE(inner.entries[9].artifact.data.empty());
  EXPECT_TRUE(r.context.contains("orvane_model::specs"));
  EXPECT_TRUE(r.context.contains("orvane_model::max-bias"));
  EXPECT_TRUE(r.context.contains("orvane_model::check-specs"));

  // A sample of the rewritten model: every binary of the output, all set to one value.
  Solution sol;
  std::vector<std::string> names = env_names(r.model.environment);
  // Every output variable becomes a binary column with values {0, 1}. Row 0 is all zeros and row 1
  // is all ones.
  for (const auto& n : names) ok(solution_add_binary_column(sol, n, {0, 1}, std::nullopt));
  sol.counts = {1, 1};
  sol.obj_values = std::vector<double>{4, 5};
  auto back = backward_through_record(r.record, std::move(sol));
  ASSERT_TRUE(back.has_value()) << back.error().text();
  // Only the original x and s come back, in their original order; the slack and encoding columns
  // are dropped.
  EXPECT_EQ(column_names(*back), (std::vector<std::string>{"x", "s"}));
  // s converts back through spin: binary 0 gives 1 and binary 1 gives -1.
  EXPECT_EQ(back->samples.find("s")->values, (std::vector<double>{1, -1}));
  // For x in the range 0..3, all-zero bits decode to 0 and all-one bits decode to 3.
  EXPECT_EQ(back->samples.find("x")->values, (std::vector<double>{0, 3}));
  // The rewritten model's objective values become raw energies, obj_values is cleared, and the
  // sense returns from Min to Max.
  EXPECT_EQ(*back->raw_energies, (std::vector<double>{4, 5}));
  EXPECT_FALSE(back->obj_values.has_value());
  EXPECT_EQ(back->sense, Sense::Max);
}

TEST(BuiltinPasses, FailuresBecomeEngineErrors) {
  Model m = model_new_with_environment("m");
  add_var(m.environment, "r", Vtype::Real);
  // work is an empty model, and every pass run on it below fails before using it.
  Model work = model_new_with_environment("w");
  PassContext context;
  StepList steps = {Pass(to_binary_minimization_pipeline())};
  VarRef r = ok(environment_get_variable(m.environment, "r"));
  m.objective = build(m.environment, {0.0, {{r, 1.0}}});
  Model copy = model_deep_clone(m);
  // The pipeline's check-specs analysis rejects the Real variable, and the failure arrives wrapped
  // as an engine error.
  auto failed = run_steps(copy, steps, context);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().error.text(),
            "external: analysis 'check-specs' errored: model specs do not match the "
            "requirements:\n  vtypes is 'Real', expected 'Binary | Spin | Integer'\n");

  // Running LeToEq without its analysis in the context fails with the MissingAnalysis kind.
  LeToEqConstraintsPass le;
  auto missing = le.run(work, context);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(),
            "missing analysis pass 'orvane_model::min-value-for-constraint'");
  EXPECT_EQ(missing.error().kind(), TranspilerError::Kind::MissingAnalysis);
  // A result of another type under the key reads as missing too.
  context.insert("orvane_model::max-bias", AnalysisValue::make(EmptyMarker{}));
  EqualityConstraintsToQuadraticPenaltyPass penalty(1.0);
  EXPECT_EQ(penalty.run(work, context).error().text(),
            "missing analysis pass 'orvane_model::max-bias'");

  // A Real target is accepted when the pass is constructed and refused only when it runs.
  BinarySpinPass spin(Vtype::Real, std::nullopt);
  auto bad = spin.run(work, context);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text(),
            "external: transformation error: BinarySpinPass: unsupported target vtype 'Real'");
}

TEST(BuiltinPasses, AnalysesStoreTheirResultsUnderTheirKeys) {
  Model m = model_new_with_environment("m");
  VarRef x = add_var(m.environment, "x", Vtype::Binary);
  m.objective = build(m.environment, {0.0, {{x, -4.0}}});
  PassContext context;
  MaxBiasAnalysis max_bias;
  ASSERT_TRUE(max_bias.run(m, context, context).has_value());
  m.objective = build(m.environment, {0.0, {{x, 2.0}}});
  ASSERT_TRUE(max_bias.run(m, context, context).has_value());
  // Run twice: one value, the later one.
  EXPECT_EQ(context.size(), 1u);
  EXPECT_EQ(context.get<MaxBias>("orvane_model::max-bias").value()->value, 2.0);

  // Specs that allow only spin reject the binary model and store no marker under check-specs.
  ModelSpecs binary_only;
  binary_only.vtypes = vtype_bit(Vtype::Spin);
  CheckModelSpecsAnalysis check(binary_only);
  auto refused = check.run(m, context, context);
  ASSERT_FALSE(refused.has_value());
  EXPECT_FALSE(context.contains("orvane_model::check-specs"));
  binary_only.vtypes = vtype_bit(Vtype::Binary);
  // Allowing binary instead succeeds and stores an EmptyMarker under the key.
  ASSERT_TRUE(CheckModelSpecsAnalysis(binary_only).run(m, context, context).has_value());
  EXPECT_TRUE(context.get<EmptyMarker>("orvane_model::check-specs").has_value());

  ASSERT_TRUE(SpecsAnalysis().run(m, context, context).has_value());
  // The specs analysis counts the model's single variable.
  EXPECT_EQ(context.get<ModelSpecs>("orvane_model::specs").value()->max_num_variables, 1u);
}

// builtin_backwards lists the passes in this fixed order.
TEST(BuiltinPasses, RegisteredInOrder) {
  std::vector<std::string> ids;
  for (const auto& b : builtin_backwards()) ids.emplace_back(b.pass_id);
  EXPECT_EQ(ids,
            (std::vector<std::string>{
                "orvane_model::binary-spin", "orvane_model::change-sense",
                "orvane_model::equality-constraints-to-quadratic-penalty",
                "orvane_model::ge-to-le-constraints", "orvane_model::integer-to-binary",
                "orvane_model::le-to-eq-constraints", "orvane_model::reduce-inverted-binary"}));
  register_builtin_backwards();
  auto fn = registry_lookup("orvane_model::ge-to-le-constraints");
  ASSERT_TRUE(fn.has_value());
  // The backward function registered for ge-to-le is called with a binary-spin tag, and the tag
  // check fails before the empty data or solution is used.
  auto wrong = (*fn)(ErasedArtifact{"orvane_model::binary-spin", {}}, Solution{});
  EXPECT_EQ(wrong.error().text(),
            "artifact type mismatch: expected 'orvane_model::ge-to-le-constraints', found "
            "'orvane_model::binary-spin'");
}

}  // namespace
}  // namespace om::testing
