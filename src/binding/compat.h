// The one place that bridges CPython versions. The code base is written against the 3.14 C API;
// on older interpreters each call we use is provided here from older calls. No other file tests
// PY_VERSION_HEX.
#pragma once

#include <Python.h>

// ---- Module slots -----------------------------------------------------------------------------

// Declares that the module does not need the GIL. Before 3.13 the slot does not exist (and an
// unknown slot id fails the import), so the entry disappears.
#if PY_VERSION_HEX >= 0x030D0000
#define OM_MOD_GIL_NOT_USED_SLOT {Py_mod_gil, Py_MOD_GIL_NOT_USED},
#else
#define OM_MOD_GIL_NOT_USED_SLOT
#endif

// ---- Thread state -----------------------------------------------------------------------------

// True when the calling thread is attached to the interpreter (holds the GIL on a GIL build).
inline bool om_thread_attached() {
#if PY_VERSION_HEX >= 0x030D0000
  return PyThreadState_GetUnchecked() != nullptr;
#elif PY_VERSION_HEX >= 0x030C0000
  return _PyThreadState_UncheckedGet() != nullptr;
#else
  // Before 3.12 the unchecked getter reads the process-wide "thread holding the GIL", which is
  // set whenever any thread holds it; only the GIL-state check compares it with this thread.
  return PyGILState_Check() != 0;
#endif
}

inline int om_is_finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
  return Py_IsFinalizing();
#else
  return _Py_IsFinalizing();
#endif
}

// ---- Type objects -----------------------------------------------------------------------------

// Gives a type made from a spec a vectorcall entry for calls of the type itself. The field is
// public and read on every call through the metatype's vectorcall offset from 3.9 on; it must
// be set before the type is used. (3.14's `Py_tp_vectorcall` slot sets the same field.)
inline void om_set_type_vectorcall(PyTypeObject* type, vectorcallfunc fn) {
  type->tp_vectorcall = fn;
}

// ---- Exceptions (3.12) ------------------------------------------------------------------------

#if PY_VERSION_HEX < 0x030C0000
// Takes the raised exception (normalised, with its traceback attached) and clears the indicator.
inline PyObject* PyErr_GetRaisedException() {
  PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
  PyErr_Fetch(&type, &value, &tb);
  if (type == nullptr) return nullptr;
  PyErr_NormalizeException(&type, &value, &tb);
  if (tb != nullptr && value != nullptr) PyException_SetTraceback(value, tb);
  Py_XDECREF(type);
  Py_XDECREF(tb);
  return value;
}

// Raises `exc` (a reference is stolen); null clears the indicator.
inline void PyErr_SetRaisedException(PyObject* exc) {
  if (exc == nullptr) {
    PyErr_Clear();
    return;
  }
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(exc));
  Py_INCREF(type);
  PyErr_Restore(type, exc, PyException_GetTraceback(exc));
}
#endif

// ---- Attribute and dictionary lookups (3.13) --------------------------------------------------

#if PY_VERSION_HEX < 0x030D0000
// 1 and a new reference when found, 0 and null when absent (AttributeError swallowed), -1 on error.
// The same call under its older private name: for ordinary attribute lookup it reports absence
// without creating an AttributeError, which the operand readers meet for every plain number.
inline int PyObject_GetOptionalAttr(PyObject* obj, PyObject* name, PyObject** result) {
  return _PyObject_LookupAttr(obj, name, result);
}

inline int PyObject_GetOptionalAttrString(PyObject* obj, const char* name, PyObject** result) {
  PyObject* key = PyUnicode_FromString(name);
  if (key == nullptr) {
    *result = nullptr;
    return -1;
  }
  int rc = PyObject_GetOptionalAttr(obj, key, result);
  Py_DECREF(key);
  return rc;
}

// 1 and a new reference when present, 0 and null when absent, -1 on error.
inline int PyDict_GetItemRef(PyObject* dict, PyObject* key, PyObject** result) {
  PyObject* item = PyDict_GetItemWithError(dict, key);
  if (item != nullptr) {
    Py_INCREF(item);
    *result = item;
    return 1;
  }
  *result = nullptr;
  return PyErr_Occurred() ? -1 : 0;
}

inline PyObject* PyList_GetItemRef(PyObject* list, Py_ssize_t index) {
  PyObject* item = PyList_GetItem(list, index);
  Py_XINCREF(item);
  return item;
}

inline int PyLong_AsInt(PyObject* obj) {
  long value = PyLong_AsLong(obj);
  if (value == -1 && PyErr_Occurred()) return -1;
  if (value < INT_MIN || value > INT_MAX) {
    PyErr_SetString(PyExc_OverflowError, "Python int too large to convert to C int");
    return -1;
  }
  return static_cast<int>(value);
}
#endif

// ---- 128-bit integers (3.13 native-bytes calls; 3.14 export/writer) ---------------------------

inline PyObject* om_long_from_u128(unsigned __int128 value) {
#if PY_VERSION_HEX >= 0x030D0000
  return PyLong_FromUnsignedNativeBytes(&value, sizeof(value), Py_ASNATIVEBYTES_LITTLE_ENDIAN);
#else
  return _PyLong_FromByteArray(reinterpret_cast<const unsigned char*>(&value), sizeof(value),
                               /*little_endian=*/1, /*is_signed=*/0);
#endif
}

inline PyObject* om_long_from_i128(__int128 value) {
#if PY_VERSION_HEX >= 0x030D0000
  return PyLong_FromNativeBytes(&value, sizeof(value), Py_ASNATIVEBYTES_LITTLE_ENDIAN);
#else
  return _PyLong_FromByteArray(reinterpret_cast<const unsigned char*>(&value), sizeof(value),
                               /*little_endian=*/1, /*is_signed=*/1);
#endif
}

// `obj` must be an int. 0 on success; 1 when the value needs more than 128 bits (no exception
// set); -1 with an exception set on any other failure.
inline int om_long_as_i128(PyObject* obj, __int128* out) {
#if PY_VERSION_HEX >= 0x030D0000
  Py_ssize_t need = PyLong_AsNativeBytes(obj, out, sizeof(*out), Py_ASNATIVEBYTES_LITTLE_ENDIAN);
  if (need < 0) return -1;
  return need > static_cast<Py_ssize_t>(sizeof(*out)) ? 1 : 0;
#else
  if (_PyLong_AsByteArray(reinterpret_cast<PyLongObject*>(obj),
                          reinterpret_cast<unsigned char*>(out), sizeof(*out), /*little_endian=*/1,
                          /*is_signed=*/1) == 0) {
    return 0;
  }
  if (PyErr_ExceptionMatches(PyExc_OverflowError)) {
    PyErr_Clear();
    return 1;
  }
  return -1;
#endif
}

// ---- Critical sections (3.13) -----------------------------------------------------------------

// Without a free-threaded build the GIL already serialises the protected code.
#if PY_VERSION_HEX < 0x030D0000
#define Py_BEGIN_CRITICAL_SECTION(op) {
#define Py_END_CRITICAL_SECTION() }
#endif
