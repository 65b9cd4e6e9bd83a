/*
 * Turns C++ exceptions into Python exceptions at the module's two boundaries. describe rethrows
 * the captured exception and sorts it into out-of-memory, a std::exception carrying text, or any
 * other throw. Out-of-memory becomes MemoryError with no report. The rest are written to stderr
 * and raised either as PyInternalPanicError or as the once-made PanicException class.
 * fatal_ffi_failure ends the process when even raising fails.
 */
#include "binding/panic.h"

#include <cstdio>
#include <cstdlib>

#include "binding/py_exceptions.h"
#include "binding/result.h"
#include "error/error.h"

namespace om::py {

namespace {

OnceObject g_panic_exception;

struct FailureText {
  enum Kind { Text, OutOfMemory, Unknown } kind;
  std::string text;
};

// Rethrowing is the only way to inspect an exception_ptr. bad_alloc is caught first because it
// also derives from std::exception.
FailureText describe(std::exception_ptr failure) {
  try {
    std::rethrow_exception(std::move(failure));
  } catch (const std::bad_alloc&) {
    return {FailureText::OutOfMemory, {}};
  } catch (const std::exception& e) {
    const char* what = e.what();
    // A null what() falls back to the default text, and so does any throw that is not a
    // std::exception.
    return {FailureText::Text, what != nullptr ? what : kDefaultFailureText};
  } catch (...) {
    return {FailureText::Unknown, kDefaultFailureText};
  }
}

void report(const std::string& text) {
  std::fprintf(stderr, "orvane_model: internal failure: %s\n", text.c_str());
  std::fflush(stderr);
}

}  // namespace

void fatal_ffi_failure() noexcept {
  std::fputs("uncaught panic at ffi boundary\n", stderr);
  std::fflush(stderr);
  std::abort();
}

PyObject* panic_exception_class() {
  PyObject* cls = g_panic_exception.get_or_init([]() -> PyObject* {
    return PyErr_NewExceptionWithDoc(
        "orvane_model.PanicException",
        "A native failure outside the module's own boundary; derives from BaseException so that "
        "ordinary handlers do not swallow it.",
        PyExc_BaseException, nullptr);
  });
  // A null class means creation failed. When this runs from raise_entry_panic, the internal
  // failure thrown here lands in its catch-all and ends the process.
  if (cls == nullptr) internal_failure("the panic exception class could not be made");
  return cls;
}

void raise_internal_panic(std::exception_ptr failure) {
  FailureText f = describe(std::move(failure));
  if (f.kind == FailureText::OutOfMemory) {
    PyErr_NoMemory();
    return;
  }
  report(f.text);
  std::string message = "internal panic: ";
  message += f.text;
  std::move(PyErrValue::deferred(&py_internal_panic_error_type, std::move(message))).restore();
}

void raise_entry_panic(std::exception_ptr failure) noexcept {
  try {
    FailureText f = describe(std::move(failure));
    if (f.kind == FailureText::OutOfMemory) {
      PyErr_NoMemory();
      return;
    }
    report(f.text);
    PyObject* cls = panic_exception_class();
    PyRef text = py_text(f.text);
    // Without the text object no exception can be raised, so the process ends.
    if (!text) fatal_ffi_failure();
    PyErr_SetObject(cls, text.get());
  } catch (...) {
    fatal_ffi_failure();
  }
}

}  // namespace om::py
