/*
 * Tests run_steps, which executes a step list against a Model and a PassContext and returns a
 * TransformationRecord. On failure it returns the step's error together with the record built so
 * far. The test passes append "|name" to the model name, so the model name after the run lists, in
 * order, the transformations and composites that ran. shape() flattens a record for comparison.
 * The cases cover pipeline nesting, if-else plans, failures at several depths, context provides
 * and invalidates, analysis snapshots, and the step list a meta-analysis receives.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "test_passes.h"

namespace om::testing {
namespace {

TranspilerError boom() {
  return TranspilerError::external(PassError::transformation("bad", "it broke"));
}

struct RunCase {
  const char* label;
  std::function<StepList()> steps;
  std::string shape;  // of the record, or of the partial record on failure
  std::string trace;  // the model name after the run: the steps that ran, in order
  // When true, shape describes the partial record carried by the failure.
  bool fails;
};

std::vector<RunCase> run_cases() {
  return {
      {"empty list", [] { return StepList{}; }, "", "m", false},
      {"analysis then transformation",
       [] {
         // Analyses leave no trace in the model name, so the trace is m|t although the record
         // holds two entries.
         return StepList{analysis("a", "k"), transform("t")};
       },
       "A(a) T(t)", "m|t", false},
      {"same handle twice runs twice",
       [] {
         // The same pass object listed twice runs twice and gets two entries.
         Pass t = transform("t");
         return StepList{t, t};
       },
       "T(t) T(t)", "m|t|t", false},
      {"pipeline of two transformations",
       [] {
         return StepList{pipeline("p", {transform("a"), transform("b")})};
       },
       "P(p)[T(a) T(b)]", "m|a|b", false},
      {"nested pipelines depth-first",
       [] {
         // Steps run depth-first: pipeline contents in place, then the step after the pipeline.
         return StepList{pipeline("outer", {transform("a"), pipeline("inner", {transform("b")}),
                                            transform("c")}),
                         transform("d")};
       },
       "P(outer)[T(a) P(inner)[T(b)] T(c)] T(d)", "m|a|b|c|d", false},
      {"if-else true runs the then steps",
       [] {
         // The control-flow entry shows the pass name and the plan name. The expected text gives
         // branch-then for a true condition and branch-else for a false one.
         return StepList{step(if_else("branch", {transform("yes")}, {transform("no")}, true))};
       },
       "C(branch,branch-then)[T(yes)]", "m|yes", false},
      {"if-else false with empty else",
       [] { return StepList{step(if_else("branch", {transform("yes")}, {}, false))}; },
       "C(branch,branch-else)[]", "m", false},
      {"composite", [] { return StepList{composite("c", "k")}; }, "X(c)", "m|c", false},
      {"failure as the third step keeps the first two",
       [] {
         // The failing step gets no entry, the steps before it keep theirs, and never does not
         // run.
         return StepList{transform("a"), analysis("b", "k"), failing_transform("x", boom()),
                         transform("never")};
       },
       "T(a) A(b)", "m|a", true},
      {"failure second inside a pipeline that is second",
       [] {
         // The partial record nests: p's entry holds only b, the one step that finished inside it.
         return StepList{
             transform("a"),
             pipeline("p", {transform("b"), failing_transform("x", boom()), transform("never")}),
             transform("never")};
       },
       "T(a) P(p)[T(b)]", "m|a|b", true},
      {"failure deep inside pipelines and a plan",
       [] {
         // The failure four levels down still yields a record nested down to q, holding b.
         return StepList{
             transform("a"),
             pipeline("p",
                      {step(if_else(
                           "ie", {pipeline("q", {transform("b"), failing_transform("x", boom())})},
                           {}, true)),
                       transform("never")})};
       },
       "T(a) P(p)[C(ie,ie-then)[P(q)[T(b)]]]", "m|a|b", true},
      {"failing first step of a pipeline leaves an empty nested record",
       [] { return StepList{pipeline("p", {failing_transform("x", boom())})}; }, "P(p)[]", "m",
       true},
      {"a failing condition gives no control-flow entry",
       [] {
         // The condition itself fails, so no plan is chosen and neither branch nor a control-flow
         // entry appears.
         auto cond = std::make_shared<TCondition>();
         cond->fn = [](const Model&, const PassContext&) -> Result<bool> {
           return fail(ErrorKind::Evaluation, "condition raised");
         };
         auto ie = std::make_shared<const IfElsePass>(
             "ie", StepList{transform("t")}, StepList{}, cond, std::vector<std::string>{},
             std::vector<std::string>{}, std::vector<std::string>{});
         return StepList{transform("a"), step(ie)};
       },
       "T(a)", "m|a", true},
  };
}

TEST(RunSteps, RecordShapes) {
  for (const RunCase& c : run_cases()) {
    SCOPED_TRACE(c.label);
    StepList steps = c.steps();
    // A fresh model named m per case, so each trace starts from m.
    Model model = model_new_with_environment("m");
    PassContext context;
    auto r = run_steps(model, steps, context);
    // The trace is checked whether or not the run failed, which confirms that steps after a
    // failure did not run.
    EXPECT_EQ(model.name, c.trace);
    if (!c.fails) {
      ASSERT_TRUE(r.has_value()) << r.error().error.text();
      EXPECT_EQ(shape(*r), c.shape);
    } else {
      ASSERT_FALSE(r.has_value());
      // Every run failure in these cases must carry its partial record.
      ASSERT_TRUE(r.error().record.has_value()) << "a run failure carries its partial record";
      EXPECT_EQ(shape(*r.error().record), c.shape);
    }
  }
}

TEST(RunSteps, FailureKeepsTheStepErrorAndTheRecordReachesTheProgramError) {
  Model model = model_new_with_environment("m");
  PassContext context;
  StepList steps = {transform("a"), pipeline("p", {failing_transform("x", boom())})};
  auto r = run_steps(model, steps, context);
  ASSERT_FALSE(r.has_value());
  // The step error text comes through unchanged, without the transformation error prefix.
  EXPECT_EQ(r.error().error.text(), "external: transformation 'bad' errored: it broke");
  // Converting moves the partial record into the error, where it can be fetched by type.
  OrvaneModelError err = error_from_run_failure(std::move(r).error());
  EXPECT_EQ(err.display(),
            "transformation error: external: transformation 'bad' errored: it broke");
  ASSERT_NE(err.record(), nullptr);
  auto record = err.record()->get<TransformationRecord>();
  ASSERT_NE(record, nullptr);
  // The record holds a's entry and an empty pipeline entry, because x failed first inside p.
  EXPECT_EQ(shape(*record), "T(a) P(p)[]");
  // Another type is not handed out.
  EXPECT_EQ(err.record()->get<int>(), nullptr);
}

TEST(RunSteps, ArtifactsAndIdsAreRecorded) {
  Model model = model_new_with_environment("m");
  PassContext context;
  auto r = run_steps(model, StepList{transform("t"), composite("c", "k")}, context);
  ASSERT_TRUE(r.has_value());
  // The transform's entry carries its id and the artifact it returned: tag plus the name's bytes.
  const PassEntry& t = r->entries[0];
  EXPECT_EQ(t.pass_id, "test::transform");
  EXPECT_EQ(t.artifact.type_tag, "tag:t");
  EXPECT_EQ(t.artifact.data, ArtifactBytes({'t'}));
  // The composite gets its own entry kind and id.
  EXPECT_EQ(r->entries[1].kind, EntryKind::Composite);
  EXPECT_EQ(r->entries[1].pass_id, "test::composite");
}

TEST(RunSteps, ContextEffects) {
  struct Case {
    const char* label;
    StepList steps;
    std::vector<std::string> present, absent;
  };
  std::vector<Case> cases = {
      {"analysis result stays", {analysis("a", "k"), transform("t")}, {"k"}, {}},
      {"transformation invalidates after running",
       {analysis("a", "specs"), transform("change", {}, keys({"specs", "never-there"}))},
       {},
       {"specs"}},
      {"composite provides then invalidates",
       {analysis("a", "old"), composite("c", "new", {}, keys({"old"}))},
       {"new"},
       {"old"}},
      {"control flow provides and invalidates are not applied at run time",
       {analysis("a", "k"), flow("f", {}, keys({"declared"}), keys({"k"}))},
       {"k"},
       {"declared"}},
      // Kept as it is: an analysis stays in the context when a later pass declares nothing,
      // even if that pass changed what the analysis looked at.
      {"no declared invalidation keeps stale analyses",
       {analysis("a", "k"), transform("t")},
       {"k"},
       {}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.label);
    Model model = model_new_with_environment("m");
    // A fresh context per case, so keys from one case cannot leak into another.
    PassContext context;
    ASSERT_TRUE(run_steps(model, c.steps, context).has_value());
    for (const auto& k : c.present) EXPECT_TRUE(context.contains(k)) << k;
    for (const auto& k : c.absent) EXPECT_FALSE(context.contains(k)) << k;
  }
}

TEST(RunSteps, AnalysisSnapshotIsTakenBeforeTheStep) {
  auto a = std::make_shared<TAnalysis>();
  a->name_ = "a";
  a->id_ = "k";
  Pass step_a{std::shared_ptr<const AnalysisPass>(a)};
  Model model = model_new_with_environment("m");
  PassContext context;
  // The first run of a sees an empty snapshot and stores m. The second sees m and stores m|t.
  ASSERT_TRUE(run_steps(model, StepList{step_a, transform("t"), step_a}, context).has_value());
  // The second run of the analysis saw the first result in its snapshot, and replaced it.
  ASSERT_NE(a->seen_in_snapshot, nullptr);
  EXPECT_EQ(*a->seen_in_snapshot, "m");
  EXPECT_EQ(**context.get<std::string>("k"), "m|t");
  // Both runs used key k, so the second replaced the first rather than adding an entry.
  EXPECT_EQ(context.size(), 1u);
}

TEST(RunSteps, MetaAnalysisSeesTheRestOfItsOwnList) {
  auto meta = std::make_shared<TMeta>();
  meta->name_ = "meta";
  meta->key_ = "mk";
  // One meta pass, model and context serve all cases, so the model name keeps growing; the meta
  // clears seen on each run.
  Pass m{std::shared_ptr<const MetaAnalysisPass>(meta)};
  Model model = model_new_with_environment("m");
  PassContext context;

  struct Case {
    const char* label;
    StepList steps;
    std::vector<std::string> seen;
  };
  // A meta-analysis gets itself and the rest of its own list, with a pipeline shown by its own
  // name only. Inside a pipeline it sees only the pipeline's remaining steps.
  std::vector<Case> cases = {
      {"first of a list", {m, transform("a"), pipeline("p", {transform("b")})}, {"meta", "a", "p"}},
      {"last of a list", {transform("a"), m}, {"meta"}},
      {"inside a pipeline: not into the enclosing list",
       {pipeline("p", {transform("a"), m, transform("b")}), transform("after")},
       {"meta", "b"}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto r = run_steps(model, c.steps, context);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(meta->seen, c.seen);
    EXPECT_TRUE(context.contains("mk"));
  }
}

}  // namespace
}  // namespace om::testing
