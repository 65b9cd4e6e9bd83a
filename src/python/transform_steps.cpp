// Built-in pass and analysis objects as engine steps: a new shared engine pass holding a copy of
// the object's configuration. (Adapters of passes written in Python and steps back to Python
// objects: python/adapter.cpp; the analysis result objects: python/analysis.cpp; the artifact
// restore: python/artifact_restore.cpp.)
#include "python/transform_steps.h"

#include <memory>

#include "python/analysis.h"
#include "python/builtin_pass.h"

namespace om::py {
namespace {

// The object's configuration copied under its shared borrow into a new shared engine pass.
template <class P, class Interface>
std::optional<Pass> copy_step(PyObject* obj) {
  auto* inst = Instance<P>::cast(obj);
  BorrowGuard guard;
  if (!guard.acquire(inst->borrow, Borrow::Shared)) return std::nullopt;
  return Pass(std::shared_ptr<const Interface>(std::make_shared<const P>(inst->value)));
}

using StepOf = std::optional<Pass> (*)(PyObject*);

struct BuiltinClass {
  ClassDef& (*cls)();
  StepOf step;
};

template <class P, class Interface, ClassOf<P>& (*Cls)()>
BuiltinClass builtin() {
  return BuiltinClass{+[]() -> ClassDef& { return Cls(); }, &copy_step<P, Interface>};
}

// In the order the extraction tries them.
const BuiltinClass* builtin_classes(size_t& n) {
  static const BuiltinClass kClasses[] = {
      builtin<CheckModelSpecsAnalysis, AnalysisPass, &py_check_specs_analysis_class>(),
      builtin<MaxBiasAnalysis, AnalysisPass, &py_max_bias_analysis_class>(),
      builtin<MinValueForConstraintAnalysis, AnalysisPass, &py_min_value_analysis_class>(),
      builtin<SpecsAnalysis, AnalysisPass, &py_specs_analysis_class>(),
      builtin<BinarySpinPass, TransformationPass, &py_binary_spin_pass_class>(),
      builtin<ChangeSensePass, TransformationPass, &py_change_sense_pass_class>(),
      builtin<EqualityConstraintsToQuadraticPenaltyPass, TransformationPass,
              &py_equality_penalty_pass_class>(),
      builtin<GeToLeConstraintsPass, TransformationPass, &py_ge_to_le_pass_class>(),
      builtin<IntegerToBinaryPass, TransformationPass, &py_integer_to_binary_pass_class>(),
      builtin<LeToEqConstraintsPass, TransformationPass, &py_le_to_eq_pass_class>(),
      builtin<ReduceInvertedBinaryPass, TransformationPass,
              &py_reduce_inverted_binary_pass_class>(),
  };
  n = sizeof(kClasses) / sizeof(kClasses[0]);
  return kClasses;
}

const BuiltinClass* builtin_class_of(PyObject* obj) {
  size_t n = 0;
  const BuiltinClass* classes = builtin_classes(n);
  for (size_t i = 0; i < n; ++i) {
    if (is_instance_of(obj, classes[i].cls())) return &classes[i];
  }
  return nullptr;
}

}  // namespace

bool is_builtin_pass(PyObject* obj) { return builtin_class_of(obj) != nullptr; }

std::optional<Pass> builtin_step_of(PyObject* obj) {
  const BuiltinClass* cls = builtin_class_of(obj);
  if (cls == nullptr) internal_failure("not a built-in pass object");
  return cls->step(obj);
}

}  // namespace om::py
