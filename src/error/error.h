// The one error type of orvane_model. Kernel operations return Result<T>; nothing but
// InternalFailure (a broken invariant) is ever thrown, and only the panic boundary catches it.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace om {

// The numbering is the identity of a kind (the exception class is chosen by it).
enum class ErrorKind : uint8_t {
  DifferentEnvironments = 0,
  VariableExists = 1,
  VariableNotExisting = 2,
  VariableNameInvalid = 3,
  ConstraintNameInvalid = 4,
  InvalidBounds = 5,
  InvalidInversion = 6,
  Compression = 7,
  Decoding = 8,
  Formatter = 9,
  UnsupportedOperation = 10,
  Internal = 11,
  Dtype = 12,
  Computation = 13,
  NoConstraintForKey = 14,
  DuplicateConstraintName = 15,
  ModelNotQuadratic = 16,
  ModelNotUnconstrained = 17,
  ModelSenseNotMinimize = 18,
  Vtype = 19,
  Translation = 20,
  IndexOutOfBounds = 21,
  Evaluation = 22,
  SampleIncorrectLength = 23,
  SampleUnexpectedVariable = 24,
  SampleIncompatibleVtype = 25,
  VariableNames = 26,
  TransformationPass = 27,
  AnalysisPass = 28,
  IfElsePass = 29,
  MetaAnalysisPass = 30,
  Transformation = 31,
  RandomSampling = 32,
  InvalidTolerance = 33,
  WithCause = 34,
  // A long operation stopped at a pending signal; the binding layer holds the exception.
  Interrupted = 35,
};
inline constexpr int kNumErrorKinds = 36;

enum class PayloadShape : uint8_t { None, Message, NameAndMessage, Transformation, WithCause };

// The kind's name as written in debug texts ("VariableExists").
std::string_view error_kind_name(ErrorKind kind);
PayloadShape error_kind_payload(ErrorKind kind);

// A Python exception carried as the cause of a WithCause error. The error model never touches
// Python itself: the binding layer implements this, including the rule for releasing the
// reference from a thread that may not be attached to the interpreter.
class PyCause {
 public:
  virtual ~PyCause() = default;
  // The binding layer's debug text of the exception (a "PyErr { type: .., value: .., traceback: ..
  // }").
  virtual std::string debug_text() const = 0;
};

// A shared, type-erased value (the transformation engine stores its partial record here). The
// error model only moves, drops and prints it; `get<T>()` hands the value back to whoever knows T.
class ErasedRecord {
 public:
  template <class T>
  static std::shared_ptr<ErasedRecord> make(std::shared_ptr<T> value) {
    auto rec = std::shared_ptr<ErasedRecord>(new ErasedRecord());
    rec->type_ = &typeid(T);
    rec->value_ = std::move(value);
    return rec;
  }
  template <class T>
  std::shared_ptr<T> get() const {
    if (type_ == nullptr || *type_ != typeid(T)) return nullptr;
    return std::static_pointer_cast<T>(value_);
  }

 private:
  ErasedRecord() = default;
  const std::type_info* type_ = nullptr;
  std::shared_ptr<void> value_;
};

class OrvaneModelError {
 public:
  // Payload-less kinds (DifferentEnvironments, ModelNotQuadratic, ...).
  explicit OrvaneModelError(ErrorKind kind);
  // Message kinds.
  OrvaneModelError(ErrorKind kind, std::string message);
  // Name-and-message kinds (VariableNameInvalid, TransformationPass, AnalysisPass,
  // MetaAnalysisPass).
  static OrvaneModelError named(ErrorKind kind, std::string name, std::string message);
  static OrvaneModelError transformation(std::string message, std::shared_ptr<ErasedRecord> record);
  static OrvaneModelError with_cause(OrvaneModelError inner, std::shared_ptr<PyCause> cause);

  OrvaneModelError(const OrvaneModelError& other);
  OrvaneModelError& operator=(const OrvaneModelError& other);
  OrvaneModelError(OrvaneModelError&&) noexcept = default;
  OrvaneModelError& operator=(OrvaneModelError&&) noexcept = default;
  ~OrvaneModelError() = default;

  ErrorKind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  const std::string& name() const { return name_; }
  const std::shared_ptr<ErasedRecord>& record() const { return record_; }
  // WithCause only; nullptr otherwise.
  const OrvaneModelError* inner() const { return inner_.get(); }
  const std::shared_ptr<PyCause>& cause() const { return cause_; }
  // The innermost ordinary error of a WithCause chain (itself for every other kind).
  const OrvaneModelError& innermost() const;

  // The kind's template filled with the payload; what a Python user reads.
  std::string display() const;
  // The compact debug text ("VariableExists(ErrString(\"x\"))"), used in internal-failure texts.
  std::string debug() const;

 private:
  ErrorKind kind_;
  std::string name_;
  std::string message_;
  std::shared_ptr<ErasedRecord> record_;
  std::unique_ptr<OrvaneModelError> inner_;
  std::shared_ptr<PyCause> cause_;
};

// The error half of a Result in flight: converts into any Result<T>.
class Failure {
 public:
  explicit Failure(OrvaneModelError err) : err_(std::move(err)) {}
  OrvaneModelError& error() & { return err_; }
  OrvaneModelError&& error() && { return std::move(err_); }

 private:
  OrvaneModelError err_;
};

[[noreturn]] void bad_result_access(bool wanted_value);

