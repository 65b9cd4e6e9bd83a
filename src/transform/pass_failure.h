// How the built-in passes and analyses report failures. The engine above (src/transpiler) dresses
// each one as its own error: this folder sits below it and cannot name the engine's types, so a
// failure here records which engine error it stands for and with what content.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "error/error.h"

namespace om {

class PassFailure {
 public:
  enum class Kind : uint8_t {
    // External holding the program error.
    Program,
    // External holding the pass error Transformation {name, msg}.
    PassTransformation,
    // External holding the pass error Analysis {name, msg}.
    PassAnalysis,
    // External holding the pass error External that holds the program error.
    PassProgram,
    // External holding a failure known by its text only (a decompression failure, say).
    Io,
    // MissingAnalysis {key}.
    MissingAnalysis,
    // ArtifactTypeMismatch {expected, found}.
    ArtifactTypeMismatch,
  };

  static PassFailure program(OrvaneModelError err) {
    return PassFailure(Kind::Program, std::move(err));
  }
  static PassFailure pass_program(OrvaneModelError err) {
    return PassFailure(Kind::PassProgram, std::move(err));
  }
  static PassFailure transformation(std::string name, std::string msg) {
    return PassFailure(Kind::PassTransformation, std::move(name), std::move(msg));
  }
  static PassFailure analysis(std::string name, std::string msg) {
    return PassFailure(Kind::PassAnalysis, std::move(name), std::move(msg));
  }
  static PassFailure io(std::string text) { return PassFailure(Kind::Io, std::move(text), {}); }
  static PassFailure missing_analysis(std::string key) {
    return PassFailure(Kind::MissingAnalysis, std::move(key), {});
  }
  static PassFailure artifact_type_mismatch(std::string expected, std::string found) {
    return PassFailure(Kind::ArtifactTypeMismatch, std::move(expected), std::move(found));
  }

  Kind kind() const { return kind_; }
  // Program and PassProgram: the program error (else an internal failure).
  const OrvaneModelError& error() const;
  // PassTransformation/PassAnalysis: the pass name; Io: the text; MissingAnalysis: the key;
  // ArtifactTypeMismatch: the expected tag.
  const std::string& first() const { return a_; }
  // PassTransformation/PassAnalysis: the message; ArtifactTypeMismatch: the found tag.
  const std::string& second() const { return b_; }

  // The text the engine error shows ("external: transformation 'x' errored: ...").
  std::string text() const;

 private:
  PassFailure(Kind kind, OrvaneModelError err) : kind_(kind), err_(std::move(err)) {}
  PassFailure(Kind kind, std::string a, std::string b)
      : kind_(kind), a_(std::move(a)), b_(std::move(b)) {}
  Kind kind_;
  std::optional<OrvaneModelError> err_;
  std::string a_, b_;
};

// A value or a PassFailure.
template <class T>
class [[nodiscard]] PassResult {
 public:
  PassResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}      // NOLINT: implicit
  PassResult(PassFailure f) : v_(std::in_place_index<1>, std::move(f)) {}    // NOLINT
  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }
  T& value() & { check(true); return std::get<0>(v_); }
  const T& value() const& { check(true); return std::get<0>(v_); }
  T&& value() && { check(true); return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  T& operator*() & { return value(); }
  const PassFailure& error() const& { check(false); return std::get<1>(v_); }
  PassFailure&& error() && { check(false); return std::get<1>(std::move(v_)); }

 private:
  void check(bool want_value) const {
    if (has_value() != want_value) bad_result_access(want_value);
  }
  std::variant<T, PassFailure> v_;
};

// Success without a value.
struct Done {};
using PassStatus = PassResult<Done>;

}  // namespace om

// Propagate a PassResult's failure.
#define OM_PTRY(expr)                                              \
  do {                                                             \
    auto&& om_ptry_result_ = (expr);                               \
    if (!om_ptry_result_) return std::move(om_ptry_result_).error(); \
  } while (0)

#define OM_PASSIGN_OR_RETURN(lhs, expr) \
  OM_PASSIGN_OR_RETURN_IMPL(OM_CONCAT(om_paor_, __LINE__), lhs, expr)
#define OM_PASSIGN_OR_RETURN_IMPL(tmp, lhs, expr)  \
  auto tmp = (expr);                               \
  if (!tmp) return std::move(tmp).error();         \
  lhs = std::move(tmp).value()

// A program error (om::Result) carried as External holding it.
#define OM_PTRY_PROGRAM(expr)                                                    \
  do {                                                                           \
    auto&& om_ptryp_result_ = (expr);                                            \
    if (!om_ptryp_result_)                                                       \
      return ::om::PassFailure::program(std::move(om_ptryp_result_).error());    \
  } while (0)

#define OM_PASSIGN_PROGRAM(lhs, expr) \
  OM_PASSIGN_PROGRAM_IMPL(OM_CONCAT(om_pap_, __LINE__), lhs, expr)
#define OM_PASSIGN_PROGRAM_IMPL(tmp, lhs, expr)                     \
  auto tmp = (expr);                                                \
  if (!tmp) return ::om::PassFailure::program(std::move(tmp).error()); \
  lhs = std::move(tmp).value()
