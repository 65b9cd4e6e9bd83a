// PyBqmTranslator: models as BQM arrays (sparse linear and quadratic coefficients) and back.
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "binding/args.h"
#include "binding/classdef.h"
#include "binding/numpy.h"
#include "binding/py_exceptions.h"
#include "binding/pyerr.h"
#include "binding/result.h"
#include "binding/sequence.h"
#include "python/enums.h"
#include "python/model.h"
#include "python/translate.h"
#include "translate/quadratic_models.h"

namespace om::py {

namespace {

// Holds no state: the class only carries the two static methods, and it has no constructor.
struct BqmTranslatorContents {};

constexpr ParamList kFromOm{"PyBqmTranslator.from_om", {"model"}};
// The order fixes the `argv` indices used in bqm_to_om: 3 to 7 are the five arrays, 8 is `name`.
constexpr ParamList kToOm{"PyBqmTranslator.to_om",
                          {"vars", "vtype", "offset", "linears", "linear_indices", "quads",
                           "quads_rows", "quads_cols", "name"}};

// A one-dimensional array of the dtype: the type-mismatch TypeError with the note otherwise.
bool check_vector_array(PyObject* obj, int typenum, const char* param) {
  // Only a one-dimensional array of an equivalent dtype in native byte order passes; a list, a 2-D
  // array or a byte-swapped array all get the same TypeError naming `ndarray`, with a note naming
  // the parameter.
  if (is_ndarray(obj)) {
    auto* arr = reinterpret_cast<PyArrayObject*>(obj);
    if (PyArray_NDIM(arr) == 1 && PyArray_EquivTypenums(PyArray_TYPE(arr), typenum) &&
        PyArray_ISNOTSWAPPED(arr)) {
      return true;
    }
  }
  raise_not_instance(obj, "ndarray");
  add_param_note(param);
  return false;
}

// The elements of an array that passed check_vector_array, read in place: an array with
// elements must be aligned and contiguous. False with the TypeError set.
template <class T>
bool array_span(PyObject* obj, std::span<const T>& out) {
  auto* arr = reinterpret_cast<PyArrayObject*>(obj);
  // An array with no elements gives an empty span with no layout check, so even a non-contiguous
  // empty array is accepted.
  const npy_intp n = PyArray_SIZE(arr);
  out = {};
  if (n == 0) return true;
  if (!PyArray_IS_C_CONTIGUOUS(arr) || !PyArray_ISALIGNED(arr)) {
    raise_type_error("The given array is not contiguous or is misaligned.");
    return false;
  }
  // The span reads the array's memory in place; it stays valid only while the argument array is
  // alive and unchanged, which holds for the rest of the call.
  out = std::span<const T>(static_cast<const T*>(PyArray_DATA(arr)), static_cast<size_t>(n));
  return true;
}

// On a failed float the partly filled list is released with its empty slots; the same holds for
// the int and string lists.
PyRef float_list(const std::vector<double>& values) {
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(values.size())));
  if (!list) return list;
  for (size_t i = 0; i < values.size(); ++i) {
    PyObject* item = PyFloat_FromDouble(values[i]);
    if (item == nullptr) return {};
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
  }
  return list;
}

PyRef int_list(const std::vector<uint64_t>& values) {
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(values.size())));
  if (!list) return list;
  for (size_t i = 0; i < values.size(); ++i) {
    PyObject* item = PyLong_FromUnsignedLongLong(values[i]);
    if (item == nullptr) return {};
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
  }
  return list;
}

PyRef str_list(const std::vector<std::string>& values) {
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(values.size())));
  if (!list) return list;
  for (size_t i = 0; i < values.size(); ++i) {
    PyRef s = py_text(values[i]);
    if (!s) return {};
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), s.release());
  }
  return list;
}

