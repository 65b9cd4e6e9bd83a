// A value or an error of any type: the engine reports with its own error type, so om::Result
// (fixed to OrvaneModelError) does not serve. The subset of std::expected we use.
#pragma once

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "error/error.h"

namespace om {

// Carries an error into an Expected of any value type; tfail and the macros build one, so a plain
// return converts through Expected's implicit constructor.
template <class E>
class Unexpected {
 public:
  explicit Unexpected(E e) : e_(std::move(e)) {}
  E& error() & { return e_; }
  // The rvalue overload moves the error out, and Expected's constructor takes it that way.
  E&& error() && { return std::move(e_); }

 private:
  E e_;
};

// Holds exactly one of a value (variant index 0) or an error (index 1); reading the wrong side
// calls bad_result_access before std::get is reached.
template <class T, class E>
class [[nodiscard]] Expected {
 public:
  // Implicit so that a function returning Expected can simply return a T.
  Expected(const T& v) : v_(std::in_place_index<0>, v) {}        // NOLINT: implicit on purpose
  Expected(T&& v) : v_(std::in_place_index<0>, std::move(v)) {}  // NOLINT
  Expected(Unexpected<E> u) : v_(std::in_place_index<1>, std::move(u).error()) {}  // NOLINT

  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }
  T& value() & {
    check(true);
    return std::get<0>(v_);
  }
  const T& value() const& {
    check(true);
    return std::get<0>(v_);
  }
  // Moves the value out of the variant, leaving the Expected holding a moved-from T.
  T&& value() && {
    check(true);
    return std::get<0>(std::move(v_));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  E& error() & {
    check(false);
    return std::get<1>(v_);
  }
  const E& error() const& {
    check(false);
    return std::get<1>(v_);
  }
  E&& error() && {
    check(false);
    return std::get<1>(std::move(v_));
  }

 private:
  void check(bool want_value) const {
    if (has_value() != want_value) bad_result_access(want_value);
  }
  std::variant<T, E> v_;
};

// The void form stores only an optional error; empty means success, so a default-constructed
// Expected<void, E> is a success.
template <class E>
class [[nodiscard]] Expected<void, E> {
 public:
  Expected() = default;
  Expected(Unexpected<E> u) : e_(std::move(u).error()) {}  // NOLINT
  bool has_value() const { return !e_.has_value(); }
  explicit operator bool() const { return has_value(); }
  void value() const {
    if (e_) bad_result_access(true);
  }
  E& error() & {
    check();
    return *e_;
  }
  const E& error() const& {
    check();
    return *e_;
  }
  E&& error() && {
    check();
    return std::move(*e_);
  }

 private:
  void check() const {
    if (!e_) bad_result_access(false);
  }
  std::optional<E> e_;
};

}  // namespace om

// Propagates the error of an Expected expression (any error type convertible to the caller's).
#define OM_ETRY(expr)                                                                  \
  do {                                                                                 \
    auto&& om_etry_result_ = (expr);                                                   \
    if (!om_etry_result_) return ::om::Unexpected(std::move(om_etry_result_).error()); \
  } while (0)

// The temporary is named after __LINE__, so two uses on one line would clash. The macro expands to
// several statements with no do-while wrapper, so it needs braces as the body of an if or a loop.
// lhs may be a declaration such as auto x.
#define OM_EASSIGN_OR_RETURN(lhs, expr) \
  OM_EASSIGN_OR_RETURN_IMPL(OM_CONCAT(om_eaor_, __LINE__), lhs, expr)
#define OM_EASSIGN_OR_RETURN_IMPL(tmp, lhs, expr)            \
  auto tmp = (expr);                                         \
  if (!tmp) return ::om::Unexpected(std::move(tmp).error()); \
  lhs = std::move(tmp).value()
