/*
 * Turns Python pass objects into engine steps in two phases. extract_py_pass classifies an object
 * by class: a built-in pass, an if-else pass, a built-in pipeline, a PyPipeline (whose name and
 * steps are copied right away), or a subclass of one of five Python base classes. passes_to_steps
 * later converts each classified entry into a Pass and raises the invalid-pass TypeError for
 * objects that matched none. pipeline_or_pass_vec_to_steps accepts either a PyPipeline or a
 * sequence of passes, and reports both failures when neither fits. The five subclassable bases and
 * PyControlFlowPlan are each defined once, on first access, through a function-local static.
 */
#include "python/pass_extraction.h"

#include <string>
#include <utility>

#include "binding/args.h"
#include "binding/py_exceptions.h"
#include "binding/pycause.h"
#include "binding/pyerr.h"
#include "binding/sequence.h"
#include "python/convert.h"
#include "python/if_else.h"
#include "python/pipeline.h"

namespace om::py {

namespace {

// A pipeline's name and steps copied under its shared borrow; false (nothing set) when the object
// is no PyPipeline or is held exclusively right now (adding a pipeline to itself lands here).
bool read_py_pipeline_contents(PyObject* obj, std::string& name, StepList& steps) {
  // A non-pipeline sets no exception, so the caller can fall through to other forms.
  if (!is_instance_of(obj, py_pipeline_class())) return false;
  auto* inst = PyPipelineObject::cast(obj);
  if (!inst->borrow.try_shared()) return false;
  name = inst->value.name;
  // The copy is taken while the shared borrow is held and is released right after. The result
  // therefore does not follow later changes to the Python pipeline.
  steps = copy_steps(inst->value.steps);
  inst->borrow.release_shared();
  return true;
}

// Pairs a base-class accessor with the pass kind recorded for objects that derive from that base.
struct CustomBase {
  ClassOf<PythonPassBase>& (*cls)();
  PythonPassKind kind;
};
// The order in which the base classes are tested.
constexpr CustomBase kCustomBases[] = {
    {&py_control_flow_pass_class, PythonPassKind::ControlFlow},
    {&py_transformation_pass_class, PythonPassKind::Transformation},
    {&py_analysis_pass_class, PythonPassKind::Analysis},
    {&py_meta_analysis_pass_class, PythonPassKind::MetaAnalysis},
    {&py_composite_pass_class, PythonPassKind::Composite},
};

// The text of an attribute read as a str, or "<unknown>" (any error discarded).
std::string module_of(PyObject* obj) {
  // Reads `__class__` as an attribute, so a value set by Python code is used here, unlike the
  // Py_TYPE lookup in type_name_or_unknown.
  PyRef cls = PyRef::steal(PyObject_GetAttrString(obj, "__class__"));
  if (!cls) {
    PyErr_Clear();
    return "<unknown>";
  }
  PyRef mod = PyRef::steal(PyObject_GetAttrString(cls.get(), "__module__"));
  if (!mod || !PyUnicode_Check(mod.get())) {
    PyErr_Clear();
    return "<unknown>";
  }
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(mod.get(), &n);
  if (s == nullptr) {
    PyErr_Clear();
    return "<unknown>";
  }
  return std::string(s, static_cast<size_t>(n));
}

std::string type_name_or_unknown(PyObject* obj) {
  PyRef name =
      PyRef::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(obj)), "__name__"));
  if (name) {
    PyRef text = PyRef::steal(PyObject_Str(name.get()));
    if (text) {
      Py_ssize_t n = 0;
      if (const char* s = PyUnicode_AsUTF8AndSize(text.get(), &n)) {
        return std::string(s, static_cast<size_t>(n));
      }
    }
  }
  // Any failure on the way is cleared, so building the error message never raises.
  PyErr_Clear();
  return "<unknown>";
}

std::optional<Pass> raise_invalid_pass(PyObject* obj) {
  std::string type = type_name_or_unknown(obj);
  std::string module = module_of(obj);
  // For a class Foo defined in module mymod, the text starts "Invalid pass object of type
  // 'mymod.Foo'".
  std::string text = "Invalid pass object of type '" + module + "." + type +
                     "'. Expected \nPass/AnalysisPass/TransformationPass/ControlFlowPass.";
  PyErr_SetString(PyExc_TypeError, text.c_str());
  return std::nullopt;
}

std::optional<Pass> builtin_pipeline_step(PyObject* obj) {
  auto* inst = PyBuiltinPipelineObject::cast(obj);
  // The guard keeps the shared borrow until this function returns, which covers the copy of the
  // steps.
  BorrowGuard guard;
  if (!guard.acquire(inst->borrow, Borrow::Shared)) return std::nullopt;
  const Pipeline& p = *inst->value;
  // make_pipeline can reject the copied steps; its error value is raised as a Python exception.
  auto made = make_pipeline(p.name, copy_steps(p.steps));
  if (!made) {
    raise(std::move(made).error());
    return std::nullopt;
  }
  return Pass(std::move(made).value());
}

