// PyErrValue: a Python exception as a value. Most are deferred (a class accessor and an owned
// message) and touch no Python object until raised, so converting an error that is then dropped
// costs one string and needs no interpreter. Some are created (an exception object).
#pragma once

#include <string>
#include <utility>

#include "binding/pyref.h"

namespace om::py {

// Returns the class (borrowed, valid for the process); runs attached; may fail by throwing
// om::InternalFailure, never by returning null.
using ClassAccessor = PyObject* (*)();

class PyErrValue {
 public:
  // `cls(message)` when raised.
  static PyErrValue deferred(ClassAccessor cls, std::string message) {
    PyErrValue e;
    e.cls_ = cls;
    e.message_ = std::move(message);
    return e;
  }
  // An exception object that exists already (a new reference is taken over).
  static PyErrValue created(PyRef exception) {
    PyErrValue e;
    e.exception_ = std::move(exception);
    return e;
  }
  // Takes the exception currently raised (SystemError when none is).
  static PyErrValue fetch();

  bool is_created() const { return static_cast<bool>(exception_); }
  ClassAccessor deferred_class() const { return cls_; }
  const std::string& deferred_message() const { return message_; }

  // Raises the exception; the value is consumed. Always returns null, for `return raise(...)`.
  PyObject* restore() &&;
  // The exception object, created now if deferred. Attached only.
  PyRef into_object() &&;

 private:
  PyErrValue() = default;
  ClassAccessor cls_ = nullptr;
  std::string message_;
  PyRef exception_;
};

// Binding bodies fail with an empty PyRef and the exception set; these set it.
inline PyRef raise(PyErrValue err) {
  std::move(err).restore();
  return PyRef();
}
PyRef raise_type_error(const char* text);
PyRef raise_value_error(const char* text);

}  // namespace om::py
