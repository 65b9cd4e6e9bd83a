#include "binding/numpy.h"

#include "binding/once.h"
#include "error/error.h"

#if __has_include(<numpy/arrayobject.h>)
#define OM_HAVE_NUMPY 1
#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#include <numpy/arrayobject.h>
#else
#define OM_HAVE_NUMPY 0
#endif

namespace om::py {

namespace {

#if OM_HAVE_NUMPY
OnceObject g_numpy_api;

// Loads the C interface once (NumPy's own loader fills this file's table of API functions).
bool load_api() {
  return g_numpy_api.get_or_init([]() -> PyObject* {
    if (_import_array() < 0) return nullptr;
    return Py_NewRef(Py_True);
  }) != nullptr;
}

#endif

}  // namespace

int as_object_array_1d(PyObject* obj, ObjectArrayView& out) {
#if OM_HAVE_NUMPY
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
#else
  (void)obj;
  (void)out;
  return 0;
#endif
}

PyRef new_object_array(std::span<const Py_ssize_t> shape) {
#if OM_HAVE_NUMPY
  if (!load_api()) return PyRef();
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
    if (__builtin_mul_overflow(count, static_cast<size_t>(shape[i]), &count) ||
        count > static_cast<size_t>(PY_SSIZE_T_MAX) / sizeof(PyObject*)) {
      PyErr_SetString(PyExc_ValueError, "array is too big");
      return PyRef();
    }
  }
  PyRef arr = PyRef::steal(PyArray_SimpleNew(static_cast<int>(shape.size()), dims, NPY_OBJECT));
  if (!arr) return PyRef();
  auto** slots =
      reinterpret_cast<PyObject**>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(arr.get())));
  for (size_t i = 0; i < count; ++i) {
    PyObject* old = slots[i];  // NumPy leaves new object slots null
    slots[i] = Py_NewRef(Py_None);
    Py_XDECREF(old);
  }
  return arr;
#else
  (void)shape;
  PyErr_SetString(PyExc_ImportError, "NumPy is not available");
  return PyRef();
#endif
}

void object_array_store(PyObject* array, size_t pos, PyRef value) {
#if OM_HAVE_NUMPY
  auto* arr = reinterpret_cast<PyArrayObject*>(array);
  if (pos >= static_cast<size_t>(PyArray_SIZE(arr))) {
    internal_failure("object array position out of range");
  }
  auto** slots = reinterpret_cast<PyObject**>(PyArray_DATA(arr));
  PyObject* old = slots[pos];
  slots[pos] = value.release();
  Py_XDECREF(old);
#else
  (void)array;
  (void)pos;
  (void)value;
  internal_failure("NumPy is not available");
#endif
}

}  // namespace om::py