// ---- the base classes -------------------------------------------------------------------------

PyRef base_new(PyTypeObject* cls, Args) { return create_instance(cls, PythonPassBase{}); }

// The constructor ignores its arguments, so Python subclasses may call the base with any
// arguments, as the `(*args, **kwargs)` docstrings show.
ClassOf<PythonPassBase>* make_base(const char* name, const char* doc) {
  auto* d = ClassDef::make<PythonPassBase>(name);
  d->constructor<&base_new>().doc(doc).subclassable();
  return d;
}

// ---- PyControlFlowPlan ------------------------------------------------------------------------

constexpr ParamList kPlanNew{"PyControlFlowPlan", {"name", "steps"}};

PyRef plan_new(PyTypeObject* cls, Args args) {
  auto argv = kPlanNew.parse(args);
  if (!argv) return {};
  std::string_view name;
  if (!extract_str(argv[0], "name", name)) return {};
  StepList steps;
  // Steps accept the same two forms as pipeline_or_pass_vec_to_steps: a PyPipeline or a sequence
  // of passes.
  if (!pipeline_or_pass_vec_to_steps(argv[1], "steps", steps)) return {};
  return create_instance(cls, ControlFlowPlan{std::string(name), std::move(steps)});
}

PyRef plan_name(PyControlFlowPlanObject& self) { return py_text(self.value.name); }

}  // namespace

// The tests run in a fixed order, and the first match decides the form. A PyPipeline returns early
// with its contents copied and `obj` left empty, because that form needs only the copy. An object
// that matches nothing is marked Invalid and raises no error here.
ExtractedPass extract_py_pass(PyObject* obj) {
  ExtractedPass out;
  if (is_builtin_pass(obj)) {
    out.form = ExtractedPass::Form::Builtin;
  } else if (is_instance_of(obj, py_if_else_pass_class())) {
    out.form = ExtractedPass::Form::IfElse;
  } else if (is_instance_of(obj, py_to_binary_minimization_pipeline_class()) ||
             is_instance_of(obj, py_to_unconstrained_binary_pipeline_class())) {
    out.form = ExtractedPass::Form::BuiltinPipeline;
  } else if (read_py_pipeline_contents(obj, out.pipeline_name, out.pipeline_steps)) {
    out.form = ExtractedPass::Form::Pipeline;
    return out;
  } else {
    out.form = ExtractedPass::Form::Invalid;
    // The bases are tried in kCustomBases order, so an object derived from several bases gets the
    // kind of the first one listed.
    for (const CustomBase& base : kCustomBases) {
      if (is_instance_of(obj, base.cls())) {
        out.form = ExtractedPass::Form::Custom;
        out.custom_kind = base.kind;
        break;
      }
    }
  }
  // Every form except Pipeline keeps a reference to the object, which py_pass_to_step reads later.
  out.obj = PyRef::borrow(obj);
  return out;
}

bool extract_pass_list(PyObject* obj, const char* param, std::vector<ExtractedPass>& out) {
  if (!check_sequence_arg(obj, param)) return false;
  // The reported length only sizes the reservation, and is not trusted beyond a cap.
  Py_ssize_t n = PyObject_Size(obj);
  if (n < 0) {
    // A failing len only loses the reservation; iteration still decides the result.
    PyErr_Clear();
  } else {
    out.reserve(reserve_hint(n));
  }
  PyRef it = PyRef::steal(PyObject_GetIter(obj));
  if (!it) {
    add_param_note(param);
    return false;
  }
  // PyIter_Next returns null both at the end and on error. The PyErr_Occurred check after the loop
  // tells the two apart.
  while (PyRef item = PyRef::steal(PyIter_Next(it.get()))) {
    out.push_back(extract_py_pass(item.get()));
  }
  if (PyErr_Occurred()) {
    // Entries already read are dropped, so `out` is empty on failure.
    out.clear();
    add_param_note(param);
    return false;
  }
  return true;
}

std::optional<Pass> py_pass_to_step(const ExtractedPass& pass) {
  switch (pass.form) {
    case ExtractedPass::Form::Builtin:
      return builtin_step_of(pass.obj.get());
    case ExtractedPass::Form::IfElse: {
      auto* inst = PyIfElsePassObject::cast(pass.obj.get());
      BorrowGuard guard;
      if (!guard.acquire(inst->borrow, Borrow::Shared)) return std::nullopt;
      // The pass is immutable: sharing it is as good as a copy.
      return Pass(std::static_pointer_cast<const ControlFlowPass>(inst->value));
    }
    case ExtractedPass::Form::BuiltinPipeline:
      return builtin_pipeline_step(pass.obj.get());
    case ExtractedPass::Form::Pipeline: {
      auto made = make_pipeline(pass.pipeline_name, copy_steps(pass.pipeline_steps));
      if (!made) {
        raise(std::move(made).error());
        return std::nullopt;
      }
      return Pass(std::move(made).value());
    }
    case ExtractedPass::Form::Custom:
      return adapter_step_of(pass.obj.get(), pass.custom_kind);
    case ExtractedPass::Form::Invalid:
      return raise_invalid_pass(pass.obj.get());
  }
  // Every enumerator returns above, so this is reached only for a value outside the enum.
  internal_failure("unknown pass form");
}

