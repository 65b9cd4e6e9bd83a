// The built-in analysis classes and their result classes.
#include "python/analysis.h"

#include <optional>
#include <utility>

#include "binding/result.h"
#include "python/builtin_pass.h"
#include "python/builtin_pass_frame.h"
#include "python/convert.h"
#include "python/model.h"
#include "python/model_specs.h"
#include "python/transform_context.h"
#include "python/transform_record.h"
#include "python/transform_steps.h"

namespace om::py {
namespace {

// The model argument copied (environment shared: the analyses only read it), then the context
// checked, in that order.
std::optional<Model> run_arguments(Args args, const ParamList<2>& params) {
  // Each failure below returns nullopt, and every `run` method turns that into an empty result. A
  // failed parse adds no note of its own here; the model and borrow failures add the "model"
  // parameter note.
  auto argv = params.parse(args);
  if (!argv) return std::nullopt;
  // The cast on the next lines relies on this check having passed, so the check must stay before
  // it.
  if (downcast_py_model(argv[0]) == nullptr) {
    add_param_note("model");
    return std::nullopt;
  }
  ModelHandle handle;
  {
    auto* inst = PyModelObject::cast(argv[0]);
    // The shared borrow lasts only for this block: it covers copying the handle, and it is
    // released before the clone reads through the handle.
    BorrowGuard guard;
    if (!guard.acquire(inst->borrow, Borrow::Shared)) {
      add_param_note("model");
      return std::nullopt;
    }
    handle = inst->value.model;
  }
  // The `ctx` argument is only type-checked after the copy. None of the `run` methods in this file
  // use its value.
  Model copy = clone_model(*handle.read());
  if (!downcast_py_pass_context(argv[1], "ctx")) return std::nullopt;
  return copy;
}

template <class A>
PyRef analysis_name(Instance<A>& self) {
  return py_text(self.value.name());
}

// The argument is ignored. If `PyList_New` fails, the result is an empty `PyRef`.
PyRef empty_list(PyObject*) { return PyRef::steal(PyList_New(0)); }

template <class A>
PyRef analysis_requires(Instance<A>&) {
  return empty_list(nullptr);
}

template <class A>
PyRef analysis_label(Instance<A>& self) {
  return py_text(self.value.label());
}

// The members every analysis class has besides `run` and `provides`.
template <class A>
void add_analysis_frame(ClassOf<A>& d) {
  // `subclassable` lets Python code derive from the class, and `str` makes `label()` the
  // instance's string form.
  d.subclassable()
      .template method_noargs<&analysis_name<A>>("name")
      .template method_noargs<&analysis_requires<A>>("requires")
      .template str<&analysis_label<A>>();
}

// The class of an analysis, named by its row.
template <class A>
ClassOf<A>* make_analysis_class() {
  // The Python class name comes from the analysis's row in the built-in pass table.
  return ClassDef::make<A>(BuiltinAnalysisRow<A>::kPyClass);
}

template <class A>
PyRef new_analysis(ClassOf<A>& def, A value) {
  // The class is resolved to its type object first, and the copied analysis value is then moved
  // into the new instance.
  return create_instance(type_object_or_fail(def), std::move(value));
}

// ---- max-bias ---------------------------------------------------------------------------------

constexpr ParamList kMaxBiasNew{"PyMaxBiasAnalysis"};
// The names "model" and "ctx" are the parameter names that `add_param_note` reports on failure.
constexpr ParamList kMaxBiasRun{"PyMaxBiasAnalysis.run", {"model", "ctx"}};
constexpr ParamList kMaxBiasProvides{"PyMaxBiasAnalysis.provides"};

PyRef max_bias_new(PyTypeObject* cls, Args args) {
  // The constructor takes no arguments, and `parse` rejects any that are given.
  if (!kMaxBiasNew.parse(args)) return {};
  return create_instance(cls, MaxBiasAnalysis());
}
// `provides` is bound as a class method. It returns the pass id string without needing an
// instance.
PyRef max_bias_provides(PyTypeObject*, Args args) {
  if (!kMaxBiasProvides.parse(args)) return {};
  return py_text(pass_ids::kMaxBias);
}
PyRef max_bias_run(Instance<MaxBiasAnalysis>&, Args args) {
  auto model = run_arguments(args, kMaxBiasRun);
  if (!model) return {};
  // `compute_max_bias` has no failure path here, unlike the other three `run` methods. Its double
  // is wrapped directly in a `PyMaxBias`.
  return new_py_max_bias(compute_max_bias(*model));
}

// ---- min-value-for-constraint -----------------------------------------------------------------

constexpr ParamList kMinValueNew{"PyMinValueForConstraintAnalysis"};
constexpr ParamList kMinValueRun{"PyMinValueForConstraintAnalysis.run", {"model", "ctx"}};
constexpr ParamList kMinValueProvides{"PyMinValueForConstraintAnalysis.provides"};

PyRef min_value_new(PyTypeObject* cls, Args args) {
  if (!kMinValueNew.parse(args)) return {};
  return create_instance(cls, MinValueForConstraintAnalysis());
}
PyRef min_value_provides(PyTypeObject*, Args args) {
  if (!kMinValueProvides.parse(args)) return {};
  return py_text(pass_ids::kMinValueForConstraint);
}
PyRef min_value_run(Instance<MinValueForConstraintAnalysis>&, Args args) {
  auto model = run_arguments(args, kMinValueRun);
  if (!model) return {};
  // Only the model's constraints are read. A failure is raised as a Python exception through
  // `raise_failure_of`.
  auto mins = compute_min_constraint_values(model->constraints);
  if (!mins) return raise_failure_of(std::move(mins));
  return new_py_min_constraint_values(mins.value());
}

// ---- specs ------------------------------------------------------------------------------------

constexpr ParamList kSpecsNew{"PySpecsAnalysis"};
constexpr ParamList kSpecsRun{"PySpecsAnalysis.run", {"model", "ctx"}};
constexpr ParamList kSpecsProvides{"PySpecsAnalysis.provides"};

PyRef specs_new(PyTypeObject* cls, Args args) {
  if (!kSpecsNew.parse(args)) return {};
  return create_instance(cls, SpecsAnalysis());
}
PyRef specs_provides(PyTypeObject*, Args args) {
  if (!kSpecsProvides.parse(args)) return {};
  return py_text(pass_ids::kSpecs);
}
PyRef specs_run(Instance<SpecsAnalysis>&, Args args) {
  auto model = run_arguments(args, kSpecsRun);
  if (!model) return {};
  auto specs = specs_of(*model);
  if (!specs) return raise_failure_of(std::move(specs));
  return new_py_model_specs(specs.value());
}

// ---- check-specs ------------------------------------------------------------------------------

constexpr ParamList kCheckNew{"PyCheckModelSpecsAnalysis", {"specs"}};
constexpr ParamList kCheckRun{"PyCheckModelSpecsAnalysis.run", {"model", "ctx"}};
constexpr ParamList kCheckProvides{"PyCheckModelSpecsAnalysis.provides"};

PyRef check_new(PyTypeObject* cls, Args args) {
  auto argv = kCheckNew.parse(args);
  if (!argv) return {};
  // A non-`PyModelSpecs` argument raises a type error, and the "specs" note is then added to it.
  if (!is_instance_of(argv[0], py_model_specs_class())) {
    raise_not_instance(argv[0], "PyModelSpecs");
    add_param_note("specs");
    return {};
  }
  ModelSpecs specs;
  {
    auto* inst = PyModelSpecsObject::cast(argv[0]);
    BorrowGuard guard;
    if (!guard.acquire(inst->borrow, Borrow::Shared)) {
      add_param_note("specs");
      return {};
    }
    // The specs are copied out under a shared borrow. Later changes to the Python specs object
    // therefore do not reach this analysis.
    specs = inst->value;
  }
  return create_instance(cls, CheckModelSpecsAnalysis(specs));
}
PyRef check_provides(PyTypeObject*, Args args) {
  if (!kCheckProvides.parse(args)) return {};
  return py_text(pass_ids::kCheckSpecs);
}
PyRef check_run(Instance<CheckModelSpecsAnalysis>& self, Args args) {
  auto model = run_arguments(args, kCheckRun);
  if (!model) return {};
  // The check uses the specs captured at construction. It returns None on success and raises on
  // failure.
  auto checked = check_model_specs(self.value.required(), *model);
  if (!checked) return raise_failure_of(std::move(checked));
  return PyRef::none();
}

// ---- result classes ---------------------------------------------------------------------------

PyRef max_bias_val(Instance<MaxBias>& self) { return to_py(self.value.value); }

PyRef min_values_vals(Instance<MinConstraintValues>& self) {
  auto values = self.value.values;
  // If any step fails (dict creation, key, value or insertion), an empty result is returned and
  // the partly filled dict is released.
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return {};
  for (const auto& [name, v] : values) {
    PyRef key = py_text(name);
    if (!key) return {};
    PyRef val = to_py(v);
    // `PyDict_SetItem` takes its own references, so `key` and `val` are released at the end of
    // each iteration without harm.
    if (!val || PyDict_SetItem(dict.get(), key.get(), val.get()) < 0) return {};
  }
  return dict;
}

ClassOf<MaxBias>& py_max_bias_class() {
  // The lambda runs once, on the first call. Every later call returns the same class definition.
  static ClassOf<MaxBias>* def = [] {
    auto* d = ClassDef::make<MaxBias>("PyMaxBias");
    d->class_attr("__doc__", empty_doc).getter<&max_bias_val>("val");
    return d;
  }();
  return *def;
}

ClassOf<MinConstraintValues>& py_min_constraint_values_class() {
  static ClassOf<MinConstraintValues>* def = [] {
    auto* d = ClassDef::make<MinConstraintValues>("PyMinConstraintValues");
    d->class_attr("__doc__", empty_doc).getter<&min_values_vals>("vals");
    return d;
  }();
  return *def;
}

}  // namespace

// The constructor is registered first, then the shared frame, then the `provides` class method and
// the `run` method.
ClassOf<MaxBiasAnalysis>& py_max_bias_analysis_class() {
  static ClassOf<MaxBiasAnalysis>* def = [] {
    auto* d = make_analysis_class<MaxBiasAnalysis>();
    d->constructor<&max_bias_new>(kMaxBiasNew);
    add_analysis_frame(*d);
    d->class_method<&max_bias_provides>(kMaxBiasProvides).method<&max_bias_run>(kMaxBiasRun);
    return d;
  }();
  return *def;
}

ClassOf<MinValueForConstraintAnalysis>& py_min_value_analysis_class() {
  static ClassOf<MinValueForConstraintAnalysis>* def = [] {
    auto* d = make_analysis_class<MinValueForConstraintAnalysis>();
    d->constructor<&min_value_new>(kMinValueNew);
    add_analysis_frame(*d);
    d->class_method<&min_value_provides>(kMinValueProvides).method<&min_value_run>(kMinValueRun);
    return d;
  }();
  return *def;
}

ClassOf<SpecsAnalysis>& py_specs_analysis_class() {
  static ClassOf<SpecsAnalysis>* def = [] {
    auto* d = make_analysis_class<SpecsAnalysis>();
    d->constructor<&specs_new>(kSpecsNew);
    add_analysis_frame(*d);
    d->class_method<&specs_provides>(kSpecsProvides).method<&specs_run>(kSpecsRun);
    return d;
  }();
  return *def;
}

ClassOf<CheckModelSpecsAnalysis>& py_check_specs_analysis_class() {
  static ClassOf<CheckModelSpecsAnalysis>* def = [] {
    auto* d = make_analysis_class<CheckModelSpecsAnalysis>();
    d->constructor<&check_new>(kCheckNew);
    add_analysis_frame(*d);
    d->class_method<&check_provides>(kCheckProvides).method<&check_run>(kCheckRun);
    return d;
  }();
  return *def;
}

// These type accessors build the class on first use through the accessors above.
PyTypeObject* py_max_bias_analysis_type() { return type_object(py_max_bias_analysis_class()); }
PyTypeObject* py_min_value_analysis_type() { return type_object(py_min_value_analysis_class()); }
PyTypeObject* py_specs_analysis_type() { return type_object(py_specs_analysis_class()); }
PyTypeObject* py_check_specs_analysis_type() {
  return type_object(py_check_specs_analysis_class());
}
PyTypeObject* py_max_bias_type() { return type_object(py_max_bias_class()); }
PyTypeObject* py_min_constraint_values_type() {
  return type_object(py_min_constraint_values_class());
}

// ---- the table's rows (python/builtin_pass.h) ---------------------------------------------------

namespace {

// Only the primary template is declared. Just the four specializations below exist, so using any
// other analysis type fails to link.
template <class A>
ClassOf<A>& analysis_class_of();
template <>
ClassOf<CheckModelSpecsAnalysis>& analysis_class_of() {
  return py_check_specs_analysis_class();
}
template <>
ClassOf<MaxBiasAnalysis>& analysis_class_of() {
  return py_max_bias_analysis_class();
}
template <>
ClassOf<MinValueForConstraintAnalysis>& analysis_class_of() {
  return py_min_value_analysis_class();
}
template <>
ClassOf<SpecsAnalysis>& analysis_class_of() {
  return py_specs_analysis_class();
}

}  // namespace

template <class A>
ClassDef& builtin_analysis_class() {
  return analysis_class_of<A>();
}

template <class A>
std::optional<Pass> builtin_analysis_step(PyObject* obj) {
  auto* inst = Instance<A>::cast(obj);
  BorrowGuard guard;
  if (!guard.acquire(inst->borrow, Borrow::Shared)) return std::nullopt;
  return Pass(std::shared_ptr<const AnalysisPass>(std::make_shared<const A>(inst->value)));
}

template <class A>
std::optional<PyRef> builtin_analysis_object(const AnalysisPass& analysis) {
  // A mismatched type yields nullopt rather than an error, which lets a caller try each table row
  // in turn.
  const auto* a = dynamic_cast<const A*>(&analysis);
  if (a == nullptr) return std::nullopt;
  // The new Python object gets its own copy of the engine analysis.
  return new_analysis(analysis_class_of<A>(), A(*a));
}

// One row of `builtin_passes.def` expands to the three explicit instantiations for its analysis
// type. Key, name and PyClass are unused here.
#define OM_BUILTIN_ANALYSIS(Key, name, Analysis, PyClass)                  \
  template ClassDef& builtin_analysis_class<Analysis>();                   \
  template std::optional<Pass> builtin_analysis_step<Analysis>(PyObject*); \
  template std::optional<PyRef> builtin_analysis_object<Analysis>(const AnalysisPass&);
#include "transform/builtin_passes.def"

PyRef new_py_max_bias(double value) {
  // The double is stored as the `val` of a new `PyMaxBias` instance.
  return create_instance(type_object_or_fail(py_max_bias_class()), MaxBias{value});
}

PyRef new_py_min_constraint_values(const MinConstraintValues& values) {
  // The values are copied, so the new Python object does not share them with the caller.
  return create_instance(type_object_or_fail(py_min_constraint_values_class()),
                         MinConstraintValues(values));
}

}  // namespace om::py
