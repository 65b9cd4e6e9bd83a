// Module entry of orvane_model._om: multi-phase initialisation whose execution step fills the
// module in a fixed order. Everything a caller reaches by name is added here, and __all__ lists
// the names in the order of addition.
#include <string>

#include "binding/compat.h"
#include "binding/panic.h"
#include "binding/py_exceptions.h"
#include "binding/pycause.h"
#include "binding/pyref.h"
#include "error/error.h"
#include "python/analysis.h"
#include "python/backward_registry.h"
#include "python/bounds.h"
#include "python/builtin_pass.h"
#include "python/constraint.h"
#include "python/constraint_collection.h"
#include "python/enums.h"
#include "python/environment.h"
#include "python/expression.h"
#include "python/if_else.h"
#include "python/metadata.h"
#include "python/model.h"
#include "python/model_specs.h"
#include "python/pass_extraction.h"
#include "python/pass_manager.h"
#include "python/pipeline.h"
#include "python/quicksum.h"
#include "python/solution.h"
#include "python/terms.h"
#include "python/timer.h"
#include "python/transform_context.h"
#include "python/transform_record.h"
#include "python/translate.h"
#include "python/variable.h"

namespace om::py {

namespace {

using TypeAccessor = PyTypeObject* (*)();

// Pairs an attribute name with an accessor rather than a type pointer, so each type object is
// fetched only when the execution step reaches its row; a null result from the accessor counts as
// a failure with the exception already set.
struct ModuleClass {
  const char* name;
  TypeAccessor type;
};

// The module classes, added in this order (the order of __all__), after quicksum and before the
// backward registry is filled and the exception classes are added.
constexpr ModuleClass kModuleClasses[] = {
    {"PyValueSource", &py_value_source_type},
    {"PyVtype", &py_vtype_type},
    {"PySense", &py_sense_type},
    {"PyCtype", &py_ctype_type},
    {"PyComparator", &py_comparator_type},
    {"PyTranslationTarget", &py_translation_target_type},
    {"PyUnbounded", &py_unbounded_type},
    {"PyExpression", &py_expression_type},
    {"PyVariable", &py_variable_type},
    {"PyEnvironment", &py_environment_type},
    {"PyBounds", &py_bounds_type},
    {"PyModel", &py_model_type},
    {"PyModelMetadata", &py_model_metadata_type},
    {"PyConstraint", &py_constraint_type},
    {"PyModelSpecs", &py_model_specs_type},
    {"PyConstraintCollection", &py_constraint_collection_type},
    {"PySolution", &py_solution_type},
    {"PyTimer", &py_timer_type},
    {"PyConstraintCollectionIterator", &py_constraint_collection_iterator_type},
    {"PyExpressionIterator", &py_expression_iterator_type},
    {"PyConstant", &py_constant_type},
    {"PyLinear", &py_linear_type},
    {"PyQuadratic", &py_quadratic_type},
    {"PyHigherOrder", &py_higher_order_type},
    {"PyLpTranslator", &py_lp_translator_type},
    {"PyMpsTranslator", &py_mps_translator_type},
    {"PyBqmTranslator", &py_bqm_translator_type},
    {"PyQuboTranslator", &py_qubo_translator_type},
    {"PyQubo", &py_qubo_type},
    {"PyPassManager", &py_pass_manager_type},
    {"PyTransformationOutput", &py_transformation_output_type},
    {"PyTransformationRecord", &py_transformation_record_type},
    {"PyPassContext", &py_pass_context_type},
    {"PyTransformationPass", &py_transformation_pass_type},
    {"PyAnalysisPass", &py_analysis_pass_type},
    {"PyControlFlowPass", &py_control_flow_pass_type},
    {"PyControlFlowPlan", &py_control_flow_plan_type},
    {"PyPipeline", &py_pipeline_type},
    {"PyPassEntry", &py_pass_entry_type},
    {"PyCompositePass", &py_composite_pass_type},
    {"PyMetaAnalysisPass", &py_meta_analysis_pass_type},
    {"PyCheckModelSpecsAnalysis", &py_check_specs_analysis_type},
    {"PyMaxBiasAnalysis", &py_max_bias_analysis_type},
    {"PyMaxBias", &py_max_bias_type},
    {"PyMinValueForConstraintAnalysis", &py_min_value_analysis_type},
    {"PyMinConstraintValues", &py_min_constraint_values_type},
    {"PySpecsAnalysis", &py_specs_analysis_type},
// The built-in pass classes, one per row of their table.
#define OM_BUILTIN_PASS(Key, name, Pass, PyClass, ...) {PyClass, &builtin_pass_type<Pass>},
#include "transform/builtin_passes.def"
    {"PyIfElsePass", &py_if_else_pass_type},
    {"PyToUnconstrainedBinaryPipeline", &py_to_unconstrained_binary_pipeline_type},
    {"PyToBinaryMinimizationPipeline", &py_to_binary_minimization_pipeline_type},
};
// 50 classes listed here and one per built-in pass.
constexpr size_t kBuiltinPassCount = 0
#define OM_BUILTIN_PASS(...) +1
#include "transform/builtin_passes.def"
    ;
// Both uses of builtin_passes.def expand one item per row, so the table and kBuiltinPassCount grow
// together; adding or removing a hand-written row without changing 50 stops the build. For
// example, with 12 built-in passes the table must hold 62 entries.
static_assert(sizeof(kModuleClasses) / sizeof(kModuleClasses[0]) == 50 + kBuiltinPassCount);

// Fills the process-wide backward registry of the transformation engine (a map keyed by pass
// identifier, so a second import replaces its entries with equal ones).
void fill_backward_registry() { register_backward_functions(); }

// A value the step itself makes could not be made: the pending exception goes to the
// unraisable hook and the step fails.
[[noreturn]] void null_object_failure() {
  // PyErr_WriteUnraisable reports the pending exception and clears it, so its text is not lost
  // before internal_failure takes over; the [[noreturn]] marking means control never comes back to
  // the caller.
  PyErr_WriteUnraisable(nullptr);
  internal_failure("PyObject pointer is null");
}

// Always returns false, so callers can write `return raise_if_none_set();`. This keeps the rule
// that a failing step leaves an exception set: a SystemError is used only when the failed call set
// nothing.
bool raise_if_none_set() {
  if (!PyErr_Occurred()) {
    PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
  }
  return false;
}

// Appends `name` to __all__ (made on first use), then sets the attribute.
bool add_attribute(PyObject* module, PyObject* name, PyObject* value) {
  // PyObject_GetOptionalAttr returns 1 when the attribute was found, 0 when it is absent (no
  // exception), and -1 on error; only -1 is a failure here.
  PyObject* all_name = PyUnicode_InternFromString("__all__");
  if (all_name == nullptr) null_object_failure();
  PyRef all_key = PyRef::steal(all_name);
  PyObject* found = nullptr;
  int rc = PyObject_GetOptionalAttr(module, all_key.get(), &found);
  if (rc < 0) return raise_if_none_set();
  // When rc is 0, `found` is null and this PyRef starts empty until the branch below fills it.
  PyRef all = PyRef::steal(found);
  if (rc == 0) {
    // On the first call the empty list is stored as __all__ before anything is appended, so every
    // later call finds it and appends in call order.
    all = PyRef::steal(PyList_New(0));
    if (!all) return raise_if_none_set();
    if (PyObject_SetAttr(module, all_key.get(), all.get()) < 0) return raise_if_none_set();
  } else if (!PyList_Check(all.get())) {
    std::string type = Py_TYPE(all.get())->tp_name;
    PyErr_Format(PyExc_TypeError, "'%s' object is not an instance of 'list'", type.c_str());
    return false;
  }
  // A failed append is turned into an internal failure rather than a Python error, and the
  // exception's debug text is carried in the message.
  if (PyList_Append(all.get(), name) < 0) {
    PyObject* exc = PyErr_GetRaisedException();
    std::string detail = exc != nullptr ? exception_debug_text(exc) : std::string();
    Py_XDECREF(exc);
    internal_failure("could not append __name__ to __all__: " + detail);
  }
  // The name goes into __all__ before the attribute is set, which is why __all__ lists names in
  // the order of the add calls.
  if (PyObject_SetAttr(module, name, value) < 0) return raise_if_none_set();
  return true;
}

// Builds a new str key for the name; a key that cannot be made counts as an internal failure
// instead of a raised error.
bool add_attribute(PyObject* module, const char* name, PyObject* value) {
  PyObject* key = PyUnicode_FromString(name);
  if (key == nullptr) null_object_failure();
  PyRef k = PyRef::steal(key);
  return add_attribute(module, k.get(), value);
}

// Binds the C function to the module, with the module as its self and the module's name as its
// __module__. The attribute name is read back from the function's own __name__ (taken from the
// PyMethodDef), so the attribute and its __all__ entry always match the definition.
bool add_function(PyObject* module, PyMethodDef* def) {
  PyRef module_name = PyRef::steal(PyModule_GetNameObject(module));
  if (!module_name) return raise_if_none_set();
  PyRef fn = PyRef::steal(PyCFunction_NewEx(def, module, module_name.get()));
  if (!fn) return raise_if_none_set();
  PyRef fn_name = PyRef::steal(PyObject_GetAttrString(fn.get(), "__name__"));
  if (!fn_name) return raise_if_none_set();
  if (!PyUnicode_Check(fn_name.get())) {
    PyErr_SetString(PyExc_TypeError, "'__name__' of a module function is not a str");
    return false;
  }
  return add_attribute(module, fn_name.get(), fn.get());
}

// The steps run in a fixed order: version, ABI marker, quicksum, the class table, the backward
// registry, then the exception classes. A step that fails returns false with an exception set, and
// attributes added before it stay on the module.
bool exec_steps(PyObject* module) {
  install_interrupt_check();
  PyObject* version = PyUnicode_FromString("0.6.11");
  if (version == nullptr) null_object_failure();
  PyRef v = PyRef::steal(version);
  if (!add_attribute(module, "__version__", v.get())) return false;

  PyObject* abi = PyLong_FromLong(1);
  if (abi == nullptr) null_object_failure();
  PyRef a = PyRef::steal(abi);
  if (!add_attribute(module, "__capsule_abi__", a.get())) return false;

  if (!add_function(module, quicksum_method_def())) return false;

  // Each accessor may build its type on this first call, so a type that cannot be built stops the
  // step at its row.
  for (const ModuleClass& cls : kModuleClasses) {
    PyTypeObject* type = cls.type();
    if (type == nullptr) return false;
    if (!add_attribute(module, cls.name, reinterpret_cast<PyObject*>(type))) return false;
  }

  // Returns nothing, so this step cannot fail the import.
  fill_backward_registry();

  // Each exception class is added under its type's own name from PyType_GetName, so the attribute
  // equals the class's __name__.
  for (ExcClass cls : kModuleExceptionOrder) {
    PyObject* type = exception_class(cls);
    PyRef name = PyRef::steal(PyType_GetName(reinterpret_cast<PyTypeObject*>(type)));
    if (!name) return raise_if_none_set();
    if (!add_attribute(module, name.get(), type)) return false;
  }
  return true;
}

// The exec slot must return 0 on success or -1 with an exception set. The lambda maps the step's
// bool to that value, and entry from binding/panic.h runs it.
int module_exec(PyObject* module) {
  return entry([module]() -> int { return exec_steps(module) ? 0 : -1; });
}

// Py_mod_exec runs module_exec once the module object exists. OM_MOD_GIL_NOT_USED_SLOT expands to
// the GIL slot entry (with its comma) where the compat header supplies one, ahead of the zero
// terminator.
PyModuleDef_Slot g_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&module_exec)},
    OM_MOD_GIL_NOT_USED_SLOT{0, nullptr},
};

// The size of 0 means no per-module state. The method table is null because quicksum is added by
// the execution step instead.
PyModuleDef g_module = {
    PyModuleDef_HEAD_INIT, "_om", "", 0, nullptr, g_slots, nullptr, nullptr, nullptr,
};

}  // namespace

}  // namespace om::py

// PyModuleDef_Init returns the definition itself, which selects multi-phase initialisation: the
// interpreter creates the module and then runs the exec slot. The function name must end in the
// module name "_om".
PyMODINIT_FUNC PyInit__om() { return PyModuleDef_Init(&om::py::g_module); }
