// Display and debug texts of errors, and the conversions of foreign failures.
#include "error/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>

namespace om {
namespace {

// Builds one error of any kind by switching on the payload shape the library reports, so the table
// below needs no per-kind constructor. Only the NameAndMessage shape uses the name. Transformation
// gets a null record and WithCause gets a null cause.
OrvaneModelError make(ErrorKind kind, const std::string& name, const std::string& msg) {
  switch (error_kind_payload(kind)) {
    case PayloadShape::None:
      return OrvaneModelError(kind);
    case PayloadShape::NameAndMessage:
      return OrvaneModelError::named(kind, name, msg);
    case PayloadShape::Transformation:
      return OrvaneModelError::transformation(msg, nullptr);
    case PayloadShape::WithCause:
      // The wrapped error is a Computation error carrying the message, so the WithCause row
      // expects the Computation display text.
      return OrvaneModelError::with_cause(OrvaneModelError(ErrorKind::Computation, msg), nullptr);
    case PayloadShape::Message:
      // The Message shape leaves the switch and reaches the kind-and-message constructor below,
      // which any unlisted shape would also reach.
      break;
  }
  return OrvaneModelError(kind, msg);
}

// One row per error kind: the name error_kind_name returns, and the exact display and debug texts
// of the error that make produces for that kind.
struct KindCase {
  ErrorKind kind;
  const char* name;
  const char* display;  // built with the name "N" and the message "m"
  // The debug text for a kind without a payload is just the kind name; otherwise the payload is
  // printed in nested form.
  const char* debug;
};

// Every kind, in numbering order.
const KindCase kKindCases[] = {
    {ErrorKind::DifferentEnvironments, "DifferentEnvironments",
     "different environments encountered", "DifferentEnvironments"},
    {ErrorKind::VariableExists, "VariableExists", "variable exists: m",
     "VariableExists(ErrString(\"m\"))"},
    {ErrorKind::VariableNotExisting, "VariableNotExisting", "variable does not exist: m",
     "VariableNotExisting(ErrString(\"m\"))"},
    {ErrorKind::VariableNameInvalid, "VariableNameInvalid", "variable name 'N' invalid: m",
     "VariableNameInvalid(\"N\", ErrString(\"m\"))"},
    {ErrorKind::ConstraintNameInvalid, "ConstraintNameInvalid", "constraint name invalid: m",
     "ConstraintNameInvalid(ErrString(\"m\"))"},
    {ErrorKind::InvalidBounds, "InvalidBounds", "invalid bounds: m",
     "InvalidBounds(ErrString(\"m\"))"},
    {ErrorKind::InvalidInversion, "InvalidInversion", "invalid inversion: m",
     "InvalidInversion(ErrString(\"m\"))"},
    {ErrorKind::Compression, "Compression", "compression failed: m",
     "Compression(ErrString(\"m\"))"},
    {ErrorKind::Decoding, "Decoding", "decoding failed: m", "Decoding(ErrString(\"m\"))"},
    {ErrorKind::Formatter, "Formatter", "formatting failed: m", "Formatter(ErrString(\"m\"))"},
    {ErrorKind::UnsupportedOperation, "UnsupportedOperation", "unsupported operation: m",
     "UnsupportedOperation(ErrString(\"m\"))"},
    {ErrorKind::Internal, "Internal", "internal OrvaneModel error: 'm'",
     "Internal(ErrString(\"m\"))"},
    {ErrorKind::Dtype, "Dtype", "invalid data type: m", "Dtype(ErrString(\"m\"))"},
    {ErrorKind::Computation, "Computation", "error during computation: m",
     "Computation(ErrString(\"m\"))"},
    {ErrorKind::NoConstraintForKey, "NoConstraintForKey", "no constraint for key: m",
     "NoConstraintForKey(ErrString(\"m\"))"},
    {ErrorKind::DuplicateConstraintName, "DuplicateConstraintName", "duplicate constraint name: m",
     "DuplicateConstraintName(ErrString(\"m\"))"},
    {ErrorKind::ModelNotQuadratic, "ModelNotQuadratic", "the model is not linear or quadratic",
     "ModelNotQuadratic"},
    {ErrorKind::ModelNotUnconstrained, "ModelNotUnconstrained", "the model is not unconstrained",
     "ModelNotUnconstrained"},
    {ErrorKind::ModelSenseNotMinimize, "ModelSenseNotMinimize", "the model's sense is not Minimize",
     "ModelSenseNotMinimize"},
    {ErrorKind::Vtype, "Vtype", "unexpected Vtype: m", "Vtype(ErrString(\"m\"))"},
    {ErrorKind::Translation, "Translation", "translation error: m",
     "Translation(ErrString(\"m\"))"},
    {ErrorKind::IndexOutOfBounds, "IndexOutOfBounds", "index out of bounds: m",
     "IndexOutOfBounds(ErrString(\"m\"))"},
    {ErrorKind::Evaluation, "Evaluation", "error in evaluation: m", "Evaluation(ErrString(\"m\"))"},
    {ErrorKind::SampleIncorrectLength, "SampleIncorrectLength", "sample incorrect length: m",
     "SampleIncorrectLength(ErrString(\"m\"))"},
    {ErrorKind::SampleUnexpectedVariable, "SampleUnexpectedVariable",
     "sample contains unexpected variable: m", "SampleUnexpectedVariable(ErrString(\"m\"))"},
    {ErrorKind::SampleIncompatibleVtype, "SampleIncompatibleVtype",
     "sample contains incompatible variable assignments", "SampleIncompatibleVtype"},
    {ErrorKind::VariableNames, "VariableNames", "m", "VariableNames(ErrString(\"m\"))"},
    {ErrorKind::TransformationPass, "TransformationPass", "error in Transformation pass 'N': m",
     "TransformationPass(\"N\", ErrString(\"m\"))"},
    {ErrorKind::AnalysisPass, "AnalysisPass", "error in Analysis pass 'N': m",
     "AnalysisPass(\"N\", ErrString(\"m\"))"},
    {ErrorKind::IfElsePass, "IfElsePass", "error in IfElse pass: m",
     "IfElsePass(ErrString(\"m\"))"},
    {ErrorKind::MetaAnalysisPass, "MetaAnalysisPass", "error in MetaAnalysis pass 'N': m",
     "MetaAnalysisPass(\"N\", ErrString(\"m\"))"},
    {ErrorKind::Transformation, "Transformation", "transformation error: m",
     "Transformation { msg: ErrString(\"m\"), record: None }"},
    {ErrorKind::RandomSampling, "RandomSampling", "random sampling failed due to: m",
     "RandomSampling(ErrString(\"m\"))"},
    {ErrorKind::InvalidTolerance, "InvalidTolerance", "invalid tolerance: m",
     "InvalidTolerance(ErrString(\"m\"))"},
    {ErrorKind::WithCause, "WithCause", "error during computation: m",
     "WithCause(Computation(ErrString(\"m\")), PyErrW { err: None })"},
    {ErrorKind::Interrupted, "Interrupted", "operation interrupted", "Interrupted"},
};

TEST(ErrorTexts, EveryKindDisplaysAndDebugsByItsTemplate) {
  // The table size must equal kNumErrorKinds and row i must hold the kind numbered i, so an added,
  // dropped or reordered kind fails here before any text is compared.
  ASSERT_EQ(std::size(kKindCases), static_cast<size_t>(kNumErrorKinds));
  for (size_t i = 0; i < std::size(kKindCases); ++i) {
    const KindCase& c = kKindCases[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(static_cast<size_t>(c.kind), i);
    EXPECT_EQ(error_kind_name(c.kind), c.name);
    // Every error is built with the name "N" and the message "m", so templates without a name slot
    // show only "m".
    OrvaneModelError e = make(c.kind, "N", "m");
    EXPECT_EQ(e.display(), c.display);
    EXPECT_EQ(e.debug(), c.debug);
  }
}

TEST(ErrorTexts, PayloadsAreInsertedVerbatim) {
  // Braces and quotes in a payload are never taken for template holes or escaped on display.
  EXPECT_EQ(OrvaneModelError(ErrorKind::VariableExists, "{}'\"").display(),
            "variable exists: {}'\"");
  // Both the name and the message go in as given, with the name placed inside single quotes.
  EXPECT_EQ(OrvaneModelError::named(ErrorKind::VariableNameInvalid, "1x",
                                    "must start with an alphabetic character.")
                .display(),
            "variable name '1x' invalid: must start with an alphabetic character.");
  // An empty message still keeps the quotes that the Internal template puts around it.
  EXPECT_EQ(OrvaneModelError(ErrorKind::Internal, "").display(), "internal OrvaneModel error: ''");
}

TEST(ErrorTexts, DebugEscapesQuotesBackslashesAndControls) {
  // The string is built with an explicit length of 10 so the embedded NUL and the trailing z are
  // kept; without the length the text would end at the NUL.
  OrvaneModelError e = OrvaneModelError::named(ErrorKind::AnalysisPass, "a\"b",
                                               std::string("q\"\\\n\t\r\x01\x7f\0z", 10));
  EXPECT_EQ(e.debug(),
            "AnalysisPass(\"a\\\"b\", ErrString(\"q\\\"\\\\\\n\\t\\r\\u{1}\\u{7f}\\0z\"))");
  // Non-ASCII text is printed as it is; a C1 control is escaped.
  EXPECT_EQ(OrvaneModelError(ErrorKind::Vtype, "\xc3\xa9\xc2\x85").debug(),
            "Vtype(ErrString(\"\xc3\xa9\\u{85}\"))");
}

// Supplies a fixed debug text so the WithCause debug output can be compared character for
// character.
class FakeCause : public PyCause {
 public:
  std::string debug_text() const override {
    return "PyErr { type: <class 'ValueError'>, value: ValueError('bad'), traceback: None }";
  }
};

// A WithCause wrapping another WithCause displays the text of the innermost plain error, and
// innermost() walks through both wrappers to reach it.
TEST(ErrorTexts, WithCauseChainsShowTheInnermostKind) {
  auto cause = std::make_shared<FakeCause>();
  // With no message available, python_exception_text gives the type name followed by the
  // str()-failed marker.
  auto inner = OrvaneModelError::with_cause(
      OrvaneModelError(ErrorKind::Computation, python_exception_text("ValueError", nullptr)),
      cause);
  auto outer = OrvaneModelError::with_cause(inner, cause);
  EXPECT_EQ(outer.display(), "error during computation: ValueError: <exception str() failed>");
  EXPECT_EQ(outer.innermost().kind(), ErrorKind::Computation);
  // The cause's debug text is placed inside PyErrW { err: ... }. When the cause is null, as in the
  // table, None is printed instead.
  EXPECT_EQ(
      inner.debug(),
      "WithCause(Computation(ErrString(\"ValueError: <exception str() failed>\")), PyErrW { "
      "err: PyErr { type: <class 'ValueError'>, value: ValueError('bad'), traceback: None } })");
}

// The record is type-erased. get<T> returns a pointer only when T is the stored type and nullptr
// otherwise, and neither display nor debug prints the record's contents.
TEST(ErrorTexts, TransformationNeverShowsItsRecord) {
  auto rec = ErasedRecord::make(std::make_shared<int>(7));
  auto e = OrvaneModelError::transformation("boom", rec);
  EXPECT_EQ(e.display(), "transformation error: boom");
  EXPECT_EQ(e.debug(),
            "Transformation { msg: ErrString(\"boom\"), record: Some(ErasedRecord(..)) }");
  ASSERT_NE(e.record()->get<int>(), nullptr);
  EXPECT_EQ(*e.record()->get<int>(), 7);
  EXPECT_EQ(e.record()->get<double>(), nullptr);
}

// Copying an error clones its inner error (a new pointer) but shares the record (the same
// pointer), so both copies print the same debug text.
TEST(ErrorValues, CopiesAreDeepForInnerAndSharedForRecord) {
  auto rec = ErasedRecord::make(std::make_shared<int>(1));
  auto e = OrvaneModelError::with_cause(OrvaneModelError::transformation("t", rec), nullptr);
  OrvaneModelError copy = e;
  ASSERT_NE(copy.inner(), nullptr);
  EXPECT_NE(copy.inner(), e.inner());
  EXPECT_EQ(copy.inner()->record(), rec);
  EXPECT_EQ(copy.debug(), e.debug());
  // Assigning over an error of another kind replaces both the kind and the payload.
  OrvaneModelError assigned(ErrorKind::DifferentEnvironments);
  assigned = copy;
  EXPECT_EQ(assigned.display(), "transformation error: t");
}

TEST(ErrorConversions, ForeignFailures) {
  // Each helper turns a failure from outside the library into a kind and a message; the errno form
  // adds the system text and "(os error N)".
  EXPECT_EQ(variant_not_found_error().display(), "decoding failed: Matching variant not found");
  EXPECT_EQ(compression_error_from_errno(ENOENT).display(),
            "compression failed: No such file or directory (os error 2)");
  EXPECT_EQ(compression_error_from_message("Unknown frame descriptor").display(),
            "compression failed: Unknown frame descriptor");
  EXPECT_EQ(random_sampling_error_from_uniform(UniformRangeFailure::EmptyRange).display(),
            "random sampling failed due to: low > high (or equal if exclusive) in uniform "
            "distribution");
  EXPECT_EQ(random_sampling_error_from_uniform(UniformRangeFailure::NonFinite).display(),
            "random sampling failed due to: Non-finite range in uniform distribution");
  std::string bad = "bad";
  EXPECT_EQ(python_exception_text("ValueError", &bad), "ValueError: bad");
}

// Fails on odd input, so quarter fails when x or x/2 is odd: 8 gives 4 and then 2, while 6 gives 3
// and fails in the second call.
Result<int> half(int x) {
  if (x % 2 != 0) return fail(ErrorKind::Computation, "odd");
  return x / 2;
}

Result<int> quarter(int x) {
  // On failure the macro returns the error from quarter at once; on success it binds the value to
  // h.
  OM_ASSIGN_OR_RETURN(int h, half(x));
  OM_ASSIGN_OR_RETURN(int q, half(h));
  return q;
}

Status check_even(int x) {
  // OM_TRY passes only the error upward and drops the value; success returns an empty Status.
  OM_TRY(half(x));
  return {};
}

TEST(ErrorValues, ResultPropagationAndMisuse) {
  EXPECT_EQ(quarter(8).value(), 2);
  EXPECT_EQ(quarter(6).error().display(), "error during computation: odd");
  EXPECT_TRUE(check_even(2).has_value());
  EXPECT_EQ(check_even(3).error().kind(), ErrorKind::Computation);
  // Reading the wrong half is a broken invariant, reported as an internal failure.
  EXPECT_THROW((void)quarter(6).value(), InternalFailure);
  EXPECT_THROW((void)quarter(8).error(), InternalFailure);
  // Calling value() on a failed Status also throws.
  EXPECT_THROW(check_even(3).value(), InternalFailure);
  // The kind-only constructor throws for WithCause, because that kind needs an inner error; make
  // above builds it through with_cause instead.
  EXPECT_THROW(OrvaneModelError(ErrorKind::WithCause), InternalFailure);
  // internal_failure must throw, so FAIL() runs only if it returns. Its what() text is the
  // context, a colon and space, then the error's debug text.
  try {
    internal_failure("renderer", OrvaneModelError(ErrorKind::VariableExists, "x"));
    FAIL();
  } catch (const InternalFailure& f) {
    EXPECT_STREQ(f.what(), "renderer: VariableExists(ErrString(\"x\"))");
  }
}

}  // namespace
}  // namespace om
