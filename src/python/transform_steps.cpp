// Built-in pass and analysis objects as engine steps: a new shared engine pass holding a copy of
// the object's configuration, found through the table of built-in passes (python/builtin_pass.h).
// (Adapters of passes written in Python and steps back to Python objects: python/adapter.cpp; the
// analysis result objects: python/analysis.cpp; the artifact restore: python/artifact_restore.cpp.)
#include "python/transform_steps.h"

#include "python/builtin_pass.h"

namespace om::py {
namespace {

using StepOf = std::optional<Pass> (*)(PyObject*);

// The step maker of the built-in class `obj` is an instance of, or null. The analyses are tried
// first, then the passes, each in table order.
StepOf builtin_step_maker(PyObject* obj) {
  for (const BuiltinAnalysisEntry& e : builtin_analysis_entries()) {
    if (is_instance_of(obj, e.cls())) return e.step;
  }
  for (const BuiltinPassEntry& e : builtin_pass_entries()) {
    if (is_instance_of(obj, e.cls())) return e.step;
  }
  return nullptr;
}

}  // namespace

bool is_builtin_pass(PyObject* obj) { return builtin_step_maker(obj) != nullptr; }

std::optional<Pass> builtin_step_of(PyObject* obj) {
  StepOf step = builtin_step_maker(obj);
  if (step == nullptr) internal_failure("not a built-in pass object");
  return step(obj);
}

}  // namespace om::py