// A value or an OrvaneModelError (std::expected is C++23; this is the subset we use).
template <class T>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  Result(const T& v) : ok_(true) { new (&value_) T(v); }        // NOLINT: implicit on purpose
  Result(T&& v) : ok_(true) { new (&value_) T(std::move(v)); }  // NOLINT
  template <class U>
  requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, T> &&
           !std::is_same_v<std::remove_cvref_t<U>, Result> &&
           !std::is_same_v<std::remove_cvref_t<U>, Failure>) Result(U&& v)
      : ok_(true) {  // NOLINT
    new (&value_) T(std::forward<U>(v));
  }
  Result(Failure f) : ok_(false) {
    new (&error_) OrvaneModelError(std::move(f).error());
  }  // NOLINT
  Result(const Result& o) : ok_(o.ok_) {
    if (ok_)
      new (&value_) T(o.value_);
    else
      new (&error_) OrvaneModelError(o.error_);
  }
  Result(Result&& o) noexcept(std::is_nothrow_move_constructible_v<T>) : ok_(o.ok_) {
    if (ok_)
      new (&value_) T(std::move(o.value_));
    else
      new (&error_) OrvaneModelError(std::move(o.error_));
  }
  Result& operator=(Result o) {
    destroy();
    ok_ = o.ok_;
    if (ok_)
      new (&value_) T(std::move(o.value_));
    else
      new (&error_) OrvaneModelError(std::move(o.error_));
    return *this;
  }
  ~Result() { destroy(); }

  bool has_value() const { return ok_; }
  explicit operator bool() const { return ok_; }

  T& value() & {
    check(true);
    return value_;
  }
  const T& value() const& {
    check(true);
    return value_;
  }
  T&& value() && {
    check(true);
    return std::move(value_);
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  template <class U>
  T value_or(U&& fallback) const& {
    return ok_ ? value_ : T(std::forward<U>(fallback));
  }

  OrvaneModelError& error() & {
    check(false);
    return error_;
  }
  const OrvaneModelError& error() const& {
    check(false);
    return error_;
  }
  OrvaneModelError&& error() && {
    check(false);
    return std::move(error_);
  }

 private:
  void check(bool want_value) const {
    if (ok_ != want_value) bad_result_access(want_value);
  }
  void destroy() {
    if (ok_)
      value_.~T();
    else
      error_.~OrvaneModelError();
  }
  bool ok_;
  union {
    T value_;
    OrvaneModelError error_;
  };
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Failure f) : error_(std::make_unique<OrvaneModelError>(std::move(f).error())) {}  // NOLINT
  Result(const Result& o)
      : error_(o.error_ ? std::make_unique<OrvaneModelError>(*o.error_) : nullptr) {}
  Result(Result&&) noexcept = default;
  Result& operator=(Result o) {
    error_ = std::move(o.error_);
    return *this;
  }
  bool has_value() const { return error_ == nullptr; }
  explicit operator bool() const { return error_ == nullptr; }
  void value() const {
    if (error_) bad_result_access(true);
  }
  OrvaneModelError& error() & {
    check();
    return *error_;
  }
  const OrvaneModelError& error() const& {
    check();
    return *error_;
  }
  OrvaneModelError&& error() && {
    check();
    return std::move(*error_);
  }

 private:
  void check() const {
    if (!error_) bad_result_access(false);
  }
  std::unique_ptr<OrvaneModelError> error_;
};
using Status = Result<void>;

inline Failure fail(ErrorKind kind) { return Failure(OrvaneModelError(kind)); }
inline Failure fail(ErrorKind kind, std::string message) {
  return Failure(OrvaneModelError(kind, std::move(message)));
}
inline Failure fail(OrvaneModelError err) { return Failure(std::move(err)); }

// A broken invariant: fatal for the operation, raised in Python as PyInternalPanicError.
class InternalFailure : public std::exception {
 public:
  explicit InternalFailure(std::string text) : text_(std::move(text)) {}
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};
[[noreturn]] void internal_failure(std::string text);
// For results that an operation treats as impossible: the error's debug text becomes the failure.
[[noreturn]] void internal_failure(std::string_view context, const OrvaneModelError& err);

// A text in double quotes with quotes, backslashes and control characters escaped, as every
// debug form prints texts.
void append_debug_text(std::string& out, std::string_view text);

// Conversions of foreign failures.
OrvaneModelError variant_not_found_error();
// errno-style failure: "{strerror} (os error {n})".
OrvaneModelError compression_error_from_errno(int errnum);
OrvaneModelError compression_error_from_message(std::string message);
// Why a uniform distribution could not be set up (random construction of solutions).
enum class UniformRangeFailure : uint8_t { EmptyRange, NonFinite };
OrvaneModelError random_sampling_error_from_uniform(UniformRangeFailure failure);
// Text of a Python exception given its qualified type name and str() (null when str() raised).
std::string python_exception_text(std::string_view qualname, const std::string* str_or_null);

}  // namespace om

#define OM_CONCAT_INNER(a, b) a##b
#define OM_CONCAT(a, b) OM_CONCAT_INNER(a, b)

// Propagate the error of a Result/Status expression; the value is discarded.
#define OM_TRY(expr)                                                              \
  do {                                                                            \
    auto&& om_try_result_ = (expr);                                               \
    if (!om_try_result_) return ::om::Failure(std::move(om_try_result_).error()); \
  } while (0)

// `OM_ASSIGN_OR_RETURN(auto x, expr);` binds the value or propagates the error.
#define OM_ASSIGN_OR_RETURN(lhs, expr) \
  OM_ASSIGN_OR_RETURN_IMPL(OM_CONCAT(om_aor_, __LINE__), lhs, expr)
#define OM_ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr)          \
  auto tmp = (expr);                                      \
  if (!tmp) return ::om::Failure(std::move(tmp).error()); \
  lhs = std::move(tmp).value()
