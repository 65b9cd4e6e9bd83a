/*
 * Tests the texts of TranspilerError and its conversion to the program's OrvaneModelError. Each
 * error kind has a fixed text template, and an External error puts its prefix before the text of
 * what it wraps, once for each layer. In every case shown, error_from_transpiler_error gives a
 * Transformation error whose display is that text after a fixed prefix. Wrapped program and pass
 * errors stay reachable through boxed(), and error_from_run_failure attaches the partial record of
 * a failed run when one is given.
 */
#include "transpiler/errors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace om {
namespace {

TEST(EngineErrors, Texts) {
  struct Case {
    const char* label;
    TranspilerError err;
    std::string text;
  };
  // Names and keys are quoted inside the templates. query_failed adds "for" and the quoted key
  // only when a key is given. A pass error wrapping a program error shows the External prefix
  // twice.
  std::vector<Case> cases = {
      {"missing analysis", TranspilerError::missing_analysis("orvane_model::max-bias"),
       "missing analysis pass 'orvane_model::max-bias'"},
      {"mismatched type", TranspilerError::mismatched_analysis_type("MaxBias", "k"),
       "mismatched analysis pass type 'MaxBias' for key 'k'"},
      {"unsatisfied", TranspilerError::unsatisfied_requirement("p", "k"),
       "pass 'p' requires 'k' to be satisfied first"},
      {"unregistered", TranspilerError::unregistered_backward("orvane_model::binary-spin"),
       "unregistered pass for backwards 'orvane_model::binary-spin'"},
      {"artifact mismatch", TranspilerError::artifact_type_mismatch("a", "b"),
       "artifact type mismatch: expected 'a', found 'b'"},
      {"query without key", TranspilerError::query_failed("empty query", std::nullopt),
       "query failed: empty query"},
      {"query with key", TranspilerError::query_failed("no entry found", "spin"),
       "query failed: no entry found for 'spin'"},
      {"external program error",
       TranspilerError::external(
           OrvaneModelError(ErrorKind::Decoding, "Matching variant not found")),
       "external: decoding failed: Matching variant not found"},
      {"external pass error",
       TranspilerError::external(PassError::transformation(
           "le-to-eq-constraints", "cache does not contain an entry for constraint 'c1'")),
       "external: transformation 'le-to-eq-constraints' errored: cache does not contain an entry "
       "for constraint 'c1'"},
      {"external analysis error",
       TranspilerError::external(PassError::analysis("check-specs", "sense")),
       "external: analysis 'check-specs' errored: sense"},
      {"external holding a pass error holding external",
       TranspilerError::external(
           PassError::external(OrvaneModelError(ErrorKind::VariableNotExisting, "x"))),
       "external: external: variable does not exist: x"},
      {"external text", TranspilerError::external_text("incomplete frame"),
       "external: incomplete frame"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.err.text(), c.text);
    // Each case converts to a Transformation error that carries the same text after the prefix and
    // has no record attached.
    OrvaneModelError program = error_from_transpiler_error(c.err);
    EXPECT_EQ(program.kind(), ErrorKind::Transformation);
    EXPECT_EQ(program.display(), "transformation error: " + c.text);
    EXPECT_EQ(program.record(), nullptr);
  }
}

TEST(EngineErrors, BoxedValuesStayReachable) {
  // transpiler_error_from_error wraps a program error as External; the box exposes it as a program
  // error and reports no pass error.
  TranspilerError err = transpiler_error_from_error(OrvaneModelError(ErrorKind::Evaluation, "nan"));
  ASSERT_NE(err.boxed(), nullptr);
  ASSERT_NE(err.boxed()->program_error(), nullptr);
  EXPECT_EQ(err.boxed()->program_error()->kind(), ErrorKind::Evaluation);
  EXPECT_EQ(err.boxed()->pass_error(), nullptr);

  // A wrapped pass error is reachable through pass_error. debug, unlike text, gives a structured
  // form that names the variant and its fields.
  TranspilerError pass = TranspilerError::external(PassError::transformation("n", "m"));
  ASSERT_NE(pass.boxed()->pass_error(), nullptr);
  EXPECT_EQ(pass.boxed()->pass_error()->name(), "n");
  EXPECT_EQ(pass.debug(), "External(Transformation { name: \"n\", msg: \"m\" })");
}

TEST(EngineErrors, RunFailureWithAndWithoutRecord) {
  // With no record, the run failure converts like the bare error and carries no record.
  OrvaneModelError without =
      error_from_run_failure(RunFailure{TranspilerError::missing_analysis("k"), std::nullopt});
  EXPECT_EQ(without.display(), "transformation error: missing analysis pass 'k'");
  EXPECT_EQ(without.record(), nullptr);

  TransformationRecord partial;
  partial.entries.push_back(PassEntry::analysis("a"));
  // The partial record moves into the program error as a type-erased value, which
  // get<TransformationRecord> recovers with its one entry.
  OrvaneModelError with = error_from_run_failure(
      RunFailure{TranspilerError::missing_analysis("k"), std::move(partial)});
  ASSERT_NE(with.record(), nullptr);
  auto back = with.record()->get<TransformationRecord>();
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(back->entries.size(), 1u);
  EXPECT_EQ(back->entries[0].pass_name, "a");
}

}  // namespace
}  // namespace om
