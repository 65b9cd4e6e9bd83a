/*
 * Builds the transpiler's two error types and renders each in two forms: text() for messages, and
 * debug() as a struct-like form with every string quoted by append_debug_text. Each kind keeps its
 * values in two string slots whose meaning is set by its factory, so each factory and both
 * switches must agree on the order. An External error holds a shared BoxedError wrapping a program
 * error, a pass error or plain text. The closing functions convert between TranspilerError,
 * OrvaneModelError and run failures.
 */
#include "transpiler/errors.h"

#include <memory>
#include <string>
#include <utility>

namespace om {

namespace {

// Boxes a program error so that an External error can both print it and hand the typed error back
// through program_error().
class BoxedProgramError final : public BoxedError {
 public:
  explicit BoxedProgramError(OrvaneModelError err) : err_(std::move(err)) {}
  std::string text() const override { return err_.display(); }
  std::string debug() const override { return err_.debug(); }
  const OrvaneModelError* program_error() const override { return &err_; }

 private:
  OrvaneModelError err_;
};

// The same for a pass error, reachable through pass_error(); this is how a PassError travels
// inside a TranspilerError.
class BoxedPassError final : public BoxedError {
 public:
  explicit BoxedPassError(PassError err) : err_(std::move(err)) {}
  std::string text() const override { return err_.text(); }
  std::string debug() const override { return err_.debug(); }
  const PassError* pass_error() const override { return &err_; }

 private:
  PassError err_;
};

// Plain text with no typed error behind it; debug() quotes the text in the same way quoted() does.
class BoxedText final : public BoxedError {
 public:
  explicit BoxedText(std::string text) : text_(std::move(text)) {}
  std::string text() const override { return text_; }
  std::string debug() const override {
    std::string out;
    append_debug_text(out, text_);
    return out;
  }

