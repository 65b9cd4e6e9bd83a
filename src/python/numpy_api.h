// NumPy's C API for every class that makes or reads arrays. The API table is imported once per
// process, on first use (NumPy 2 under `numpy._core`, older NumPy under `numpy.core`; NumPy's
// own import checks the ABI version, the API version and the byte order).
//
// Include this header instead of NumPy's: it fixes the one API-table symbol that all files of
// the extension share. Call `numpy_api_ready()` before any PyArray_* call.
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

// True once the API table is imported. Otherwise false with the import's exception set (a
// later call tries again). Waiting for another thread's import releases the interpreter.
bool numpy_api_ready();
// As above, for callers that cannot pass an exception on: a failed import becomes an internal
// failure (reported as PyInternalPanicError by the panic boundary).
void require_numpy_api();

// New one-dimensional C-ordered arrays owning a copy of `values` (empty PyRef with the
// exception set on failure). Each calls `require_numpy_api`.
PyRef new_f64_array(std::span<const double> values);
PyRef new_u64_array(std::span<const uint64_t> values);
// A new one-dimensional object array of `n` entries, each holding None (a new reference);
// to store an object at i, drop the None at PyArray_GETPTR1(arr, i) and put a new reference.
PyRef new_object_array(size_t n);

// Whether `obj` is a NumPy array (or a subclass). Calls `require_numpy_api`.
bool is_ndarray(PyObject* obj);

// Reading a float64 array argument (`param` names it in the note):
//   - not a one-dimensional float64 array in native byte order: the type-mismatch TypeError
//     naming "ndarray", with the note; returns false;
//   - an empty array gives an empty vector;
//   - otherwise an array that is not aligned and C- or Fortran-contiguous: TypeError
//     "The given array is not contiguous or is misaligned." (no note); returns false;
//   - otherwise `out` holds a copy of the elements (one block copy).
bool check_f64_vector_array(PyObject* obj, const char* param);
bool copy_f64_vector_array(PyObject* obj, std::vector<double>& out);

}  // namespace om::py
