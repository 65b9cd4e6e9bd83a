/*
 * Tests backward_through_record, which walks a TransformationRecord from its last entry to its
 * first. For each transformation it hands the entry's ErasedArtifact and the current Solution to
 * the function registered under the entry's identifier. A logging function registered as
 * test::walk records the artifact bytes it receives, so the tests can see which entries were
 * undone and in what order. The walk enters pipeline and control-flow entries, passes over
 * analyses, and stops at the first failure. The fixture re-registers the function and clears the
 * log before each test, because both are shared by the whole process.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transpiler/registry.h"

namespace om {
namespace {

// Each test backward function logs the artifact data it undid.
std::vector<std::string>& undo_log() {
  // A function-local static, so all tests share one log, created on first use; entries stay until
  // something clears it.
  static std::vector<std::string> log;
  return log;
}

TResult<Solution> logging_backward(const ErasedArtifact& artifact, Solution s) {
  // Refuses any artifact whose tag is not test::walk before logging it, so a tag mismatch gives an
  // error and leaves no log entry.
  OM_ETRY(check_artifact_tag(artifact, "test::walk"));
  // The artifact data is the text that was passed to undo, so the log lists those texts in the
  // order the walk reached them.
  undo_log().emplace_back(artifact.data.begin(), artifact.data.end());
  return s;
}

// Builds a transform entry under the test::walk identifier whose artifact bytes are what, which
// logging_backward will later log.
PassEntry undo(const std::string& what) {
  return PassEntry::transform(
      "test::walk", what, ErasedArtifact{"test::walk", ArtifactBytes(what.begin(), what.end())});
}

TransformationRecord rec(std::vector<PassEntry> entries) {
  return TransformationRecord(std::move(entries));
}

// One binary column x with two samples counted once each. The objective values {3, -1} differ from
// the raw energies {9, 9}, so a test can tell which of them ends up in raw_energies.
Solution sample_solution() {
  Solution s;
  EXPECT_TRUE(solution_add_binary_column(s, "x", {0, 1}, std::nullopt).has_value());
  s.counts = {1, 1};
  s.obj_values = std::vector<double>{3.0, -1.0};
  s.raw_energies = std::vector<double>{9.0, 9.0};
  return s;
}

class Backward : public ::testing::Test {
 protected:
  void SetUp() override {
    // Inserting again replaces any function that an earlier test left under this identifier.
    registry_insert("test::walk", logging_backward);
    undo_log().clear();
  }
};

TEST_F(Backward, ObjectiveValuesBecomeRawEnergies) {
  struct Case {
    const char* label;
    TransformationRecord record;
  };
  std::vector<Case> cases;
  cases.push_back({"empty record", rec({})});
  cases.push_back({"one analysis", rec([] {
                     std::vector<PassEntry> e;
                     e.push_back(PassEntry::analysis("a"));
                     return e;
                   }())});
  cases.push_back({"transformations, nested too", rec([] {
                     std::vector<PassEntry> e;
                     e.push_back(undo("a"));
                     std::vector<PassEntry> inner;
                     inner.push_back(undo("b"));
                     e.push_back(PassEntry::pipeline("p", rec(std::move(inner))));
                     return e;
                   }())});
  for (Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Whatever the record holds, the objective values {3, -1} replace the raw energies {9, 9}, and
    // obj_values is cleared afterwards.
    auto r = backward_through_record(c.record, sample_solution());
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_FALSE(r->obj_values.has_value());
    ASSERT_TRUE(r->raw_energies.has_value());
    EXPECT_EQ(*r->raw_energies, (std::vector<double>{3.0, -1.0}));
  }

  // Without objective values the raw energies stay.
  Solution s = sample_solution();
  s.obj_values.reset();
  // With obj_values reset there is nothing to move, so the walk leaves {9, 9} in place.
  auto r = backward_through_record(rec({}), std::move(s));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r->raw_energies, (std::vector<double>{9.0, 9.0}));
}

TEST_F(Backward, UndoesInReverseOrderThroughNestedRecords) {
  std::vector<PassEntry> inner;
  inner.push_back(undo("b"));
  inner.push_back(PassEntry::analysis("skip"));
  inner.push_back(undo("c"));
  std::vector<PassEntry> plan;
  plan.push_back(undo("d"));
  std::vector<PassEntry> top;
  top.push_back(undo("a"));
  top.push_back(PassEntry::pipeline("p", rec(std::move(inner))));
  top.push_back(PassEntry::control_flow("ie", "ie-then", rec(std::move(plan))));
  top.push_back(PassEntry::meta_analysis("m"));
  top.push_back(
      PassEntry::composite("test::walk", "e", ErasedArtifact{"test::walk", ArtifactBytes{'e'}}));
  // The walk runs backward through the top list. It undoes the composite e, then d from the
  // control-flow plan, then the pipeline's c and b in reverse order, then a. The entries skip and
  // m are analyses and are never passed to a backward function.
  auto r = backward_through_record(rec(std::move(top)), sample_solution());
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(undo_log(), (std::vector<std::string>{"e", "d", "c", "b", "a"}));
}

TEST_F(Backward, Failures) {
  struct Case {
    const char* label;
    PassEntry entry;
    std::string text;
  };
  // The two ways a transform entry can fail: no function is registered under its identifier, or
  // its artifact's tag differs from the tag the registered function checks.
  std::vector<Case> cases;
  cases.push_back({"unregistered identifier",
                   PassEntry::transform("test::nobody", "n", ErasedArtifact{"test::nobody", {}}),
                   "unregistered pass for backwards 'test::nobody'"});
  cases.push_back({"altered tag",
                   PassEntry::transform("test::walk", "w", ErasedArtifact{"test::other", {}}),
                   "artifact type mismatch: expected 'test::walk', found 'test::other'"});
  for (Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The failing entry sits between two good ones. Walking backward, before is undone first; the
    // failure then stops the walk, so after is never reached.
    std::vector<PassEntry> e;
    e.push_back(undo("after"));
    e.push_back(std::move(c.entry));
    e.push_back(undo("before"));
    auto r = backward_through_record(rec(std::move(e)), sample_solution());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), c.text);
    // Converted to a program error, the same text follows the transformation error prefix.
    EXPECT_EQ(error_from_transpiler_error(r.error()).display(), "transformation error: " + c.text);
    // The walk stopped at the failing entry: only the last entry was undone.
    EXPECT_EQ(undo_log(), (std::vector<std::string>{"before"}));
    // The fixture clears the log only once per test, so the loop clears it for the next case.
    undo_log().clear();
  }
}

TEST_F(Backward, FunctionsRunOutsideTheRegistryLock) {
  // A backward function that walks a record itself and registers a function: with the lock held
  // across the call either would wait forever.
  registry_insert("test::reentrant", [](const ErasedArtifact&, Solution s) -> TResult<Solution> {
    registry_insert("test::late", logging_backward);
    std::vector<PassEntry> e;
    e.push_back(undo("inner"));
    // The nested walk undoes inner through the test::walk function, which shows the outer function
    // really ran.
    return backward_through_record(TransformationRecord(std::move(e)), std::move(s));
  });
  std::vector<PassEntry> e;
  // The artifact is empty because the reentrant function ignores it.
  e.push_back(PassEntry::transform("test::reentrant", "r", ErasedArtifact{}));
  auto r = backward_through_record(rec(std::move(e)), sample_solution());
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(undo_log(), (std::vector<std::string>{"inner"}));
  // The insert made from inside the backward function took effect.
  EXPECT_TRUE(registry_lookup("test::late").has_value());
}

TEST_F(Backward, ReRegistrationReplacesTheFunction) {
  registry_insert("test::swap", [](const ErasedArtifact&, Solution) -> TResult<Solution> {
    return tfail(TranspilerError::external_text("first"));
  });
  // This second insert under the same identifier replaces the first, so the failing function is
  // never called.
  registry_insert("test::swap", [](const ErasedArtifact&, Solution s) -> TResult<Solution> {
    s.counts.push_back(7);
    return s;
  });
  std::vector<PassEntry> e;
  e.push_back(PassEntry::transform("test::swap", "s", ErasedArtifact{}));
  auto r = backward_through_record(rec(std::move(e)), sample_solution());
  ASSERT_TRUE(r.has_value());
  // The sample starts with counts {1, 1}; the replacing function appends 7, which makes 7 the last
  // count.
  EXPECT_EQ(r->counts.back(), 7u);
}

TEST_F(Backward, RecordsDeeperThanTheBoundAreRefused) {
  TransformationRecord r;
  r.entries.push_back(undo("leaf"));
  // Wraps the leaf in kMaxRecordDepth + 5 pipeline levels, which puts the record past the bound.
  for (int i = 0; i < kMaxRecordDepth + 5; ++i) {
    std::vector<PassEntry> e;
    e.push_back(PassEntry::pipeline("p", std::move(r)));
    r = rec(std::move(e));
  }
  // The walk refuses the record without undoing even the leaf, so the log stays empty, and the
  // message names the bound of 64.
  auto out = backward_through_record(r, sample_solution());
  ASSERT_FALSE(out.has_value());
  EXPECT_NE(out.error().text().find("record nested deeper than 64 levels"), std::string::npos);
  EXPECT_TRUE(undo_log().empty());
}

}  // namespace
}  // namespace om
