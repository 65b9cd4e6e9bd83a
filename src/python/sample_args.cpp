#include "python/sample_args.h"

#include <utility>
#include <vector>

#include "binding/args.h"
#include "binding/py_exceptions.h"
#include "binding/sequence.h"
#include "error/error.h"
#include "python/convert.h"
#include "python/sample_view.h"

namespace om::py {

namespace {

// Whether the dict still holds exactly `keys`, the same objects in the same order.
bool holds_keys(PyObject* dict, const std::vector<PyRef>& keys) {
  if (PyDict_GET_SIZE(dict) != static_cast<Py_ssize_t>(keys.size())) return false;
  Py_ssize_t pos = 0;
  PyObject* k = nullptr;
  for (const PyRef& key : keys) {
    if (!PyDict_Next(dict, &pos, &k, nullptr) || k != key.get()) return false;
  }
  return true;
}

// False with the exception set (not yet wrapped into the enumeration failure). A key's `_v` or a
// value's `__float__` may run Python code that changes the dict: a dict whose size changes, or
// whose keys are others once the walk is done, was not read as one sample and is refused.
bool read_dict_sample(PyObject* obj, DictSample& out) {
  if (!PyDict_Check(obj)) {
    raise_not_instance(obj, "dict");
    return false;
  }
  PyRef dict = PyRef::borrow(obj);
  Py_ssize_t pos = 0;
  PyObject* k = nullptr;
  PyObject* v = nullptr;
  const Py_ssize_t size = PyDict_GET_SIZE(obj);
  out.keep.reserve(static_cast<size_t>(size));
  out.entries.reserve(static_cast<size_t>(size));
  bool ran_code = false;
  while (PyDict_Next(dict.get(), &pos, &k, &v)) {
    // Own both: converting may run Python code that changes the dict.
    PyRef key = PyRef::borrow(k);
    PyRef value = PyRef::borrow(v);
    DictSample::Entry entry;
    bool runs_code = false;
    if (PyUnicode_Check(key.get())) {
      Py_ssize_t n = 0;
      const char* text = PyUnicode_AsUTF8AndSize(key.get(), &n);
      if (text == nullptr) return false;
      entry.name = std::string_view(text, static_cast<size_t>(n));
    } else if (auto var = try_extract_variable(key.get())) {
      runs_code = true;  // the `_v` lookup
      entry.var = out.vars.size();
      out.vars.push_back(std::move(*var));
    } else {
      PyErr_SetString(PyExc_TypeError, "keys have to be 'str' or 'Variable'");
      return false;
    }
    if (PyFloat_CheckExact(value.get())) {
      entry.value = PyFloat_AS_DOUBLE(value.get());
    } else {
      runs_code = runs_code || !PyLong_CheckExact(value.get());
      entry.value = PyFloat_AsDouble(value.get());
      if (entry.value == -1.0 && PyErr_Occurred()) return false;
    }
    if (runs_code && PyDict_GET_SIZE(obj) != size) {
      internal_failure("dictionary changed size during iteration");
    }
    ran_code = ran_code || runs_code;
    out.keep.push_back(std::move(key));
    out.entries.push_back(entry);
  }
  if (ran_code && !holds_keys(obj, out.keep)) {
    internal_failure("dictionary changed keys during iteration");
  }
  return true;
}

}  // namespace

bool read_sample_arg(PyObject* obj, SampleArg& out) {
  SolutionHandle solution;
  if (extract_sample_view(obj, solution, out.index)) {
    out.solution = std::move(solution);
    return true;
  }
  std::string view_reason = take_error_reason();
  DictSample& sample = out.dict;
  if (!read_dict_sample(obj, sample)) {
    std::string dict_reason = take_error_reason();
    raise_enum_failure("SampleIn", {"Sample", "Dict"}, {view_reason, dict_reason}, "sample");
    return false;
  }
  out.var_names.reserve(sample.vars.size());  // never reallocated: entries point into it
  for (DictSample::Entry& entry : sample.entries) {
    if (entry.var == SIZE_MAX) continue;
    auto name = variable_name(sample.vars[entry.var]);
    if (!name) {
      raise(std::move(name).error());
      return false;
    }
    out.var_names.push_back(std::move(*name));
    entry.name = out.var_names.back();
  }
  return true;
}

}  // namespace om::py
