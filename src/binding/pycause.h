// The Python exception carried by a WithCause error (om::PyCause), and the wrapping of an
// exception raised by a user callable into an OrvaneModelError.
#pragma once

#include <memory>
#include <string>

#include "binding/compat.h"
#include "error/error.h"

namespace om::py {

// "PyErr { type: <class 'ValueError'>, value: ValueError('bad'), traceback: None }". Attached.
std::string exception_debug_text(PyObject* exception);

// Holds one reference to an exception object. It may be dropped on any thread: a thread that is
// not attached parks the reference until an attached thread enters the module.
class PyCauseObject final : public PyCause {
 public:
  // Takes over a new reference to an exception instance.
  explicit PyCauseObject(PyObject* exception) : exception_(exception) {}
  ~PyCauseObject() override;
  PyCauseObject(const PyCauseObject&) = delete;
  PyCauseObject& operator=(const PyCauseObject&) = delete;

  std::string debug_text() const override;
  PyObject* exception() const { return exception_; }

 private:
  PyObject* exception_;
};

// The exception object of a cause made by this layer (borrowed), or null.
PyObject* cause_object(const PyCause* cause);

// The text of an exception: "{type qualname}: {str(exc)}", "<exception str() failed>" when str()
// raises. Attached.
std::string python_exception_text_of(PyObject* exception);

// Takes the raised Python exception (attached; one must be set) and wraps it: WithCause around
// an error of `inner_kind` whose message is the exception's text.
OrvaneModelError error_from_raised_exception(ErrorKind inner_kind);

}  // namespace om::py
