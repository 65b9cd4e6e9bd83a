// Input/output failures (compression streams, files). Python sees one as OSError with its text;
// where an operation reports the Compression error kind instead, `compression_error_from_io`
// converts it.
#pragma once

#include <string>
#include <utility>
#include <variant>

#include "error/error.h"

namespace om {

class IoError {
 public:
  // An operating-system error: "{C library description} (os error {n})".
  static IoError from_errno(int errnum);
  // A failure reported with a message of its own (the compression streams report so).
  static IoError with_message(std::string text) { return IoError(std::move(text), 0); }

  const std::string& text() const { return text_; }
  // The error number of an operating-system error, 0 otherwise.
  int os_error() const { return errnum_; }

 private:
  IoError(std::string text, int errnum) : text_(std::move(text)), errnum_(errnum) {}
  std::string text_;
  int errnum_;
};

// The Compression kind whose message is the I/O error's text.
OrvaneModelError compression_error_from_io(IoError err);

// A value or an IoError.
template <class T>
class [[nodiscard]] IoResult {
 public:
  IoResult(T value) : v_(std::move(value)) {}    // NOLINT: implicit on purpose
  IoResult(IoError err) : v_(std::move(err)) {}  // NOLINT
  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }
  T& value() & { return checked<T>(); }
  T&& value() && { return std::move(checked<T>()); }
  const IoError& error() const {
    if (has_value()) bad_result_access(false);
    return std::get<IoError>(v_);
  }

 private:
  template <class U>
  U& checked() {
    if (!std::holds_alternative<U>(v_)) bad_result_access(true);
    return std::get<U>(v_);
  }
  std::variant<T, IoError> v_;
};

}  // namespace om