PyRef bqm_tuple(BqmData d) {
  // All seven values are built before the tuple, so a failure in any one returns empty before the
  // tuple exists. The order is offset, linears, quads, quads_rows, quads_cols, vtype, names.
  PyRef items[7] = {to_py(d.offset),        float_list(d.linears),
                    float_list(d.quads),    int_list(d.quads_rows),
                    int_list(d.quads_cols), init_vtype_variant(static_cast<uint8_t>(d.vtype)),
                    str_list(d.names)};
  for (const PyRef& item : items) {
    if (!item) return {};
  }
  PyRef tuple = PyRef::steal(PyTuple_New(7));
  if (!tuple) return tuple;
  // PyTuple_SET_ITEM takes each reference, so every PyRef gives up ownership with release.
  for (Py_ssize_t i = 0; i < 7; ++i) PyTuple_SET_ITEM(tuple.get(), i, items[i].release());
  return tuple;
}

PyRef bqm_from_om(Args args) {
  auto argv = kFromOm.parse(args);
  if (!argv) return {};
  PyModelPayload payload;
  if (!extract_model_arg(argv[0], "model", payload)) return {};
  // The model is read through the payload's handle, and return_result turns a success into the
  // seven-item tuple or raises the error.
  Result<BqmData> bqm = model_to_bqm(*payload.model.read());
  return return_result(std::move(bqm), &bqm_tuple);
}

PyRef bqm_to_om(Args args) {
  auto argv = kToOm.parse(args);
  if (!argv) return {};
  std::vector<std::string> vars;
  // Every item of `vars` must be a str; a bad item raises with the `vars` note, and the names keep
  // their order.
  if (!for_each_sequence_item(argv[0], "vars", [&](PyObject* item) {
        std::string_view s;
        if (!extract_str(item, "vars", s)) return false;
        vars.emplace_back(s);
        return true;
      })) {
    return {};
  }
  uint8_t vtype = 0;
  if (!extract_py_vtype(argv[1], vtype)) {
    add_param_note("vtype");
    return {};
  }
  double offset = 0.0;
  if (!extract_f64(argv[2], "offset", offset)) return {};
  // The NumPy C API must be ready before any array check, since the checks call into it.
  if (!numpy_api_ready()) return {};
  // All dtype and shape checks run before the model is built, so a bad array never leaves a partly
  // built model.
  if (!check_vector_array(argv[3], NPY_FLOAT64, "linears") ||
      !check_vector_array(argv[4], NPY_UINT64, "linear_indices") ||
      !check_vector_array(argv[5], NPY_FLOAT64, "quads") ||
      !check_vector_array(argv[6], NPY_UINT64, "quads_rows") ||
      !check_vector_array(argv[7], NPY_UINT64, "quads_cols")) {
    return {};
  }
  std::optional<std::string> name;
  // A `name` of None leaves the model without a name; anything else must be a str.
  if (argv[8] != Py_None) {
    std::string_view s;
    if (!extract_str(argv[8], "name", s)) return {};
    name.emplace(s);
  }
  Result<Model> model = bqm_model_with_variables(vars, static_cast<Vtype>(vtype), std::move(name));
  if (!model) return raise(std::move(model).error());
  std::span<const uint64_t> linear_indices;
  std::span<const double> linears;
  std::span<const double> quads;
  std::span<const uint64_t> rows;
  std::span<const uint64_t> cols;
  // Layout is checked in the order linear_indices, linears, quads, rows, cols, so with several bad
  // arrays the first failure in that order is reported.
  if (!array_span(argv[4], linear_indices) || !array_span(argv[3], linears) ||
      !array_span(argv[5], quads) || !array_span(argv[6], rows) || !array_span(argv[7], cols)) {
    return {};
  }
  // The objective is filled into the model built with the variables; an error from it is raised
  // and the model is dropped.
  Status st = bqm_fill_objective(*model, offset, linears, linear_indices, quads, rows, cols);
  if (!st) return raise(std::move(st).error());
  return new_py_model(py_model_from_model(std::move(*model)));
}

ClassOf<BqmTranslatorContents>& py_bqm_translator_class() {
  static ClassOf<BqmTranslatorContents>* def = [] {
    auto* d = ClassDef::make<BqmTranslatorContents>("PyBqmTranslator");
    // The class gets an empty doc string and exposes only the two static methods.
    d->doc("").static_method<&bqm_from_om>(kFromOm).static_method<&bqm_to_om>(kToOm);
    return d;
  }();
  return *def;
}

}  // namespace

PyTypeObject* py_bqm_translator_type() { return type_object(py_bqm_translator_class()); }

}  // namespace om::py
