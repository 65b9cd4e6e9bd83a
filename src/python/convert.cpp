/*
 * Implements the environment and variable extractors on top of the generic readers in the header,
 * plus two raisers. Each extractor copies the handle out of the held object inside a lambda.
 * `resolve_environment_arg` falls back to the thread's active environment, and `raise_io_error`
 * maps serializer input/output failures to OSError.
 */
#include "python/convert.h"

#include "binding/py_exceptions.h"
#include "python/environment.h"
#include "python/variable.h"

namespace om::py {

bool raise_expected(const char* text) {
  PyErr_SetString(PyExc_TypeError, text);
  return false;
}

bool is_py_environment(PyObject* obj) { return is_instance_of(obj, py_environment_class()); }
bool is_py_variable(PyObject* obj) { return is_instance_of(obj, py_variable_class()); }

std::optional<EnvHandle> try_extract_environment(PyObject* obj) {
  std::optional<EnvHandle> out;
  // The lambda runs only when the read succeeds, so `out` stays empty on any failure.
  read_instance_or_attr(obj, py_environment_class(), "_env",
                        [&](PyEnvironmentObject& e) { out = e.value; });
  return out;
}

bool extract_environment(PyObject* obj, EnvHandle& out) {
  return extract_held(obj, py_environment_class(), "_env", kExpectedEnvironmentText,
                      [&](PyEnvironmentObject& e) { out = e.value; });
}

bool extract_environment_arg(PyObject* obj, const char* param, EnvHandle& out) {
  return extract_held_arg(obj, py_environment_class(), "_env", kExpectedEnvironmentText, param,
                          [&](PyEnvironmentObject& e) { out = e.value; });
}

std::optional<VarRef> try_extract_variable(PyObject* obj) {
  std::optional<VarRef> out;
  read_instance_or_attr(obj, py_variable_class(), "_v",
                        [&](PyVariableObject& v) { out = v.value; });
  return out;
}

bool extract_variable(PyObject* obj, VarRef& out) {
  return extract_held(obj, py_variable_class(), "_v", kExpectedVariableText,
                      [&](PyVariableObject& v) { out = v.value; });
}

bool extract_variable_arg(PyObject* obj, const char* param, VarRef& out) {
  return extract_held_arg(obj, py_variable_class(), "_v", kExpectedVariableText, param,
                          [&](PyVariableObject& v) { out = v.value; });
}

bool resolve_environment_arg(PyObject* env, const char* param, EnvHandle& out) {
  // Null (keyword omitted) and None both fall through to the active environment. Any other value
  // must convert, and its failure carries the parameter note.
  if (env != nullptr && env != Py_None) return extract_environment_arg(env, param, out);
  std::optional<EnvHandle> active = active_environment();
  if (!active) return raise_no_active_environment();
  out = std::move(*active);
  return true;
}

bool raise_io_error(const IoError& err) {
  const std::string& text = err.text();
  PyRef message = py_text(text);
  // If building the message string fails, that exception is left set and false is returned, as on
  // the OSError path.
  if (!message) return false;
  // Zero means there is no operating-system error number, so the text alone becomes the argument.
  if (err.os_error() != 0) {
    // The (errno, text) tuple as the exception value lets the interpreter choose the OSError
    // subclass; for example, 2 gives FileNotFoundError.
    PyRef args = PyRef::steal(Py_BuildValue("(iO)", err.os_error(), message.get()));
    if (!args) return false;
    PyErr_SetObject(PyExc_OSError, args.get());
  } else {
    PyErr_SetObject(PyExc_OSError, message.get());
  }
  return false;
}

}  // namespace om::py
