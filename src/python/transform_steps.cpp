// Placeholders until the pass classes and adapters are built: no object is a built-in pass, and
// passes written in Python and steps back to Python are refused.
#include "python/transform_steps.h"

#include "binding/pyerr.h"

namespace om::py {

bool is_builtin_pass(PyObject*) { return false; }

std::optional<Pass> builtin_step_of(PyObject*) {
  raise_type_error("built-in passes are not available");
  return std::nullopt;
}

std::optional<Pass> adapter_step_of(PyObject*, PythonPassKind) {
  raise_type_error("passes written in Python are not available");
  return std::nullopt;
}

PyRef step_to_python(const Pass&) { return raise_type_error("steps cannot be returned to Python"); }

PyRef new_py_max_bias(double) { return raise_type_error("analysis results are not available"); }

PyRef new_py_min_constraint_values(const MinConstraintValues&) {
  return raise_type_error("analysis results are not available");
}

void add_artifact_restore_method(ClassOf<ErasedArtifact>&) {}

}  // namespace om::py
