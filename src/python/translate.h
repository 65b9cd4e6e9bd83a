// The translator classes: LP and MPS text (PyLpTranslator, PyMpsTranslator), dense QUBO
// matrices (PyQuboTranslator with its result class PyQubo) and BQM arrays (PyBqmTranslator).
// None of them can be instantiated; each offers static methods `to_om` and `from_om`.
#pragma once

#include <Python.h>

namespace om::py {

PyTypeObject* py_lp_translator_type();
PyTypeObject* py_mps_translator_type();
PyTypeObject* py_qubo_translator_type();
PyTypeObject* py_qubo_type();
PyTypeObject* py_bqm_translator_type();

}  // namespace om::py
