// PyPassContext: reads analysis results by key. Built-in keys have their own result classes;
// any other key holds the Python object a pass written in Python stored.
#include "python/transform_context.h"

#include <string>
#include <utility>

#include "binding/capsule.h"
#include "binding/once.h"
#include "binding/pyerr.h"
#include "python/model_specs.h"
#include "python/transform_record.h"
#include "python/transform_steps.h"
#include "transform/analyses.h"
#include "transform/pass_ids.h"

namespace om::py {

// Drops the reference this result object holds to the stored Python object.
PythonResultObject::~PythonResultObject() { release_ref(obj_); }

namespace {

constexpr const char* kCapsuleName = "builtins.capsule.PyPassContext";
constexpr ParamList kNew{"PyPassContext"};
constexpr ParamList kRequireAnalysis{"PyPassContext.require_analysis", {"key"}};
constexpr ParamList kFromCapsule{"PyPassContext._from_capsule", {"capsule"}};
constexpr const char* kRequireAnalysisDoc =
    "Resolve an analysis result by key and convert it to a Python object.\n\nBuilt-in analyses "
    "have dedicated wrapper types so Python code sees a\nstable API. For adapter-based analyses, "
    "the method falls back to the\nerased result objects stored under their dynamic keys.";

// Starts with an empty PassContext. The handle points to a const context, so no method of this
// class can change the analyses.
PyRef context_new(PyTypeObject* cls, Args args) {
  if (!kNew.parse(args)) return {};
  return create_instance(cls, PassContextHandle(std::make_shared<const PassContext>()));
}

PyRef missing(std::string_view key) {
  return raise_transpiler_error(TranspilerError::missing_analysis(std::string(key)));
}

PyRef context_require_analysis(PyPassContextObject& self, Args args) {
  auto argv = kRequireAnalysis.parse(args);
  if (!argv) return {};
  std::string_view key;
  if (!extract_str(argv[0], "key", key)) return {};
  const PassContext& ctx = *self.value;
  // find() gives null when no analysis is stored under the key. Each branch below then reports it
  // as missing.
  const AnalysisValue* found = ctx.find(key);
  // Built-in keys hold their own result types; anything else under them reads as missing.
  if (key == pass_ids::kSpecs) {
    auto v = found != nullptr ? found->get<ModelSpecs>() : nullptr;
    return v ? new_py_model_specs(*v) : missing(key);
  }
  if (key == pass_ids::kMaxBias) {
    auto v = found != nullptr ? found->get<MaxBias>() : nullptr;
    return v ? new_py_max_bias(v->value) : missing(key);
  }
  if (key == pass_ids::kCheckSpecs) {
    auto v = found != nullptr ? found->get<EmptyMarker>() : nullptr;
    // The CheckSpecs analysis stores only a marker, so when present it reads as None rather than
    // as a result object.
    return v ? PyRef::none() : missing(key);
  }
  if (key == pass_ids::kMinValueForConstraint) {
    auto v = found != nullptr ? found->get<MinConstraintValues>() : nullptr;
    return v ? new_py_min_constraint_values(*v) : missing(key);
  }
  if (found != nullptr) {
    // The stored Python object itself is returned with a new reference, not a copy. Changes made
    // to it from Python are therefore seen by every reader.
    if (auto r = found->get<PythonAnalysisResult>()) return PyRef::borrow(r->get());
    if (auto r = found->get<PythonMetaAnalysisResult>()) return PyRef::borrow(r->get());
  }
  return missing(key);
}

PyRef context_to_capsule(PyPassContextObject& self) {
  // The capsule stores a non-const pointer. The constness is restored when the capsule is read
  // back below.
  return make_cell_capsule(kCapsuleName, std::const_pointer_cast<PassContext>(self.value));
}

PyRef context_from_capsule(Args args) {
  // Gives null, with an error set, when the argument is not a capsule carrying kCapsuleName.
  auto cell = cell_from_capsule_args(args, kFromCapsule.fname(), kCapsuleName);
  if (!cell) return {};
  return new_py_pass_context(std::static_pointer_cast<const PassContext>(cell));
}

}  // namespace

ClassOf<PassContextHandle>& py_pass_context_class() {
  static ClassOf<PassContextHandle>* def = [] {
    auto* d = ClassDef::make<PassContextHandle>("PyPassContext");
    d->constructor<&context_new>(kNew)
        .subclassable()
        .method<&context_require_analysis>(kRequireAnalysis, kRequireAnalysisDoc)
        .method_noargs<&context_to_capsule>("_to_capsule")
        .static_method<&context_from_capsule>(kFromCapsule);
    return d;
  }();
  return *def;
}

PyTypeObject* py_pass_context_type() { return type_object(py_pass_context_class()); }

PyRef new_py_pass_context(PassContextHandle context) {
  return create_instance(type_object_or_fail(py_pass_context_class()), std::move(context));
}

PyRef new_py_pass_context_copy(const PassContext& context) {
  // The new object owns its own copy, so it is independent of `context` and of its owner.
  return new_py_pass_context(std::make_shared<const PassContext>(context));
}

PassContextHandle downcast_py_pass_context(PyObject* obj, const char* param) {
  // On a type mismatch the error names `param` in a note and null is returned.
  if (!is_instance_of(obj, py_pass_context_class())) {
    raise_not_instance(obj, "PyPassContext");
    add_param_note(param);
    return nullptr;
  }
  auto* inst = PyPassContextObject::cast(obj);
  BorrowGuard guard;
  // The shared borrow is held only while the handle is copied and is released by the guard on
  // return. The returned shared_ptr keeps the context alive after that.
  if (!guard.acquire(inst->borrow, Borrow::Shared)) {
    add_param_note(param);
    return nullptr;
  }
  return inst->value;
}

}  // namespace om::py
