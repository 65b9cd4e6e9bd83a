// NumPy arrays through NumPy's C interface, loaded once per process on first use from NumPy's
// array-API capsule (numpy._core for NumPy 2, numpy.core before; NumPy's loader checks the ABI
// version, API version and byte order). Every file that touches arrays includes this header, not
// NumPy's: it fixes the one API-table symbol the whole extension shares, filled by numpy.cpp.
// Call `numpy_api_ready()` (or `require_numpy_api()`) before any PyArray_* call.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#define PY_ARRAY_UNIQUE_SYMBOL om_numpy_array_api
#ifndef OM_NUMPY_API_OWNER
#define NO_IMPORT_ARRAY
#endif
#include <numpy/arrayobject.h>

#include "binding/pyref.h"

namespace om::py {

// True once the API table is imported; otherwise false with the import's exception set (a later
// call tries again). Waiting for another thread's import releases the interpreter.
bool numpy_api_ready();
// The same for callers that cannot pass an exception on: a failed import is an internal failure.
void require_numpy_api();
// Whether `obj` is a NumPy array (or a subclass); a failed import is an internal failure.
bool is_ndarray(PyObject* obj);

// A one-dimensional object array read in place: element i lives at data + i * stride (any
// stride, negative included). `array` keeps the array alive while the view is used.
struct ObjectArrayView {
  PyRef array;
  char* data = nullptr;
  Py_ssize_t length = 0;
  Py_ssize_t stride = 0;

  // Borrowed; may be null (NumPy reads a null slot of an object array as None).
  PyObject* item(Py_ssize_t i) const {
    PyObject* out;
    __builtin_memcpy(&out, data + i * stride, sizeof out);  // strides need not be aligned
    return out;
  }
};

// 1 with `out` filled when `obj` is a NumPy array (or subclass) of one dimension whose dtype is
// equivalent to the object dtype; 0 when it is not (also when NumPy was never imported: no array
// can exist then); -1 with the exception set when the C interface cannot be loaded.
int as_object_array_1d(PyObject* obj, ObjectArrayView& out);

// A new C-ordered object array of `shape` (an empty shape gives a zero-dimensional array), for
// the caller to fill through object_array_slots before anyone else sees it: its elements are
// null until stored (NumPy releases an array with null elements safely, should the filling
// fail). Empty with the exception set on failure (MemoryError when it cannot be allocated,
// ValueError when the element count overflows).
PyRef new_object_array(std::span<const Py_ssize_t> shape);
// The element slots of an array made by new_object_array, in flat order: each holds a reference
// or null; a store takes over the new reference and drops the old one, if any.
std::span<PyObject*> object_array_slots(PyObject* array);

// New one-dimensional C-ordered arrays owning a copy of `values` (empty PyRef with the
// exception set on failure).
PyRef new_f64_array(std::span<const double> values);
PyRef new_u64_array(std::span<const uint64_t> values);

// A two-dimensional float64 array read in place: element (i, j) lives at
// data + i * row_stride + j * col_stride (any strides, negative included; never written).
struct F64MatrixView {
  PyRef array;
  const char* data = nullptr;
  Py_ssize_t rows = 0;
  Py_ssize_t cols = 0;
  Py_ssize_t row_stride = 0;
  Py_ssize_t col_stride = 0;

  double at(Py_ssize_t i, Py_ssize_t j) const {
    double out;
    __builtin_memcpy(&out, data + i * row_stride + j * col_stride, sizeof out);
    return out;
  }
};

// `obj` as a two-dimensional float64 array in native byte order. False with TypeError and the
// note naming `param`: the type-mismatch text naming "ndarray" for another object, "expected a
// two-dimensional array, got {n} dimension(s)" or "expected an array of float64, got {dtype}".
bool as_f64_matrix(PyObject* obj, const char* param, F64MatrixView& out);

// Reading a float64 array argument (`param` names it in the note):
//   - not a one-dimensional float64 array in native byte order: the type-mismatch TypeError
//     naming "ndarray", with the note; returns false;
//   - an empty array gives an empty vector;
//   - otherwise an array that is not aligned and C- or Fortran-contiguous: TypeError
//     "The given array is not contiguous or is misaligned." (no note); returns false;
//   - otherwise `out` holds a copy of the elements (one block copy).
// A failed import of NumPy's C interface is an internal failure (the module depends on NumPy).
bool check_f64_vector_array(PyObject* obj, const char* param);
bool copy_f64_vector_array(PyObject* obj, std::vector<double>& out);
// The elements of a float64 (`is_f64`) or else int64 array, as checked by the caller, in memory
// order, as doubles:
// an empty array gives an empty vector; an array that is not aligned and C- or
// Fortran-contiguous raises TypeError "The given array is not contiguous or is misaligned.".
bool copy_contiguous_as_f64(PyArrayObject* arr, bool is_f64, std::vector<double>& out);

}  // namespace om::py
