// PyQuboTranslator and PyQubo: models as dense QUBO matrices and back.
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

// Carries no state, because the translator class only exposes static methods.
struct QuboTranslatorContents {};
using PyQuboObject = Instance<QuboData>;

// The argv indices used below follow these lists, so reordering a list changes which slot each
// argument lands in.
constexpr ParamList kFromOm{"PyQuboTranslator.from_om", {"model"}};
constexpr ParamList kToOm{"PyQuboTranslator.to_om",
                          {"qubo", "offset", "variable_names", "name", "vtype"}};

// Declared ahead because qubo_from_om needs the PyQubo type object, and the class definition only
// appears further down.
ClassOf<QuboData>& py_qubo_class();

// A QUBO argument: a two-dimensional float64 or int64 array. The reason text when it is not.
std::optional<std::string> qubo_array_mismatch(PyObject* obj, int typenum, const char* dtype) {
  // The raised exception is turned into reason text, so the caller gets a string instead of a
  // pending exception and can go on to try the other dtype.
  if (!is_ndarray(obj)) {
    raise_not_instance(obj, "ndarray");
    return take_error_reason();
  }
  auto* arr = reinterpret_cast<PyArrayObject*>(obj);
  if (PyArray_NDIM(arr) != 2) {
    return "TypeError: expected a two-dimensional array, got " + std::to_string(PyArray_NDIM(arr)) +
           " dimension(s)";
  }
  // Both the dtype and native byte order must hold; a matching dtype stored byte-swapped gets the
  // same dtype reason.
  if (!PyArray_EquivTypenums(PyArray_TYPE(arr), typenum) || !PyArray_ISNOTSWAPPED(arr)) {
    return std::string("TypeError: expected an array of dtype ") + dtype;
  }
  return std::nullopt;
}

// The cells in memory order (a Fortran-ordered array gives its transpose, which reads as the
// same model). False with the exception set.
bool read_cells(PyArrayObject* arr, bool is_f64, std::vector<double>& out) {
  // The dimensions are read without a rank check, so the caller must have passed the array through
  // qubo_array_mismatch first.
  const npy_intp rows = PyArray_DIM(arr, 0);
  const npy_intp cols = PyArray_DIM(arr, 1);
  // For example, a (3, 4) array raises ValueError "the QUBO matrix must be square, got shape (3,
  // 4)".
  if (rows != cols) {
    const std::string text = "the QUBO matrix must be square, got shape (" + std::to_string(rows) +
                             ", " + std::to_string(cols) + ")";
    raise_value_error(text.c_str());
    return false;
  }
  return copy_contiguous_as_f64(arr, is_f64, out);
}

// The model is converted under its read guard; a failure from model_to_qubo is raised through
// return_result, and a success becomes a new PyQubo owning the QuboData.
PyRef qubo_from_om(Args args) {
  auto argv = kFromOm.parse(args);
  if (!argv) return {};
  PyModelPayload payload;
  if (!extract_model_arg(argv[0], "model", payload)) return {};
  Result<QuboData> qubo = model_to_qubo(*payload.model.read());
  return return_result(std::move(qubo), [](QuboData q) {
    return create_instance(type_object_or_fail(py_qubo_class()), std::move(q));
  });
}

PyRef qubo_to_om(Args args) {
  auto argv = kToOm.parse(args);
  if (!argv) return {};
  if (!numpy_api_ready()) return {};
  PyObject* qubo = argv[0];
  bool is_f64 = true;
  // float64 is tried first, and int64 only when float64 does not match. A float32 array fails both
  // and raises one QuboType failure listing both reasons under F64 and I64. An int64 array only
  // clears is_f64.
  if (auto f64_reason = qubo_array_mismatch(qubo, NPY_FLOAT64, "float64")) {
    auto i64_reason = qubo_array_mismatch(qubo, NPY_INT64, "int64");
    if (i64_reason)
      return raise_enum_failure("QuboType", {"F64", "I64"}, {*f64_reason, *i64_reason}, "qubo");
    is_f64 = false;
  }
  double offset = 0.0;
  // None, like the default, leaves the offset at 0.0.
  if (argv[1] != Py_None && !extract_f64(argv[1], "offset", offset)) return {};
  std::optional<std::vector<std::string>> names;
  // None keeps `names` disengaged, while an empty sequence gives an engaged empty vector, so
  // qubo_to_model receives the two cases as different values.
  if (argv[2] != Py_None) {
    names.emplace();
    // The lambda returns false on the first non-str item, which ends the iteration with that
    // item's exception set.
    if (!for_each_sequence_item(argv[2], "variable_names", [&](PyObject* item) {
          std::string_view s;
          if (!extract_str(item, "variable_names", s)) return false;
          names->emplace_back(s);
          return true;
        })) {
      return {};
    }
  }
  std::optional<std::string> name;
  if (argv[3] != Py_None) {
    std::string_view s;
    if (!extract_str(argv[3], "name", s)) return {};
    name.emplace(s);
  }
  // When vtype is None, the variables default to binary.
  uint8_t vtype = static_cast<uint8_t>(Vtype::Binary);
  if (argv[4] != Py_None && !extract_py_vtype(argv[4], vtype)) {
    add_param_note("vtype");
    return {};
  }
  // The cast holds because qubo_array_mismatch has already accepted the object as an ndarray.
  auto* arr = reinterpret_cast<PyArrayObject*>(qubo);
  std::vector<double> cells;
  if (!read_cells(arr, is_f64, cells)) return {};
  // Since read_cells has checked that the matrix is square, the row count is also the column
  // count.
  const auto n = static_cast<uint64_t>(PyArray_DIM(arr, 0));
  return return_result(qubo_to_model(cells, cells.empty() ? 0 : n, offset, names, std::move(name),
                                     static_cast<Vtype>(vtype)),
                       [](Model m) { return new_py_model(py_model_from_model(std::move(m))); });
}