 private:
  std::string text_;
};

// Quotes a string for debug(); every string field of every debug form goes through it.
std::string quoted(std::string_view s) {
  std::string out;
  append_debug_text(out, s);
  return out;
}

}  // namespace

TranspilerError TranspilerError::missing_analysis(std::string key) {
  return TranspilerError(Kind::MissingAnalysis, std::move(key), {});
}
// The type name goes in the first slot and the key in the second, and text() and debug() read them
// in that order; artifact_type_mismatch keeps expected first and found second in the same way.
TranspilerError TranspilerError::mismatched_analysis_type(std::string type_name, std::string key) {
  return TranspilerError(Kind::MismatchedAnalysisType, std::move(type_name), std::move(key));
}
TranspilerError TranspilerError::unsatisfied_requirement(std::string pass_name, std::string key) {
  return TranspilerError(Kind::UnsatisfiedRequirement, std::move(pass_name), std::move(key));
}
TranspilerError TranspilerError::unregistered_backward(std::string pass_id) {
  return TranspilerError(Kind::UnregisteredBackward, std::move(pass_id), {});
}
TranspilerError TranspilerError::artifact_type_mismatch(std::string expected, std::string found) {
  return TranspilerError(Kind::ArtifactTypeMismatch, std::move(expected), std::move(found));
}
// key_ is kept apart from the two slots because it can be absent: text() then adds "for '<key>'",
// and debug() writes Some(...) or None.
TranspilerError TranspilerError::query_failed(std::string message, std::optional<std::string> key) {
  TranspilerError e(Kind::QueryFailed, std::move(message), {});
  e.key_ = std::move(key);
  return e;
}
// A null box is refused here, so text() and debug() can dereference boxed_ without a check; the
// overloads below always pass a freshly made box.
TranspilerError TranspilerError::external(std::shared_ptr<const BoxedError> boxed) {
  if (boxed == nullptr) internal_failure("external transpiler error without an error");
  TranspilerError e(Kind::External, {}, {});
  e.boxed_ = std::move(boxed);
  return e;
}
TranspilerError TranspilerError::external(OrvaneModelError err) {
  return external(std::make_shared<const BoxedProgramError>(std::move(err)));
}
TranspilerError TranspilerError::external(PassError err) {
  return external(std::make_shared<const BoxedPassError>(std::move(err)));
}
// For example, external_text("bad") prints as "external: bad".
TranspilerError TranspilerError::external_text(std::string text) {
  return external(std::make_shared<const BoxedText>(std::move(text)));
}

std::string TranspilerError::text() const {
  switch (kind_) {
    case Kind::MissingAnalysis:
      return "missing analysis pass '" + a_ + "'";
    case Kind::MismatchedAnalysisType:
      return "mismatched analysis pass type '" + a_ + "' for key '" + b_ + "'";
    case Kind::UnsatisfiedRequirement:
      return "pass '" + a_ + "' requires '" + b_ + "' to be satisfied first";
    case Kind::UnregisteredBackward:
      return "unregistered pass for backwards '" + a_ + "'";
    case Kind::ArtifactTypeMismatch:
      return "artifact type mismatch: expected '" + a_ + "', found '" + b_ + "'";
    case Kind::QueryFailed:
      if (key_) return "query failed: " + a_ + " for '" + *key_ + "'";
      return "query failed: " + a_;
    case Kind::External:
      return "external: " + boxed_->text();
  }
  // Reached only when kind_ holds a value outside the enumeration, since every case above returns.
  internal_failure("unknown transpiler error kind");
}

std::string TranspilerError::debug() const {
  switch (kind_) {
    case Kind::MissingAnalysis:
      return "MissingAnalysis(" + quoted(a_) + ")";
    case Kind::MismatchedAnalysisType:
      return "MismatchedAnalysisType(" + quoted(a_) + ", " + quoted(b_) + ")";
    case Kind::UnsatisfiedRequirement:
      return "UnsatisfiedRequirement(" + quoted(a_) + ", " + quoted(b_) + ")";
    case Kind::UnregisteredBackward:
      return "UnregisteredBackward(" + quoted(a_) + ")";
    case Kind::ArtifactTypeMismatch:
      return "ArtifactTypeMismatch { expected: " + quoted(a_) + ", found: " + quoted(b_) + " }";
    case Kind::QueryFailed:
      return "QueryFailed { msg: " + quoted(a_) +
             ", key: " + (key_ ? "Some(" + quoted(*key_) + ")" : std::string("None")) + " }";
    case Kind::External:
      return "External(" + boxed_->debug() + ")";
  }
  internal_failure("unknown transpiler error kind");
}

// Analysis and transformation errors carry the pass name and the message. For example,
// analysis("a", "m") prints as "analysis 'a' errored: m".
PassError PassError::analysis(std::string name, std::string msg) {
  PassError e;
  e.kind_ = Kind::Analysis;
  e.name_ = std::move(name);
  e.msg_ = std::move(msg);
  return e;
}
PassError PassError::transformation(std::string name, std::string msg) {
  PassError e;
  e.kind_ = Kind::Transformation;
  e.name_ = std::move(name);
  e.msg_ = std::move(msg);
  return e;
}
// As with TranspilerError, a null box is refused, so the External cases can dereference boxed_.
PassError PassError::external(std::shared_ptr<const BoxedError> boxed) {
  if (boxed == nullptr) internal_failure("external pass error without an error");
  PassError e;
  e.kind_ = Kind::External;
  e.boxed_ = std::move(boxed);
  return e;
}
PassError PassError::external(OrvaneModelError err) {
  return external(std::make_shared<const BoxedProgramError>(std::move(err)));
}

std::string PassError::text() const {
  switch (kind_) {
    case Kind::Analysis:
      return "analysis '" + name_ + "' errored: " + msg_;
    case Kind::Transformation:
      return "transformation '" + name_ + "' errored: " + msg_;
    case Kind::External:
      return "external: " + boxed_->text();
  }
  internal_failure("unknown pass error kind");
}

std::string PassError::debug() const {
  switch (kind_) {
    case Kind::Analysis:
      return "Analysis { name: " + quoted(name_) + ", msg: " + quoted(msg_) + " }";
    case Kind::Transformation:
      return "Transformation { name: " + quoted(name_) + ", msg: " + quoted(msg_) + " }";
    case Kind::External:
      return "External(" + boxed_->debug() + ")";
  }
  internal_failure("unknown pass error kind");
}

TranspilerError transpiler_error_from_error(OrvaneModelError err) {
  return TranspilerError::external(std::move(err));
}

// Only the text survives: the kind and any boxed error are flattened into the message, and no
// record is attached.
OrvaneModelError error_from_transpiler_error(const TranspilerError& err) {
  return OrvaneModelError::transformation(err.text(), nullptr);
}

// When the failure carries a record, it is moved into a shared TransformationRecord and erased so
// that it travels with the error. Without one, the error holds a null record.
OrvaneModelError error_from_run_failure(RunFailure failure) {
  std::shared_ptr<ErasedRecord> record;
  if (failure.record) {
    record = ErasedRecord::make(std::make_shared<TransformationRecord>(std::move(*failure.record)));
  }
  return OrvaneModelError::transformation(failure.error.text(), std::move(record));
}

}  // namespace om
