#include "python/sample_args.h"

#include <utility>

#include "binding/args.h"
#include "binding/sequence.h"
#include "binding/py_exceptions.h"
#include "python/convert.h"
#include "python/sample_view.h"

namespace om::py {

namespace {

// False with the exception set (not yet wrapped into the enumeration failure).
bool read_dict_sample(PyObject* obj, DictSample& out) {
  if (!PyDict_Check(obj)) {
    raise_not_instance(obj, "dict");
    return false;
  }
  PyRef dict = PyRef::borrow(obj);
  Py_ssize_t pos = 0;
  PyObject* k = nullptr;
  PyObject* v = nullptr;
  const auto size = static_cast<size_t>(PyDict_GET_SIZE(obj));
  out.keep.reserve(size);
  out.entries.reserve(size);
  while (PyDict_Next(dict.get(), &pos, &k, &v)) {
    // Own both: converting a value may run Python code that changes the dict.
    PyRef key = PyRef::borrow(k);
    PyRef value = PyRef::borrow(v);
    DictSample::Entry entry;
    if (PyUnicode_Check(key.get())) {
      Py_ssize_t n = 0;
      const char* text = PyUnicode_AsUTF8AndSize(key.get(), &n);
      if (text == nullptr) return false;
      entry.name = std::string_view(text, static_cast<size_t>(n));
    } else if (auto var = try_extract_variable(key.get())) {
      entry.var = out.vars.size();
      out.vars.push_back(std::move(*var));
    } else {
      PyErr_SetString(PyExc_TypeError, "keys have to be 'str' or 'Variable'");
      return false;
    }
    if (PyFloat_CheckExact(value.get())) {
      entry.value = PyFloat_AS_DOUBLE(value.get());
    } else {
      entry.value = PyFloat_AsDouble(value.get());
      if (entry.value == -1.0 && PyErr_Occurred()) return false;
    }
    if (entry.var == SIZE_MAX) out.keep.push_back(std::move(key));
    out.entries.push_back(entry);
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
