// The panic boundary. No C++ exception may cross into CPython, so every interpreter entry of the
// module runs inside `entry` (or `dealloc_entry`), and the module's own work inside `panic_guard`:
//
//   panic_guard: om::InternalFailure and other C++ exceptions -> PyInternalPanicError
//                "internal panic: {text}" (a report goes to stderr); std::bad_alloc -> MemoryError.
//   entry:       whatever escapes (a failure outside panic_guard) -> the binding layer's
//                PanicException (a BaseException) with the failure's text; bad_alloc ->
//                MemoryError; if even that cannot be raised the process ends.
//   dealloc_entry: cannot report; any escaping exception ends the process.
#pragma once

#include <exception>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

#include "binding/once.h"
#include "binding/pyref.h"
#include "core/cell.h"

namespace om::py {

// The text used when a failure carries no text of its own.
inline constexpr const char* kDefaultFailureText = "a native failure occurred without a message";

// The failure value of an entry returning R: null for pointers and PyRef, -1 for integers.
template <class R>
R failure_value() {
  if constexpr (std::is_pointer_v<R>) {
    return nullptr;
  } else if constexpr (std::is_same_v<R, PyRef>) {
    return PyRef();
  } else {
    static_assert(std::is_integral_v<R>, "unsupported entry result");
    return static_cast<R>(-1);
  }
}

// Ends the process with "uncaught panic at ffi boundary" on stderr.
[[noreturn]] void fatal_ffi_failure() noexcept;

// Raise helpers of the two boundaries; they translate the exception in flight.
void raise_internal_panic(std::exception_ptr failure);
void raise_entry_panic(std::exception_ptr failure) noexcept;

// The binding layer's panic exception class (a BaseException subclass), made once.
PyObject* panic_exception_class();

template <class F>
auto panic_guard(F&& work) -> decltype(work()) {
  using R = decltype(work());
  try {
    return std::forward<F>(work)();
  } catch (...) {
    raise_internal_panic(std::current_exception());
    return failure_value<R>();
  }
}

template <class F>
auto entry(F&& body) noexcept -> decltype(body()) {
  using R = decltype(body());
  try {
    // Python code called this entry: it must not have run under one of our cell locks.
    lock_checks::require_none_held("a call into the module");
    drain_pending_releases();
    return std::forward<F>(body)();
  } catch (...) {
    raise_entry_panic(std::current_exception());
    return failure_value<R>();
  }
}

template <class F>
void dealloc_entry(F&& body) noexcept {
  try {
    lock_checks::require_none_held("a deallocation");
    drain_pending_releases();
    std::forward<F>(body)();
  } catch (...) {
    fatal_ffi_failure();
  }
}

// Runs `work` inside panic_guard when Guarded is true, plainly otherwise (the operations that
// copy a stored value, the enumeration slots and their like).
template <bool Guarded, class F>
auto maybe_guard(F&& work) -> decltype(work()) {
  if constexpr (Guarded) {
    return panic_guard(std::forward<F>(work));
  } else {
    return std::forward<F>(work)();
  }
}

}  // namespace om::py
