/*
 * Wraps NumPy's C interface for the binding layer. This file owns the shared API table and loads
 * it lazily through a OnceObject, and each helper below loads or checks that table before any
 * PyArray_* call. The helpers either build new arrays (object arrays the caller fills, and float64
 * or uint64 vectors copied from spans) or read existing arrays in place or by copy after checking
 * dimensions, dtype, byte order and layout. Failures come back as a set Python exception with a
 * false, -1 or empty result, except where require_api turns a failed import into an internal
 * failure.
 */
#define OM_NUMPY_API_OWNER
#include "binding/numpy.h"

#include <cstring>
#include <string>

#include "binding/args.h"
#include "binding/once.h"
#include "binding/pyerr.h"
#include "error/error.h"

namespace om::py {

namespace {

// Holds Py_True once the table is imported (NumPy's loader fills the shared table).
OnceObject g_numpy_api;

// Returns whether the table is loaded; the stored Py_True only marks success. A failed import
// leaves the cell unset with the exception pending, so the next call imports again.
bool load_api() {
  return g_numpy_api.get_or_init([]() -> PyObject* {
    if (_import_array() < 0) return nullptr;
    return Py_NewRef(Py_True);
  }) != nullptr;
}

// PyErr_WriteUnraisable reports and clears the pending import exception before the internal
// failure is raised.
void require_api() {
  if (load_api()) return;
  PyErr_WriteUnraisable(nullptr);
  internal_failure("NumPy's C API could not be imported");
}

template <class T>
PyRef new_vector_array(std::span<const T> values, int type_num) {
  require_api();
  npy_intp dims[1] = {static_cast<npy_intp>(values.size())};
  PyRef arr = PyRef::steal(PyArray_SimpleNew(1, dims, type_num));
  // A null array means PyArray_SimpleNew failed with its exception set; the empty PyRef is passed
  // on.
  if (!arr) return arr;
  // An empty span skips the copy, so memcpy never receives its possibly null data pointer.
  if (!values.empty()) {
    std::memcpy(PyArray_DATA(reinterpret_cast<PyArrayObject*>(arr.get())), values.data(),
                values.size() * sizeof(T));
  }
  return arr;
}

}  // namespace

bool numpy_api_ready() { return load_api(); }

void require_numpy_api() { require_api(); }

bool is_ndarray(PyObject* obj) {
  require_api();
  return PyArray_Check(obj);
}

int as_object_array_1d(PyObject* obj, ObjectArrayView& out) {
  // The table is loaded here only when the numpy module is already in sys.modules.
  // PyImport_GetModule returns null without an exception when it is absent, which gives 0.
  if (g_numpy_api.get() == nullptr) {
    // Before NumPy is imported no object can be an array: do not import it for plain lists.
    PyRef name = PyRef::steal(PyUnicode_FromString("numpy"));
    if (!name) return -1;
    PyRef mod = PyRef::steal(PyImport_GetModule(name.get()));
    if (!mod) return PyErr_Occurred() ? -1 : 0;
    if (!load_api()) return -1;
  }
  if (!PyArray_Check(obj)) return 0;
  auto* arr = reinterpret_cast<PyArrayObject*>(obj);
  if (PyArray_NDIM(arr) != 1) return 0;
  if (!PyArray_EquivTypenums(PyArray_TYPE(arr), NPY_OBJECT)) return 0;
  out.array = PyRef::borrow(obj);
  out.data = PyArray_BYTES(arr);
  out.length = PyArray_DIM(arr, 0);
  out.stride = PyArray_STRIDE(arr, 0);
  return 1;
}

PyRef new_object_array(std::span<const Py_ssize_t> shape) {
  if (!load_api()) return PyRef();
  // Checked before anything is written to the fixed dims buffer, which holds at most NPY_MAXDIMS
  // extents.
  if (shape.size() > NPY_MAXDIMS) {
    PyErr_SetString(PyExc_ValueError, "too many dimensions");
    return PyRef();
  }
  npy_intp dims[NPY_MAXDIMS];
  size_t count = 1;
  for (size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] < 0) {
      PyErr_SetString(PyExc_ValueError, "negative dimensions are not allowed");
      return PyRef();
    }
    dims[i] = shape[i];
    // The running element count must stay within PY_SSIZE_T_MAX / sizeof(PyObject*) so the byte
    // size fits. For shape {3, 4} the count goes 1, 3, 12. A zero extent makes the count 0, and no
    // later extent can overflow it.
    if (__builtin_mul_overflow(count, static_cast<size_t>(shape[i]), &count) ||
        count > static_cast<size_t>(PY_SSIZE_T_MAX) / sizeof(PyObject*)) {
      PyErr_SetString(PyExc_ValueError, "array is too big");
      return PyRef();
    }
  }
  PyRef arr = PyRef::steal(PyArray_SimpleNew(static_cast<int>(shape.size()), dims, NPY_OBJECT));
  if (!arr) return PyRef();
  return arr;
}

