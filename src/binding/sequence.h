// Reading list-like arguments and reporting arguments that match none of several forms.
#pragma once

#include <string>
#include <vector>

#include "binding/args.h"
#include "binding/pyref.h"

namespace om::py {

// The sequence reading of list parameters: a str is refused ("Can't extract `str` to `Vec`"),
// a non-sequence with the type-mismatch TypeError naming "Sequence"; otherwise every item is
// handed to `item(obj)` (false with an exception set stops). Failures carry the note `param`.
template <class F>
bool for_each_sequence_item(PyObject* seq, const char* param, F&& item);
bool check_sequence_arg(PyObject* seq, const char* param);

// The TypeError of an enumeration argument none of whose alternatives matched:
// "failed to extract enum {name} ('{A | B}')" and "\n- variant {v} ({v}): {reason}" per
// alternative. Raises with the note naming `param`; returns an empty PyRef.
PyRef raise_enum_failure(const char* enum_name, const std::vector<std::string>& variants,
                         const std::vector<std::string>& reasons, const char* param);
// "{ExceptionType}: {message}" of the raised exception, which is cleared.
std::string take_error_reason();

template <class F>
bool for_each_sequence_item(PyObject* seq, const char* param, F&& item) {
  if (!check_sequence_arg(seq, param)) return false;
  PyRef it = PyRef::steal(PyObject_GetIter(seq));
  if (!it) {
    add_param_note(param);
    return false;
  }
  while (PyRef obj = PyRef::steal(PyIter_Next(it.get()))) {
    if (!item(obj.get())) {
      add_param_note(param);
      return false;
    }
  }
  if (PyErr_Occurred()) {
    add_param_note(param);
    return false;
  }
  return true;
}

}  // namespace om::py
