/*
 * Builds argument-reading failures: the reason text of a raised exception, the TypeError of an
 * unmatched enumeration, and the check that a list argument is a non-string sequence.
 */
#include "binding/sequence.h"

namespace om::py {

namespace {

constexpr const char* kStrToVecText = "Can't extract `str` to `Vec`";

}  // namespace

std::string take_error_reason() {
  PyObject* exc = PyErr_GetRaisedException();
  if (exc == nullptr) return "unknown error";
  std::string out = Py_TYPE(exc)->tp_name;
  PyRef text = PyRef::steal(PyObject_Str(exc));
  if (text) {
    Py_ssize_t n = 0;
    const char* s = PyUnicode_AsUTF8AndSize(text.get(), &n);
    if (s != nullptr) {
      out += ": ";
      out.append(s, static_cast<size_t>(n));
    }
  }
  // Clears whatever PyObject_Str or the UTF-8 conversion raised, so the caller returns with none
  // set.
  PyErr_Clear();
  Py_DECREF(exc);
  return out;
}

PyRef raise_enum_failure(const char* enum_name, const std::vector<std::string>& variants,
                         const std::vector<std::string>& reasons, const char* param) {
  std::string text = "failed to extract enum ";
  text += enum_name;
  text += " ('";
  for (size_t i = 0; i < variants.size(); ++i) {
    if (i > 0) text += " | ";
    text += variants[i];
  }
  text += "')";
  // Reasons pair with variants by position, and extra entries are dropped: variants {A, B} with
  // reasons {r} add only "- variant A (A): r".
  for (size_t i = 0; i < variants.size() && i < reasons.size(); ++i) {
    text += "\n- variant " + variants[i] + " (" + variants[i] + "): " + reasons[i];
  }
  PyErr_SetString(PyExc_TypeError, text.c_str());
  if (param != nullptr) add_param_note(param);
  return PyRef();
}

bool check_sequence_arg(PyObject* seq, const char* param) {
  // A str passes PySequence_Check, so it is refused first.
  if (PyUnicode_Check(seq)) {
    PyErr_SetString(PyExc_TypeError, kStrToVecText);
    add_param_note(param);
    return false;
  }
  if (!PySequence_Check(seq)) {
    raise_not_instance(seq, "Sequence");
    add_param_note(param);
    return false;
  }
  return true;
}

}  // namespace om::py