std::span<PyObject*> object_array_slots(PyObject* array) {
  auto* arr = reinterpret_cast<PyArrayObject*>(array);
  // PyArray_SIZE is the product of the extents, so a zero-dimensional array yields one slot and
  // any zero extent yields none.
  return {reinterpret_cast<PyObject**>(PyArray_DATA(arr)), static_cast<size_t>(PyArray_SIZE(arr))};
}

PyRef new_f64_array(std::span<const double> values) {
  return new_vector_array(values, NPY_FLOAT64);
}

PyRef new_u64_array(std::span<const uint64_t> values) {
  return new_vector_array(values, NPY_UINT64);
}

bool check_f64_vector_array(PyObject* obj, const char* param) {
  require_api();
  if (PyArray_Check(obj)) {
    auto* arr = reinterpret_cast<PyArrayObject*>(obj);
    // The exact type number NPY_FLOAT64 and native byte order are required here; alignment and
    // contiguity are checked later by copy_contiguous_as_f64.
    if (PyArray_NDIM(arr) == 1 && PyArray_TYPE(arr) == NPY_FLOAT64 && PyArray_ISNOTSWAPPED(arr)) {
      return true;
    }
  }
  raise_not_instance(obj, "ndarray");
  add_param_note(param);
  return false;
}

bool copy_f64_vector_array(PyObject* obj, std::vector<double>& out) {
  // Passes true for is_f64, so `obj` must already have been accepted by check_f64_vector_array.
  return copy_contiguous_as_f64(reinterpret_cast<PyArrayObject*>(obj), true, out);
}

bool copy_contiguous_as_f64(PyArrayObject* arr, bool is_f64, std::vector<double>& out) {
  const npy_intp n = PyArray_SIZE(arr);
  out.clear();
  // The empty case returns before the layout check, so an empty array of any layout succeeds.
  if (n == 0) return true;
  // Either order suffices because the copy follows memory order, not index order: a
  // Fortran-ordered 2x3 array comes out column by column.
  const bool contiguous = PyArray_IS_C_CONTIGUOUS(arr) || PyArray_IS_F_CONTIGUOUS(arr);
  if (!contiguous || !PyArray_ISALIGNED(arr)) {
    raise_type_error("The given array is not contiguous or is misaligned.");
    return false;
  }
  out.resize(static_cast<size_t>(n));
  if (is_f64) {
    std::memcpy(out.data(), PyArray_DATA(arr), out.size() * sizeof(double));
  } else {
    // Each int64 element is converted on its own; magnitudes above 2^53 round to the nearest
    // double.
    const auto* data = static_cast<const int64_t*>(PyArray_DATA(arr));
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<double>(data[i]);
  }
  return true;
}
bool as_f64_matrix(PyObject* obj, const char* param, F64MatrixView& out) {
  if (!numpy_api_ready()) return false;
  if (!PyArray_Check(obj)) {
    raise_not_instance(obj, "ndarray");
    add_param_note(param);
    return false;
  }
  auto* arr = reinterpret_cast<PyArrayObject*>(obj);
  if (PyArray_NDIM(arr) != 2) {
    const std::string text = "expected a two-dimensional array, got " +
                             std::to_string(PyArray_NDIM(arr)) + " dimension(s)";
    raise_type_error(text.c_str());
    add_param_note(param);
    return false;
  }
  if (PyArray_TYPE(arr) != NPY_FLOAT64 || !PyArray_ISNOTSWAPPED(arr)) {
    // The dtype text comes from str() of the descriptor; if that call or its UTF-8 form fails,
    // that exception is returned without a note.
    PyRef dtype = PyRef::steal(PyObject_Str(reinterpret_cast<PyObject*>(PyArray_DESCR(arr))));
    if (!dtype) return false;
    const char* name = PyUnicode_AsUTF8(dtype.get());
    if (name == nullptr) return false;
    raise_type_error((std::string("expected an array of float64, got ") + name).c_str());
    add_param_note(param);
    return false;
  }
  // Strides are copied as given, so transposed or reversed views are read in place without a copy.
  out.array = PyRef::borrow(obj);
  out.data = PyArray_BYTES(arr);
  out.rows = PyArray_DIM(arr, 0);
  out.cols = PyArray_DIM(arr, 1);
  out.row_stride = PyArray_STRIDE(arr, 0);
  out.col_stride = PyArray_STRIDE(arr, 1);
  return true;
}

}  // namespace om::py
