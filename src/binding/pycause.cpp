/*
 * Turns Python exception objects into text and carries them inside OrvaneModelError values.
 * error_from_raised_exception takes the raised exception, wraps it in a PyCauseObject and builds a
 * WithCause error whose inner message comes from python_exception_text_of. into_py_err later gets
 * the object back through cause_object.
 */
#include "binding/pycause.h"

#include "binding/once.h"
#include "binding/pyref.h"

namespace om::py {

namespace {

// repr() as UTF-8, or a marker when repr() itself fails (the failure is swallowed).
std::string repr_text(PyObject* obj) {
  PyRef repr = PyRef::steal(PyObject_Repr(obj));
  if (repr) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(repr.get(), &size);
    if (data != nullptr) return std::string(data, static_cast<size_t>(size));
  }
  // A failure of either repr() or the UTF-8 conversion is cleared, so this helper never leaves an
  // exception set.
  PyErr_Clear();
  return "<unprintable object>";
}

}  // namespace

std::string exception_debug_text(PyObject* exception) {
  // A pending exception must survive the repr calls below.
  PyObject* pending = PyErr_GetRaisedException();
  std::string text = "PyErr { type: ";
  text += repr_text(reinterpret_cast<PyObject*>(Py_TYPE(exception)));
  text += ", value: ";
  text += repr_text(exception);
  text += ", traceback: ";
  PyRef tb = PyRef::steal(PyException_GetTraceback(exception));
  text += tb ? repr_text(tb.get()) : std::string("None");
  text += " }";
  // Puts back the exception taken at the start, or clears the indicator when none was pending.
  PyErr_SetRaisedException(pending);
  return text;
}

PyCauseObject::~PyCauseObject() { release_ref(exception_); }

std::string PyCauseObject::debug_text() const {
  // Without an attached thread no repr may run, so a placeholder of the same shape is returned.
  if (!om_thread_attached()) return "PyErr { type: .., value: .., traceback: .. }";
  return exception_debug_text(exception_);
}

PyObject* cause_object(const PyCause* cause) {
  // Only causes made by this layer carry a Python object; any other PyCause gives null.
  const auto* own = dynamic_cast<const PyCauseObject*>(cause);
  return own == nullptr ? nullptr : own->exception();
}

std::string python_exception_text_of(PyObject* exception) {
  PyObject* pending = PyErr_GetRaisedException();
  std::string qualname;
  PyRef name = PyRef::steal(PyType_GetQualName(Py_TYPE(exception)));
  if (name) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(name.get(), &size);
    if (data != nullptr) qualname.assign(data, static_cast<size_t>(size));
  }
  // A failed or empty qualname falls back to the type's tp_name.
  if (!name || qualname.empty()) {
    PyErr_Clear();
    qualname = Py_TYPE(exception)->tp_name;
  }
  std::string text;
  PyRef str = PyRef::steal(PyObject_Str(exception));
  const char* data = nullptr;
  Py_ssize_t size = 0;
  if (str) data = PyUnicode_AsUTF8AndSize(str.get(), &size);
  if (data != nullptr) {
    std::string s(data, static_cast<size_t>(size));
    text = python_exception_text(qualname, &s);
  } else {
    PyErr_Clear();
    text = python_exception_text(qualname, nullptr);
  }
  PyErr_SetRaisedException(pending);
  return text;
}

OrvaneModelError error_from_raised_exception(ErrorKind inner_kind) {
  PyObject* exc = PyErr_GetRaisedException();
  if (exc == nullptr) {
    // With nothing raised, a SystemError is set and taken, so the error always carries an
    // exception object.
    PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
    exc = PyErr_GetRaisedException();
  }
  auto cause = std::make_shared<PyCauseObject>(exc);
  std::string text = python_exception_text_of(exc);
  return OrvaneModelError::with_cause(OrvaneModelError(inner_kind, std::move(text)),
                                      std::move(cause));
}

}  // namespace om::py