bool passes_to_steps(const std::vector<ExtractedPass>& passes, StepList& out) {
  // Steps are built in a local list and moved into `out` only when all of them convert, so `out`
  // is unchanged on failure.
  StepList steps;
  steps.reserve(passes.size());
  for (const ExtractedPass& p : passes) {
    auto step = py_pass_to_step(p);
    if (!step) return false;
    steps.push_back(std::move(*step));
  }
  out = std::move(steps);
  return true;
}

bool pipeline_or_pass_vec_to_steps(PyObject* obj, const char* param, StepList& out) {
  std::string name;
  StepList steps;
  // A PyPipeline that cannot be borrowed shared falls through and is then tried as a sequence.
  if (read_py_pipeline_contents(obj, name, steps)) {
    out = std::move(steps);
    return true;
  }
  std::vector<ExtractedPass> passes;
  if (!extract_pass_list(obj, param, passes)) {
    // Each failure's text is taken, which clears it, so both can be reported. The combined
    // TypeError lists the Pipeline alternative first and the PassVec alternative second.
    std::string list_reason = take_error_reason();
    raise_not_instance(obj, "PyPipeline");
    std::string pipeline_reason = take_error_reason();
    raise_enum_failure(
        "PipelineOrPassVec", {"Pipeline", "PassVec"},
        {"TypeError: failed to extract field PipelineOrPassVec::Pipeline.0, caused by " +
             pipeline_reason,
         "TypeError: failed to extract field PipelineOrPassVec::PassVec.0, caused by " +
             list_reason},
        param);
    return false;
  }
  return passes_to_steps(passes, out);
}

ClassOf<PythonPassBase>& py_transformation_pass_class() {
  // A function-local static: the class is defined on the first call, and every call returns the
  // same object.
  static ClassOf<PythonPassBase>* def =
      make_base("PyTransformationPass", "PyTransformationPass(*args, **kwargs)\n--\n\n");
  return *def;
}
ClassOf<PythonPassBase>& py_analysis_pass_class() {
  static ClassOf<PythonPassBase>* def =
      make_base("PyAnalysisPass", "PyAnalysisPass(*args, **kwargs)\n--\n\n");
  return *def;
}
ClassOf<PythonPassBase>& py_meta_analysis_pass_class() {
  static ClassOf<PythonPassBase>* def =
      make_base("PyMetaAnalysisPass", "PyMetaAnalysisPass(*args, **kwargs)\n--\n\n");
  return *def;
}
ClassOf<PythonPassBase>& py_control_flow_pass_class() {
  static ClassOf<PythonPassBase>* def =
      make_base("PyControlFlowPass", "PyControlFlowPass(*args, **kwargs)\n--\n\n");
  return *def;
}
ClassOf<PythonPassBase>& py_composite_pass_class() {
  static ClassOf<PythonPassBase>* def =
      make_base("PyCompositePass", "PyCompositePass(*args, **kwargs)\n--\n\n");
  return *def;
}
// These type accessors are the ones the module's class table calls when the module is initialised.
PyTypeObject* py_transformation_pass_type() { return type_object(py_transformation_pass_class()); }
PyTypeObject* py_analysis_pass_type() { return type_object(py_analysis_pass_class()); }
PyTypeObject* py_meta_analysis_pass_type() { return type_object(py_meta_analysis_pass_class()); }
PyTypeObject* py_control_flow_pass_type() { return type_object(py_control_flow_pass_class()); }
PyTypeObject* py_composite_pass_type() { return type_object(py_composite_pass_class()); }

ClassOf<ControlFlowPlan>& py_control_flow_plan_class() {
  static ClassOf<ControlFlowPlan>* def = [] {
    auto* d = ClassDef::make<ControlFlowPlan>("PyControlFlowPlan");
    d->constructor<&plan_new>(kPlanNew).getter<&plan_name>("name");
    return d;
  }();
  return *def;
}
PyTypeObject* py_control_flow_plan_type() { return type_object(py_control_flow_plan_class()); }
PyRef new_py_control_flow_plan(ControlFlowPlan plan) {
  return create_instance(type_object_or_fail(py_control_flow_plan_class()), std::move(plan));
}

}  // namespace om::py
