/*
 * Imports NumPy's C API table once per process and wraps the few array operations the extension
 * needs: new one-dimensional float64, uint64 and object arrays, a type test, and a checked copy of
 * a float64 vector. Defining OM_NUMPY_API_OWNER before the header makes this the one unit where
 * the shared table symbol is defined rather than declared. Every array constructor and is_ndarray
 * call require_numpy_api first. copy_f64_vector_array assumes its argument already passed
 * check_f64_vector_array.
 */
#define OM_NUMPY_API_OWNER
#include "python/numpy_api.h"

#include <cstring>

#include "binding/args.h"
#include "binding/once.h"
#include "binding/pyerr.h"
#include "error/error.h"

namespace om::py {

namespace {

// Holds Py_True once the table is imported: OnceObject gives the one-time, detached-waiting
// initialisation; the table itself is NumPy's global.
OnceObject g_numpy_imported;

}  // namespace

bool numpy_api_ready() {
  return g_numpy_imported.get_or_init([]() -> PyObject* {
    // A null return leaves the OnceObject unset, with _import_array's exception pending, so the
    // import is attempted again next time.
    if (_import_array() < 0) return nullptr;
    return Py_NewRef(Py_True);
  }) != nullptr;
}

void require_numpy_api() {
  if (numpy_api_ready()) return;
  PyErr_WriteUnraisable(nullptr);
  internal_failure("NumPy's C API could not be imported");
}

namespace {

template <class T>
PyRef new_vector_array(std::span<const T> values, int type_num) {
  require_numpy_api();
  // For example, a span of 3 doubles gives an array of shape (3,).
  npy_intp dims[1] = {static_cast<npy_intp>(values.size())};
  PyRef arr = PyRef::steal(PyArray_SimpleNew(1, dims, type_num));
  if (!arr) return arr;
  // An empty span may have a null data pointer, so the copy is skipped when there are no elements.
  if (!values.empty()) {
    std::memcpy(PyArray_DATA(reinterpret_cast<PyArrayObject*>(arr.get())), values.data(),
                values.size() * sizeof(T));
  }
  return arr;
}

}  // namespace

PyRef new_f64_array(std::span<const double> values) {
  return new_vector_array(values, NPY_FLOAT64);
}

PyRef new_u64_array(std::span<const uint64_t> values) {
  return new_vector_array(values, NPY_UINT64);
}

PyRef new_object_array(size_t n) {
  require_numpy_api();
  npy_intp dims[1] = {static_cast<npy_intp>(n)};
  PyRef arr = PyRef::steal(PyArray_SimpleNew(1, dims, NPY_OBJECT));
  if (!arr) return arr;
  // NumPy leaves new object entries null; every entry holds None before the array is seen.
  auto** items = static_cast<PyObject**>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(arr.get())));
  for (size_t i = 0; i < n; ++i) {
    // Py_XDECREF accepts the null entries NumPy leaves behind.
    PyObject* old = items[i];
    items[i] = Py_NewRef(Py_None);
    Py_XDECREF(old);
  }
  return arr;
}

bool is_ndarray(PyObject* obj) {
  require_numpy_api();
  return PyArray_Check(obj);
}

bool check_f64_vector_array(PyObject* obj, const char* param) {
  if (is_ndarray(obj)) {
    auto* arr = reinterpret_cast<PyArrayObject*>(obj);
    // Native byte order is required because copy_f64_vector_array copies the raw bytes as doubles.
    if (PyArray_NDIM(arr) == 1 && PyArray_TYPE(arr) == NPY_FLOAT64 && PyArray_ISNOTSWAPPED(arr)) {
      return true;
    }
  }
  raise_not_instance(obj, "ndarray");
  add_param_note(param);
  return false;
}

bool copy_f64_vector_array(PyObject* obj, std::vector<double>& out) {
  auto* arr = reinterpret_cast<PyArrayObject*>(obj);
  const npy_intp n = PyArray_SIZE(arr);
  out.clear();
  // An empty array returns before the layout check, so any empty float64 array is accepted.
  if (n == 0) return true;
  // In one dimension, C and Fortran contiguity mean the same thing; either one lets a single
  // memcpy read the elements in order.
  const bool contiguous = PyArray_IS_C_CONTIGUOUS(arr) || PyArray_IS_F_CONTIGUOUS(arr);
  if (!contiguous || !PyArray_ISALIGNED(arr)) {
    raise_type_error("The given array is not contiguous or is misaligned.");
    return false;
  }
  out.resize(static_cast<size_t>(n));
  std::memcpy(out.data(), PyArray_DATA(arr), out.size() * sizeof(double));
  return true;
}

}  // namespace om::py
