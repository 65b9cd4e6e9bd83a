// NumPy's C interface, reached on first use through NumPy's array-API capsule (numpy._core for
// NumPy 2, numpy.core before); NumPy checks its ABI version, API version and byte order while
// the table is loaded. The NumPy headers stay inside numpy_api.cpp: callers see plain types.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "binding/pyref.h"

namespace om::py {

// Loads the table once per process; false with the import's exception set when NumPy cannot
// be loaded (the next call tries again).
bool numpy_api_ready();

// A new C-ordered array of dtype object with the given dimensions (none: zero-dimensional), its
// elements null until filled (NumPy reads a null element as None). Empty with the exception set
// (MemoryError, ValueError) when NumPy cannot make it; the caller checked that the element
// count fits in a signed 64-bit integer.
PyRef new_object_array(std::span<const int64_t> dims);
// The element slots of an array made by new_object_array, in C order.
PyObject** object_array_slots(PyObject* array);

// An array of dtype object of one dimension, read in place: its data pointer, length and
// stride in bytes (negative for reversed views). Nullopt-like false when `obj` is no such
// array; no exception is set.
struct ObjectArrayView {
  char* data = nullptr;
  int64_t length = 0;
  int64_t stride = 0;
  PyObject* at(int64_t i) const {
    return *reinterpret_cast<PyObject**>(data + i * stride);
  }
};
bool read_object_array_1d(PyObject* obj, ObjectArrayView& out);

}  // namespace om::py
