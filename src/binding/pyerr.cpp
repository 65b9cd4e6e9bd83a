/*
 * Moves Python exceptions between the interpreter's raised state and PyErrValue values: fetch
 * takes the raised one, restore raises a created or deferred one, and into_object builds the
 * object, raising and re-fetching a deferred one.
 */
#include "binding/pyerr.h"

#include "binding/result.h"
#include "error/error.h"

namespace om::py {

PyErrValue PyErrValue::fetch() {
  PyObject* exc = PyErr_GetRaisedException();
  if (exc == nullptr) {
    // With nothing raised, a SystemError is made, so fetch never wraps a null exception.
    PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
    exc = PyErr_GetRaisedException();
  }
  return created(PyRef::steal(exc));
}

PyObject* PyErrValue::restore() && {
  if (exception_) {
    PyErr_SetRaisedException(exception_.release());
    return nullptr;
  }
  if (cls_ == nullptr) internal_failure("a deferred exception without a class was raised");
  PyObject* cls = cls_();
  PyRef text = py_text(message_);
  if (!text) {
    PyErr_Clear();
    internal_failure("the message of an exception could not be made");
  }
  std::string().swap(message_);
  PyErr_SetObject(cls, text.get());
  return nullptr;
}

PyRef PyErrValue::into_object() && {
  if (exception_) return std::move(exception_);
  std::move(*this).restore();
  // A deferred value is raised and taken straight back, so Python builds the exception object from
  // its class and message.
  return PyRef::steal(PyErr_GetRaisedException());
}

PyRef raise_type_error(const char* text) {
  PyErr_SetString(PyExc_TypeError, text);
  return PyRef();
}

PyRef raise_value_error(const char* text) {
  PyErr_SetString(PyExc_ValueError, text);
  return PyRef();
}

}  // namespace om::py
