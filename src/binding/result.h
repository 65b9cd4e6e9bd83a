// Kernel values and results as Python returns: `to_py` makes the object of a plain value, and
// `return_result` turns a `Result<T>` or `Status` into that object or the error's exception in
// one call:
//
//   return return_result(expression_degree_checked(e));              // Result<size_t> -> int
//   return return_result(std::move(r), &new_py_expression);          // with a converter
//   return return_result(status, [&] { return PyRef::borrow(self); });  // Status -> object
#pragma once

#include <string_view>
#include <type_traits>
#include <utility>

#include "binding/py_exceptions.h"
#include "binding/pyref.h"
#include "error/error.h"

namespace om::py {

// A new str holding `text` (UTF-8); empty with the exception set on failure.
inline PyRef py_text(std::string_view text) {
  const auto size = static_cast<Py_ssize_t>(text.size());
  return PyRef::steal(PyUnicode_FromStringAndSize(text.data(), size));
}

inline PyRef to_py(PyRef obj) { return obj; }
inline PyRef to_py(bool v) { return PyRef::borrow(v ? Py_True : Py_False); }
inline PyRef to_py(double v) { return PyRef::steal(PyFloat_FromDouble(v)); }
inline PyRef to_py(std::string_view text) { return py_text(text); }
template <class I>
requires(std::is_integral_v<I> && !std::is_same_v<I, bool>) PyRef to_py(I v) {
  if constexpr (std::is_signed_v<I>) {
    return PyRef::steal(PyLong_FromLongLong(static_cast<long long>(v)));
  } else {
    return PyRef::steal(PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(v)));
  }
}

// The value through `to_py`, or the error raised through its class.
template <class T>
PyRef return_result(Result<T> r) {
  if (!r) return raise(std::move(r).error());
  return to_py(std::move(r).value());
}
// The value through `convert(T)`, or the error raised.
template <class T, class Convert>
requires(!std::is_void_v<T>) PyRef return_result(Result<T> r, Convert&& convert) {
  if (!r) return raise(std::move(r).error());
  return std::forward<Convert>(convert)(std::move(r).value());
}
// `on_success()` after a successful status, or the error raised.
template <class OnSuccess>
PyRef return_result(Status st, OnSuccess&& on_success) {
  if (!st) return raise(std::move(st).error());
  return std::forward<OnSuccess>(on_success)();
}
// For bool-returning bodies (setters, converters): true, or false with the error raised.
inline bool check_result(Status st) {
  if (st) return true;
  raise(std::move(st).error());
  return false;
}

}  // namespace om::py
