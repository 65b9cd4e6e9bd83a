// Module entry of orvane_model._om.
#include <Python.h>

namespace {

int om_exec(PyObject* module) {
  return PyModule_AddStringConstant(module, "__version__", "0.6.11");
}

PyModuleDef_Slot om_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(om_exec)},
    {0, nullptr},
};

PyModuleDef om_module = {
    PyModuleDef_HEAD_INIT, "_om", nullptr, 0, nullptr, om_slots, nullptr, nullptr, nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__om() { return PyModuleDef_Init(&om_module); }
