// Number conversions that run an operand's own code. Reading a float or an integer from an object
// may call its __float__ or __index__; a failure there is the object's own exception (a
// MemoryError, a KeyboardInterrupt, a bug in its class) and must reach the caller unchanged.
// Only a refusal may become the module's own answer (a TypeError, or NotImplemented from an
// operator): the object offering no conversion of the kind asked for, the interpreter finding
// the number out of range, or the conversion raising TypeError, which is how an object says it
// does not convert (a NumPy array of several elements does so, and its own reflected operator
// must then get its turn). These helpers run the object's conversion first and hand back the
// plain int or float to read the number from, so that the reading that follows can fail only
// by refusal.
#pragma once

#include "binding/pyref.h"
#include "core/cell.h"

namespace om::py {

namespace detail {

// After a failed own conversion: a TypeError is a refusal, cleared, and `out` becomes None,
// whose reading as a number fails by refusal; any other exception stands (false).
inline bool refused_by_type_error(PyRef& out) {
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) return false;
  PyErr_Clear();
  out = PyRef::borrow(Py_None);
  return true;
}

}  // namespace detail

// True with `out` the object to read a float from: `obj` itself when reading it runs no code of
// its own class (a float, an int not overriding __float__, an object offering no conversion:
// reading that one fails with a refusal), or else the float of its __float__ or the int of its
// __index__ (the order PyFloat_AsDouble tries them); None when that conversion raised TypeError.
// False with that conversion's exception set otherwise.
inline bool run_own_float_conversion(PyObject* obj, PyRef& out) {
  PyNumberMethods* nb = Py_TYPE(obj)->tp_as_number;
  const bool plain = PyFloat_Check(obj) || nb == nullptr ||
                     (PyLong_Check(obj) && nb->nb_float == PyLong_Type.tp_as_number->nb_float) ||
                     (nb->nb_float == nullptr && nb->nb_index == nullptr);
  if (plain) {
    out = PyRef::borrow(obj);
    return true;
  }
  lock_checks::require_none_held("an operand's own number conversion");
  out = PyRef::steal(nb->nb_float != nullptr ? PyNumber_Float(obj) : PyNumber_Index(obj));
  return out || detail::refused_by_type_error(out);
}

// The same for an integer: `obj` itself when it is an int or offers no __index__, else the int
// its __index__ returned. False with that conversion's exception set.
inline bool run_own_index_conversion(PyObject* obj, PyRef& out) {
  if (PyLong_Check(obj) || !PyIndex_Check(obj)) {
    out = PyRef::borrow(obj);
    return true;
  }
  lock_checks::require_none_held("an operand's own number conversion");
  out = PyRef::steal(PyNumber_Index(obj));
  return out || detail::refused_by_type_error(out);
}

// The result of an operator slot that does not take an operand: NotImplemented, unless the
// operand's own conversion raised, whose exception then stands.
inline PyRef not_implemented_unless_raised() {
  if (PyErr_Occurred()) return PyRef();
  return PyRef::borrow(Py_NotImplemented);
}

}  // namespace om::py
