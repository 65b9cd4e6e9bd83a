// The engine's errors. A TranspilerError is what every engine operation and pass reports; a pass
// describes its own failure with a PassError or a program error, carried boxed inside External.
// Texts nest: each wrapper fills its template with the text of what it wraps.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.h"
#include "serializer/record_message.h"
#include "transpiler/expected.h"

namespace om {

class PassError;

// Any error value that has a text, boxed inside External. Copies share the box.
class BoxedError {
 public:
  virtual ~BoxedError() = default;
  virtual std::string text() const = 0;
  virtual std::string debug() const = 0;
  // The boxed value, when it is of that type (else nullptr).
  virtual const OrvaneModelError* program_error() const { return nullptr; }
  virtual const PassError* pass_error() const { return nullptr; }
};

class TranspilerError {
 public:
  enum class Kind : uint8_t {
    MissingAnalysis = 0,
    MismatchedAnalysisType = 1,
    UnsatisfiedRequirement = 2,
    UnregisteredBackward = 3,
    ArtifactTypeMismatch = 4,
    QueryFailed = 5,
    External = 6,
  };

  static TranspilerError missing_analysis(std::string key);
  static TranspilerError mismatched_analysis_type(std::string type_name, std::string key);
  static TranspilerError unsatisfied_requirement(std::string pass_name, std::string key);
  static TranspilerError unregistered_backward(std::string pass_id);
  static TranspilerError artifact_type_mismatch(std::string expected, std::string found);
  static TranspilerError query_failed(std::string message, std::optional<std::string> key);
  static TranspilerError external(std::shared_ptr<const BoxedError> boxed);
  // External holding a program error / a pass error / an error known only by its text (an I/O
  // failure of the decompressor, say).
  static TranspilerError external(OrvaneModelError err);
  static TranspilerError external(PassError err);
  static TranspilerError external_text(std::string text);

  Kind kind() const { return kind_; }
  // MissingAnalysis: key. MismatchedAnalysisType: type name, key. UnsatisfiedRequirement: pass
  // name, key. UnregisteredBackward: pass id. ArtifactTypeMismatch: expected, found.
  // QueryFailed: message, key (optional).
  const std::string& first() const { return a_; }
  const std::string& second() const { return b_; }
  const std::optional<std::string>& query_key() const { return key_; }
  // External only (nullptr otherwise).
  const BoxedError* boxed() const { return boxed_.get(); }

  std::string text() const;
  std::string debug() const;

 private:
  TranspilerError(Kind kind, std::string a, std::string b)
      : kind_(kind), a_(std::move(a)), b_(std::move(b)) {}
  Kind kind_;
  std::string a_, b_;
  std::optional<std::string> key_;
  std::shared_ptr<const BoxedError> boxed_;
};

// How a pass describes its own failure.
class PassError {
 public:
  enum class Kind : uint8_t { Analysis = 0, Transformation = 1, External = 2 };
  static PassError analysis(std::string name, std::string msg);
  static PassError transformation(std::string name, std::string msg);
  static PassError external(std::shared_ptr<const BoxedError> boxed);
  static PassError external(OrvaneModelError err);

  Kind kind() const { return kind_; }
  const std::string& name() const { return name_; }
  const std::string& msg() const { return msg_; }
  const BoxedError* boxed() const { return boxed_.get(); }

  // "analysis '{}' errored: {}", "transformation '{}' errored: {}", "external: {}".
  std::string text() const;
  std::string debug() const;

 private:
  Kind kind_ = Kind::Transformation;
  std::string name_, msg_;
  std::shared_ptr<const BoxedError> boxed_;
};

template <class T>
using TResult = Expected<T, TranspilerError>;
using TStatus = Expected<void, TranspilerError>;

inline Unexpected<TranspilerError> tfail(TranspilerError err) {
  return Unexpected<TranspilerError>(std::move(err));
}

// The failure of a run: the first error and, from run_steps, the record of what completed.
struct RunFailure {
  TranspilerError error;
  std::optional<TransformationRecord> record;  // absent from the requirement check
};

// External holding the program error.
TranspilerError transpiler_error_from_error(OrvaneModelError err);
// Program error Transformation {message = the error's text, no record}.
OrvaneModelError error_from_transpiler_error(const TranspilerError& err);
// Program error Transformation {message = the text of its error, record = its record, erased}.
OrvaneModelError error_from_run_failure(RunFailure failure);

}  // namespace om