// Each access builds a fresh n-by-n float64 array and copies the stored matrix bytes into it. The
// returned array therefore shares no memory with the PyQubo.
PyRef qubo_matrix(PyQuboObject& self) {
  require_numpy_api();
  const QuboData& q = self.value;
  npy_intp dims[2] = {static_cast<npy_intp>(q.size), static_cast<npy_intp>(q.size)};
  PyRef arr = PyRef::steal(PyArray_SimpleNew(2, dims, NPY_FLOAT64));
  if (!arr) return arr;
  // With an empty matrix, the copy is skipped and the caller receives the 0-by-0 array.
  if (!q.matrix.empty()) {
    std::memcpy(PyArray_DATA(reinterpret_cast<PyArrayObject*>(arr.get())), q.matrix.data(),
                q.matrix.size() * sizeof(double));
  }
  return arr;
}

PyRef qubo_variable_names(PyQuboObject& self) {
  const auto& names = self.value.variable_names;
  // PyList_New leaves every slot null, and PyList_SET_ITEM steals the reference it is given. That
  // is why each name's reference is released into the list rather than decremented.
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(names.size())));
  if (!list) return list;
  for (size_t i = 0; i < names.size(); ++i) {
    PyRef s = py_text(names[i]);
    // When a name fails to convert, the PyRef drops the partly filled list, and its unset slots
    // are null.
    if (!s) return {};
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), s.release());
  }
  return list;
}

PyRef qubo_name(PyQuboObject& self) { return py_text(self.value.name); }
PyRef qubo_offset(PyQuboObject& self) { return to_py(self.value.offset); }
PyRef qubo_vtype(PyQuboObject& self) {
  return init_vtype_variant(static_cast<uint8_t>(self.value.vtype));
}

ClassOf<QuboTranslatorContents>& py_qubo_translator_class() {
  // The static local runs the lambda once on the first call, and later calls return the same
  // definition.
  static ClassOf<QuboTranslatorContents>* def = [] {
    auto* d = ClassDef::make<QuboTranslatorContents>("PyQuboTranslator");
    d->doc("")
        .static_method<&qubo_from_om>(
            kFromOm, "Extract a dense QUBO representation from a compatible OrvaneModel model.")
        .static_method<&qubo_to_om>(kToOm,
                                    "Translate a dense QUBO matrix into a OrvaneModel model.");
    return d;
  }();
  return *def;
}

// As with the translator, the getter table is built once and then shared by every PyQubo instance.
ClassOf<QuboData>& py_qubo_class() {
  static ClassOf<QuboData>* def = [] {
    auto* d = ClassDef::make<QuboData>("PyQubo");
    d->doc("")
        .getter<&qubo_matrix>("matrix", "Return the QUBO matrix as a dense NumPy array.")
        .getter<&qubo_variable_names>("variable_names",
                                      "Return the variable names in matrix order.")
        .getter<&qubo_name>("name", "Return the QUBO name.")
        .getter<&qubo_offset>("offset", "Return the constant offset term.")
        .getter<&qubo_vtype>("vtype", "Return the shared variable type for the QUBO.");
    return d;
  }();
  return *def;
}

}  // namespace

// Both accessors go through the lazily built definitions above, so the first call creates the
// type.
PyTypeObject* py_qubo_translator_type() { return type_object(py_qubo_translator_class()); }
PyTypeObject* py_qubo_type() { return type_object(py_qubo_class()); }

}  // namespace om::py
