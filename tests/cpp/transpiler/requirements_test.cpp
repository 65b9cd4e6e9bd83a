/*
 * Tests check_requirements, the static walk over a step list that tracks which context keys are
 * satisfied without running any pass. Each CheckCase builds a fresh step list, checks it against
 * an empty SatisfiedSet, and then compares one of two things: on success the sorted satisfied
 * keys, and on failure the text that error_from_run_failure displays. Across the cases, each
 * pass's requirements are checked before its invalidations are removed and its provided keys are
 * added. An if-else keeps only the keys that hold after both branches. Each if-else level wrapping
 * a failure adds one kPair to the message. The last test builds a self-containing pass and expects
 * both the check and run_steps to stop at the nesting bound.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "test_passes.h"

namespace om::testing {
namespace {

// The text Python reads: the run failure converted once more by the manager.
std::string exception_text(RunFailure failure) {
  // Takes the failure by value and moves it into the conversion, so callers must pass an rvalue or
  // a copy.
  return error_from_run_failure(std::move(failure)).display();
}

// Concatenates n copies of s; a count of zero or less gives an empty string.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// One table row. steps is a factory, so every run of the test gets newly built pass objects.
struct CheckCase {
  const char* label;
  std::function<StepList()> steps;
  // Empty: the check passes. Otherwise the exception text.
  std::string failure;
  // After a passing check: the satisfied keys, sorted.
  std::vector<std::string> satisfied;
};

// The prefix that each if-else level adds around a failure; top-level and pipeline failures carry
// exactly one copy.
const std::string kPair = "external: transformation error: ";
// Every failing case uses a step named need that requires k, so this one message serves them all.
const std::string kMissing = "pass 'need' requires 'k' to be satisfied first";

std::vector<CheckCase> check_cases() {
  return {
      {"empty list", [] { return StepList{}; }, "", {}},
      {"missing key at top level",
       [] { return StepList{transform("need", keys({"k"}))}; },
       "transformation error: " + kPair + kMissing,
       {}},
      {"analysis provides its id",
       [] {
         // The analysis adds its id k to the set, so need passes and the set ends as {k}.
         return StepList{analysis("a", "k"), transform("need", keys({"k"}))};
       },
       "",
       {"k"}},
      {"invalidated by a transformation",
       [] {
         // t invalidates k, which need then misses; invalidating absent, which was never
         // satisfied, causes no error.
         return StepList{analysis("a", "k"), transform("t", {}, keys({"k", "absent"})),
                         transform("need", keys({"k"}))};
       },
       "transformation error: " + kPair + kMissing,
       {}},
      {"analysis requirements are checked",
       [] { return StepList{analysis("need", "x", keys({"k"}))}; },
       "transformation error: " + kPair + kMissing,
       {}},
      {"meta-analysis satisfies its key without checks",
       [] {
         // The meta-analysis's key counts as satisfied without any requirement check on the
         // meta-analysis itself.
         auto m = std::make_shared<TMeta>();
         m->name_ = "meta";
         m->key_ = "k";
         return StepList{Pass(std::shared_ptr<const MetaAnalysisPass>(m)),
                         transform("need", keys({"k"}))};
       },
       "",
       {"k"}},
      {"composite: requires, invalidates, then provides",
       [] {
         // Trace: {old, k}; c requires k, which holds; removing old and new leaves {k}; adding new
         // gives {k, new}. Providing before invalidating would have dropped new.
         return StepList{analysis("a", "old"), analysis("b", "k"),
                         composite("c", "new", keys({"k"}), keys({"old", "new"}))};
       },
       "",
       {"k", "new"}},
      {"composite requirement missing",
       [] { return StepList{composite("need", "x", keys({"k"}))}; },
       "transformation error: " + kPair + kMissing,
       {}},
      {"branchless control flow: requires, invalidates, provides",
       [] {
         // Trace: {gone}; f requires gone, which holds; invalidating gone leaves {}; providing p
         // and gone gives {gone, p}.
         return StepList{analysis("a", "gone"),
                         flow("f", keys({"gone"}), keys({"p", "gone"}), keys({"gone"}))};
       },
       "",
       {"gone", "p"}},
      {"branchless control flow requirement missing",
       [] { return StepList{flow("need", keys({"k"}), {}, {})}; },
       "transformation error: " + kPair + kMissing,
       {}},
      {"key from the then branch only is not satisfied",
       [] {
         // The condition is fixed true, yet the check treats both branches. k exists only after
         // the then branch, so the intersection leaves it out.
         return StepList{step(if_else("ie", {analysis("a", "k")}, {}, true)),
                         transform("need", keys({"k"}))};
       },
       "transformation error: " + kPair + kMissing,
       {}},
      {"key from both branches is satisfied",
       [] {
         // Both branches end with k, so k survives the intersection.
         return StepList{step(if_else("ie", {analysis("a", "k")}, {analysis("b", "k")}, true)),
                         transform("need", keys({"k"}))};
       },
       "",
       {"k"}},
      {"key invalidated in one branch only is lost",
       [] {
         // The then branch removes k and the else branch keeps it. The intersection drops k,
         // leaving an empty set.
         return StepList{analysis("a", "k"),
                         step(if_else("ie", {transform("t", {}, keys({"k"}))}, {}, true))};
       },
       "",
       {}},
      {"empty branches leave the set",
       [] {
         // Both branches leave {k} unchanged, so the if-else does too.
         return StepList{analysis("a", "k"), step(if_else("ie", {}, {}, true))};
       },
       "",
       {"k"}},
      {"if-else key lists are not consulted when it has branches",
       [] {
         // The lists given to the constructor, holding never and given, play no part. The check
         // passes on an empty set and ends with no keys, so only the two empty branches counted.
         auto cond = std::make_shared<TCondition>();
         cond->fn = [](const Model&, const PassContext&) -> Result<bool> { return true; };
         auto ie =
             std::make_shared<const IfElsePass>("ie", StepList{}, StepList{}, cond, keys({"never"}),
                                                keys({"given"}), std::vector<std::string>{});
         // The hand-built IfElsePass is wrapped as a control-flow step, like every if_else in
         // these cases.
         return StepList{step(ie)};
       },
       "",
       {}},
      {"failure one if-else level deep",
       [] { return StepList{step(if_else("ie", {transform("need", keys({"k"}))}, {}, true))}; },
       "transformation error: " + repeat(kPair, 2) + kMissing,
       {}},
      {"failure in the else branch",
       [] { return StepList{step(if_else("ie", {}, {transform("need", keys({"k"}))}, true))}; },
       "transformation error: " + repeat(kPair, 2) + kMissing,
       {}},
      {"failure two if-else levels deep",
       [] {
         // The failing step sits two if-else levels down, so the message carries three copies of
         // kPair.
         auto inner = if_else("inner", {transform("need", keys({"k"}))}, {}, true);
         return StepList{step(if_else("outer", {step(inner)}, {}, true))};
       },
       "transformation error: " + repeat(kPair, 3) + kMissing,
       {}},
      {"pipeline failure passes through unchanged",
       [] { return StepList{pipeline("p", {pipeline("q", {transform("need", keys({"k"}))})})}; },
       "transformation error: " + kPair + kMissing,
       {}},
      {"key provided before a nested pipeline",
       [] {
         // Nested pipelines add no wrapping, and they see keys satisfied before them.
         return StepList{analysis("a", "k"),
                         pipeline("p", {pipeline("q", {transform("need", keys({"k"}))})})};
       },
       "",
       {"k"}},
      {"key provided inside a pipeline holds after it",
       [] {
         // A key provided inside a pipeline stays satisfied for the steps after it.
         return StepList{pipeline("p", {analysis("a", "k")}), transform("need", keys({"k"}))};
       },
       "",
       {"k"}},
      {"first failure wins",
       [] {
         // The check stops at need, so other's missing z is never reported.
         return StepList{transform("need", keys({"k"})), transform("other", keys({"z"}))};
       },
       "transformation error: " + kPair + kMissing,
       {}},
  };
}

TEST(RequirementCheck, Cases) {
  for (const CheckCase& c : check_cases()) {
    SCOPED_TRACE(c.label);
    // Built per case so that no pass object is shared between cases.
    StepList steps = c.steps();
    // Every case starts from no satisfied keys; the check adds to this set in place.
    SatisfiedSet satisfied;
    auto r = check_requirements(steps, satisfied);
    if (c.failure.empty()) {
      // On an unexpected failure, the failure text is shown in the assertion message.
      ASSERT_TRUE(r.has_value()) << exception_text(std::move(r).error());
      // The set's iteration order is not relied on, so both sides are sorted before comparing.
      std::vector<std::string> got(satisfied.begin(), satisfied.end());
      std::sort(got.begin(), got.end());
      std::vector<std::string> want = c.satisfied;
      std::sort(want.begin(), want.end());
      EXPECT_EQ(got, want);
    } else {
      ASSERT_FALSE(r.has_value());
      // Unlike a failed run, a failed check carries no partial record.
      EXPECT_FALSE(r.error().record.has_value()) << "the check gives no record";
      EXPECT_EQ(r.error().error.kind(), TranspilerError::Kind::External);
      EXPECT_EQ(exception_text(std::move(r).error()), c.failure);
    }
  }
}

// The built-in unconstrained pipeline's requirement shape, with stand-ins of the same keys.
TEST(RequirementCheck, ConstrainedToUnconstrainedShapePasses) {
  // The shared prefix of every key in this pipeline.
  const std::string p = "orvane_model::";
  StepList steps = {
      analysis("check-specs", p + "check-specs"),
      transform("binary-spin"),
      transform("change-sense", {}, {p + "specs"}),
      analysis("specs", p + "specs"),
      transform("ge-to-le-constraints"),
      analysis("min-value-for-constraint", p + "min-value-for-constraint"),
      transform("le-to-eq-constraints", {p + "min-value-for-constraint"}),
      transform("integer-to-binary"),
      analysis("max-bias", p + "max-bias"),
      transform("equality-constraints-to-quadratic-penalty", {p + "max-bias"}),
  };
  // Each requiring step is preceded by the analysis that provides its key, and change-sense
  // invalidates specs before specs is computed again, so the whole list passes.
  SatisfiedSet satisfied;
  EXPECT_TRUE(check_requirements(steps, satisfied).has_value());

  // The penalty pass alone names itself and the key.
  SatisfiedSet empty;
  // subspan(9) leaves only the last of the ten steps, so max-bias is missing from the empty set.
  auto r = check_requirements(StepSpan(steps).subspan(9), empty);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(exception_text(std::move(r).error()),
            "transformation error: external: transformation error: pass "
            "'equality-constraints-to-quadratic-penalty' requires 'orvane_model::max-bias' to be "
            "satisfied first");

  // specs, then change-sense (invalidates specs), then a step needing specs.
  StepList stale = {analysis("specs", p + "specs"), transform("change-sense", {}, {p + "specs"}),
                    transform("needs-specs", {p + "specs"})};
  // specs is removed by change-sense, so needs-specs fails the check.
  SatisfiedSet s2;
  EXPECT_FALSE(check_requirements(stale, s2).has_value());
}

TEST(RequirementCheck, SelfContainingStructuresAreRefusedNotFollowed) {
  // A control-flow pass whose branch holds itself: the check stops at the depth bound.
  struct Loop final : ControlFlowPass {
    // The branch list lives behind a shared_ptr so the pass can push a handle to itself into it.
    std::shared_ptr<StepList> self = std::make_shared<StepList>();
    std::string_view name() const override { return "loop"; }
    std::vector<StepSpan> branches() const override { return {StepSpan(*self)}; }
    TResult<ControlFlowPlan> run(Model&, PassContext&) const override {
      // Every run would plan its own list again, which holds the same pass.
      return ControlFlowPlan{"loop-again", *self};
    }
  };
  auto loop = std::make_shared<Loop>();
  Pass looping{std::shared_ptr<const ControlFlowPass>(loop)};
  // This creates the cycle: the list holds a Pass that owns the list.
  loop->self->push_back(looping);
  SatisfiedSet satisfied;
  auto r = check_requirements(StepList{looping}, satisfied);
  ASSERT_FALSE(r.has_value());
  // The check refuses the cycle with a depth error instead of recursing without end.
  EXPECT_NE(exception_text(std::move(r).error()).find("steps nested deeper than 63 levels"),
            std::string::npos);
  // steps_depth still returns for the cyclic list, with a value past the bound.
  EXPECT_GT(steps_depth(*loop->self), kMaxNestingDepth);

  Model model = model_new_with_environment("m");
  PassContext context;
  // Running the same list fails with the same depth error, and the partial record it carries stays
  // within kMaxRecordDepth.
  auto run = run_steps(model, StepList{looping}, context);
  ASSERT_FALSE(run.has_value());
  EXPECT_NE(run.error().error.text().find("steps nested deeper than 63 levels"), std::string::npos);
  ASSERT_TRUE(run.error().record.has_value());
  EXPECT_LE(record_depth(*run.error().record), kMaxRecordDepth);
  // Break the cycle so the pass can be freed.
  loop->self->clear();
}

}  // namespace
}  // namespace om::testing
