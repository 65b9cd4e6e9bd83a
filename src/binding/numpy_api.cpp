#include "binding/numpy_api.h"

#define PY_ARRAY_UNIQUE_SYMBOL OM_NUMPY_ARRAY_API
#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#include <numpy/arrayobject.h>

#include <atomic>
#include <vector>

namespace om::py {

namespace {

std::atomic<bool> g_ready{false};

}  // namespace

bool numpy_api_ready() {
  if (g_ready.load(std::memory_order_acquire)) return true;
  // _import_array fills the table and checks ABI, API version and byte order; two threads doing
  // it at once write the same table, so no lock is needed beyond the interpreter's own import
  // lock.
  if (_import_array() < 0) return false;
  g_ready.store(true, std::memory_order_release);
  return true;
}

PyRef new_object_array(std::span<const int64_t> dims) {
  if (!numpy_api_ready()) return {};
  std::vector<npy_intp> shape(dims.begin(), dims.end());
  PyObject* array = PyArray_SimpleNew(static_cast<int>(shape.size()),
                                      shape.empty() ? nullptr : shape.data(), NPY_OBJECT);
  return PyRef::steal(array);
}

PyObject** object_array_slots(PyObject* array) {
  return reinterpret_cast<PyObject**>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array)));
}

bool read_object_array_1d(PyObject* obj, ObjectArrayView& out) {
  if (!g_ready.load(std::memory_order_acquire)) {
    // An array exists only once NumPy is imported: never import it just to say "no array".
    PyRef name = PyRef::steal(PyUnicode_FromString("numpy"));
    PyRef numpy = name ? PyRef::steal(PyImport_GetModule(name.get())) : PyRef();
    if (!numpy || !numpy_api_ready()) {
      PyErr_Clear();
      return false;
    }
  }
  if (!PyArray_Check(obj)) return false;
  auto* arr = reinterpret_cast<PyArrayObject*>(obj);
  if (PyArray_NDIM(arr) != 1 || PyArray_TYPE(arr) != NPY_OBJECT) return false;
  out.data = static_cast<char*>(PyArray_DATA(arr));
  out.length = PyArray_DIM(arr, 0);
  out.stride = PyArray_STRIDE(arr, 0);
  return true;
}

}  // namespace om::py
