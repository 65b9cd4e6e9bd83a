// The five adapters of passes written in Python, their call frame and checks, the artifact of a
// Python transformation, and steps back to Python objects.
#include "python/adapter.h"

#include <memory>
#include <utility>

#include "binding/once.h"
#include "binding/py_exceptions.h"
#include "binding/pycause.h"
#include "binding/pyerr.h"
#include "binding/result.h"
#include "python/analysis.h"
#include "python/builtin_pass.h"
#include "python/if_else.h"
#include "python/model.h"
#include "python/pass_extraction.h"
#include "python/pipeline.h"
#include "python/transform_context.h"
#include "transpiler/if_else.h"

namespace om::py {

// The owned Python reference is released through `release_ref` when the adapter holding it is
// destroyed.
HeldPyObject::~HeldPyObject() { release_ref(obj_); }

// The GIL is taken with `PyGILState_Ensure` before the lock check runs; `where` labels the caller
// for that check.
Attached::Attached(const char* where) : state_(PyGILState_Ensure()) {
  lock_checks::require_none_held(where);
}

// Converts the currently raised Python exception into an error of kind Internal.
OrvaneModelError error_from_python_exception() {
  return error_from_raised_exception(ErrorKind::Internal);
}

namespace {

// Every failure of a Python adapter reaches the transpiler as an external error. `python_failure`
// consumes the exception that is set, so it must follow the failing call directly; `internal`
// carries only a message.
TranspilerError external(OrvaneModelError err) { return TranspilerError::external(std::move(err)); }
TranspilerError python_failure() { return external(error_from_python_exception()); }
TranspilerError internal(std::string text) {
  return external(OrvaneModelError(ErrorKind::Internal, std::move(text)));
}

// A str attribute of `obj`, copied; false with the exception set.
bool str_attr(PyObject* obj, const char* name, std::string& out) {
  PyRef v = PyRef::steal(PyObject_GetAttrString(obj, name));
  if (!v) return false;
  // A non-str value sets the exception through `raise_not_instance`, so callers only need to test
  // for false.
  if (!PyUnicode_Check(v.get())) {
    raise_not_instance(v.get(), "str");
    return false;
  }
  Py_ssize_t n = 0;
  // The UTF-8 buffer belongs to the str object, so it is copied while `v` still holds that object;
  // the explicit size also keeps embedded NUL characters.
  const char* s = PyUnicode_AsUTF8AndSize(v.get(), &n);
  if (s == nullptr) return false;
  out.assign(s, static_cast<size_t>(n));
  return true;
}

// `__module__` and `__qualname__` of the object's class; false with the exception set.
bool class_names_of(PyObject* obj, PassClassName& out) {
  // `&&` stops at the first failed read, leaving that read's exception set and `out` partly
  // filled.
  PyRef cls = PyRef::steal(PyObject_GetAttrString(obj, "__class__"));
  if (!cls) return false;
  return str_attr(cls.get(), "__module__", out.module) &&
         str_attr(cls.get(), "__qualname__", out.qualname);
}

// Calls `obj.method(model, ctx)` with a private copy of the model (environment shared, empty
// metadata) and of the context. Empty with the exception set.
PyRef call_with_frame(PyObject* obj, const char* method, const Model& model,
                      const PassContext& ctx) {
  // Each failure returns an empty PyRef with the exception set. Python receives a clone of the
  // model, so whatever it does to its argument never reaches the caller's `model` directly.
  PyRef name = PyRef::steal(PyUnicode_FromString(method));
  if (!name) return {};
  PyRef py_model = new_py_model(py_model_from_model(clone_model(model)));
  if (!py_model) return {};
  PyRef py_ctx = new_py_pass_context_copy(ctx);
  if (!py_ctx) return {};
  // `argv[0]` is the receiver, and the count of 3 includes it, so the method sees (model, ctx) as
  // its arguments.
  PyObject* argv[] = {obj, py_model.get(), py_ctx.get()};
  return PyRef::steal(
      PyObject_VectorcallMethod(name.get(), argv, 3 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

// The model of a returned PyModel, copied out under its read lock; empty with the exception set.
std::optional<Model> copy_returned_py_model(PyObject* obj) {
  // An item that is not a PyModel fails here. Only the handle is taken under the shared borrow;
  // the deep copy reads through the handle after the guard's scope has ended.
  if (downcast_py_model(obj) == nullptr) return std::nullopt;
  ModelHandle handle;
  {
    auto* inst = PyModelObject::cast(obj);
    BorrowGuard guard;
    if (!guard.acquire(inst->borrow, Borrow::Shared)) return std::nullopt;
    handle = inst->value.model;
  }
  return clone_model(*handle.read());
}

// The (model, artifact[, result]) tuple of `_forward`: the model copied, the other items kept.
struct ForwardReturn {
  Model model;
  PyRef artifact;
  PyRef result;
};

// `size` is 2 for a transformation's `_forward` and 3 for a composite's. A tuple of the wrong
// length is reported as an internal error with the `shape` text, and no Python exception is set.
TResult<ForwardReturn> read_forward_return(PyObject* ret, Py_ssize_t size, const char* shape) {
  if (!PyTuple_Check(ret)) {
    raise_not_instance(ret, "tuple");
    return tfail(python_failure());
  }
  if (PyTuple_GET_SIZE(ret) != size) return tfail(internal(shape));
  std::optional<Model> model = copy_returned_py_model(PyTuple_GET_ITEM(ret, 0));
  if (!model) return tfail(python_failure());
  // Only the model is copied out; the artifact and the optional result stay Python objects, and
  // `result` remains empty for a two-item tuple.
  ForwardReturn out{std::move(*model), PyRef::borrow(PyTuple_GET_ITEM(ret, 1)), PyRef()};
  if (size == 3) out.result = PyRef::borrow(PyTuple_GET_ITEM(ret, 2));
  return out;
}

// `release` hands the reference to the stored result. The adapters call this only inside their
// Attached scope, because replacing an existing key drops the previous Python object.
void insert_python_analysis_result(PassContext& ctx, std::string_view key, PyRef obj) {
  auto value = std::make_shared<const PythonAnalysisResult>(obj.release());
  // A replaced value is dropped here, attached.
  ctx.insert(std::string(key), AnalysisValue::of<PythonAnalysisResult>(std::move(value)));
}

// ---- the adapters -----------------------------------------------------------------------------

class PyTransformationPassAdapter final : public TransformationPass {
 public:
  // Name and key lists are read once when the adapter is built (see `adapter_step_of`), so the
  // accessors never call Python; only `run` does.
  PyTransformationPassAdapter(PyRef obj, std::string name, std::vector<std::string> requires_keys,
                              std::vector<std::string> invalidates)
      : obj_(std::move(obj)),
        name_(std::move(name)),
        requires_(std::move(requires_keys)),
        invalidates_(std::move(invalidates)) {}
  PyObject* object() const { return obj_.get(); }
  // Every Python transformation shares this one fixed id; `name_` is what tells them apart.
  std::string_view id() const override { return kTransformationAdapterId; }
  std::string_view name() const override { return name_; }
  KeyList requires_keys() const override { return requires_; }
  KeyList invalidates_keys() const override { return invalidates_; }

  // The class names are read before `_forward` so the artifact can record the pass's class.
  // `model` is replaced only after the returned tuple checks out, so on any failure the caller's
  // model is unchanged.
  TResult<ErasedArtifact> run(Model& model, PassContext& ctx) const override {
    Attached attached("a pass written in Python");
    PassClassName cls;
    if (!class_names_of(obj_.get(), cls)) return tfail(python_failure());
    PyRef ret = call_with_frame(obj_.get(), "_forward", model, ctx);
    if (!ret) return tfail(python_failure());
    auto got = read_forward_return(ret.get(), 2, "expected (_model, _artifact)");
    if (!got) return tfail(std::move(got).error());
    model = std::move(got.value().model);
    return build_adapter_artifact(cls, got.value().artifact.get());
  }

 private:
  HeldPyObject obj_;
  std::string name_;
  std::vector<std::string> requires_, invalidates_;
};

class PyCompositePassAdapter final : public CompositePass {
 public:
  PyCompositePassAdapter(PyRef obj, std::string name, std::vector<std::string> requires_keys,
                         std::string provides, std::vector<std::string> invalidates)
      : obj_(std::move(obj)),
        name_(std::move(name)),
        requires_(std::move(requires_keys)),
        provides_(std::move(provides)),
        invalidates_(std::move(invalidates)) {}
  PyObject* object() const { return obj_.get(); }
  std::string_view id() const override { return kCompositeAdapterId; }
  std::string_view name() const override { return name_; }
  KeyList requires_keys() const override { return requires_; }
  std::string_view provides_key() const override { return provides_; }
  KeyList invalidates_keys() const override { return invalidates_; }

  // Python is given the snapshot, never `ctx`. The third tuple item is stored in `ctx` under
  // `provides_` before the artifact is built, so it remains there even if building the artifact
  // fails.
  TResult<ErasedArtifact> forward(Model& model, const PassContext& snapshot,
                                  PassContext& ctx) const override {
    Attached attached("a pass written in Python");
    PassClassName cls;
    if (!class_names_of(obj_.get(), cls)) return tfail(python_failure());
    PyRef ret = call_with_frame(obj_.get(), "_forward", model, snapshot);
    if (!ret) return tfail(python_failure());
    auto got = read_forward_return(ret.get(), 3, "expected (model, artifact, result)");
    if (!got) return tfail(std::move(got).error());
    model = std::move(got.value().model);
    insert_python_analysis_result(ctx, provides_, std::move(got.value().result));
    return build_adapter_artifact(cls, got.value().artifact.get());
  }

 private:
  HeldPyObject obj_;
  std::string name_;
  std::vector<std::string> requires_;
  std::string provides_;
  std::vector<std::string> invalidates_;
};

class PyAnalysisPassAdapter final : public AnalysisPass {
 public:
  PyAnalysisPassAdapter(PyRef obj, std::string name, std::vector<std::string> requires_keys,
                        std::string provides)
      : obj_(std::move(obj)),
        name_(std::move(name)),
        requires_(std::move(requires_keys)),
        provides_(std::move(provides)) {}
  PyObject* object() const { return obj_.get(); }
  std::string_view name() const override { return name_; }
  // The id is the provided key, so two Python analyses that provide the same key have the same id.
  std::string_view id() const override { return provides_; }
  KeyList requires_keys() const override { return requires_; }

  // Whatever `_run` returns is stored as the result without any type check.
  TStatus run(const Model& model, const PassContext& snapshot, PassContext& ctx) const override {
    Attached attached("a pass written in Python");
    PyRef ret = call_with_frame(obj_.get(), "_run", model, snapshot);
    if (!ret) return tfail(python_failure());
    insert_python_analysis_result(ctx, provides_, std::move(ret));
    return {};
  }

 private:
  HeldPyObject obj_;
  std::string name_;
  std::vector<std::string> requires_;
  std::string provides_;
};

class PyMetaAnalysisPassAdapter final : public MetaAnalysisPass {
 public:
  PyMetaAnalysisPassAdapter(PyRef obj, std::string name, std::string provides)
      : obj_(std::move(obj)), name_(std::move(name)), provides_(std::move(provides)) {}
  PyObject* object() const { return obj_.get(); }
  std::string_view name() const override { return name_; }
  std::string_view key() const override { return provides_; }

  // Unlike the other adapters, no model or context is passed: every step is converted first, and
  // one step that cannot be converted fails the run before `_run` is called.
  TStatus run(StepSpan steps, PassContext& ctx) const override {
    Attached attached("a pass written in Python");
    PyRef list = PyRef::steal(PyList_New(0));
    if (!list) return tfail(python_failure());
    for (const Pass& step : steps) {
      auto obj = pass_to_python(step);
      if (!obj) return tfail(external(std::move(obj).error()));
      if (PyList_Append(list.get(), obj.value().get()) < 0) return tfail(python_failure());
    }
    // The "O" format passes the list as the single positional argument.
    PyRef ret = PyRef::steal(PyObject_CallMethod(obj_.get(), "_run", "O", list.get()));
    if (!ret) return tfail(python_failure());
    auto value = std::make_shared<const PythonMetaAnalysisResult>(ret.release());
    ctx.insert(provides_, AnalysisValue::of<PythonMetaAnalysisResult>(std::move(value)));
    return {};
  }

 private:
  HeldPyObject obj_;
  std::string name_;
  std::string provides_;
};

class PyControlFlowPassAdapter final : public ControlFlowPass {
 public:
  PyControlFlowPassAdapter(PyRef obj, std::string name, std::vector<std::string> requires_keys,
                           std::vector<std::string> invalidates, std::vector<std::string> provides)
      : obj_(std::move(obj)),
        name_(std::move(name)),
        requires_(std::move(requires_keys)),
        invalidates_(std::move(invalidates)),
        provides_(std::move(provides)) {}
  PyObject* object() const { return obj_.get(); }
  std::string_view name() const override { return name_; }
  KeyList requires_keys() const override { return requires_; }
  KeyList provides_keys() const override { return provides_; }
  KeyList invalidates_keys() const override { return invalidates_; }

  // This adapter hands Python a copy of the live `ctx`, not a snapshot. The plan must be a
  // PyControlFlowPlan; its name and a copy of its steps are taken under a shared borrow, so the
  // result does not depend on `ret` once it is dropped.
  TResult<ControlFlowPlan> run(Model& model, PassContext& ctx) const override {
    Attached attached("a pass written in Python");
    PyRef ret = call_with_frame(obj_.get(), "_run", model, ctx);
    if (!ret) return tfail(python_failure());
    // The instance check has to come before `cast`, which assumes the plan object's layout.
    if (!is_instance_of(ret.get(), py_control_flow_plan_class())) {
      raise_not_instance(ret.get(), "PyControlFlowPlan");
      return tfail(python_failure());
    }
    auto* plan = PyControlFlowPlanObject::cast(ret.get());
    BorrowGuard guard;
    if (!guard.acquire(plan->borrow, Borrow::Shared)) return tfail(python_failure());
    return ControlFlowPlan{plan->value.name, copy_steps(plan->value.steps)};
  }

 private:
  HeldPyObject obj_;
  std::string name_;
  std::vector<std::string> requires_, invalidates_, provides_;
};

// ---- reading a pass written in Python ---------------------------------------------------------

// `obj.method()` as a str; false with the exception set.
bool call_str(PyObject* obj, const char* method, std::string& out) {
  // Same checks as `str_attr`, but on the result of calling a method that takes no arguments.
  PyRef r = PyRef::steal(PyObject_CallMethod(obj, method, nullptr));
  if (!r) return false;
  if (!PyUnicode_Check(r.get())) {
    raise_not_instance(r.get(), "str");
    return false;
  }
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(r.get(), &n);
  if (s == nullptr) return false;
  out.assign(s, static_cast<size_t>(n));
  return true;
}

// `obj.method()` as a list of str (any sequence but a str); false with the exception set.
bool call_str_list(PyObject* obj, const char* method, std::vector<std::string>& out) {
  PyRef r = PyRef::steal(PyObject_CallMethod(obj, method, nullptr));
  if (!r) return false;
  // A str is itself a sequence of str, so without this check it would be split into single
  // characters.
  if (PyUnicode_Check(r.get())) {
    PyErr_SetString(PyExc_TypeError, "Can't extract `str` to `Vec`");
    return false;
  }
  if (!PySequence_Check(r.get())) {
    raise_not_instance(r.get(), "Sequence");
    return false;
  }
  PyRef it = PyRef::steal(PyObject_GetIter(r.get()));
  if (!it) return false;
  // `PyIter_Next` returns null both at the end and on an error; the `PyErr_Occurred` check after
  // the loop tells the two apart.
  while (PyRef item = PyRef::steal(PyIter_Next(it.get()))) {
    if (!PyUnicode_Check(item.get())) {
      raise_not_instance(item.get(), "str");
      return false;
    }
    Py_ssize_t n = 0;
    const char* s = PyUnicode_AsUTF8AndSize(item.get(), &n);
    if (s == nullptr) return false;
    out.emplace_back(s, static_cast<size_t>(n));
  }
  return !PyErr_Occurred();
}

// The adapter's Python object when the step is an adapter, else null.
PyObject* adapter_object(const Pass& step) {
  // Only the first kind accessor that returns non-null is tested. A built-in pass of that kind
  // fails the `dynamic_cast` and yields null.
  if (auto* t = step.transformation()) {
    if (auto* a = dynamic_cast<const PyTransformationPassAdapter*>(t)) return a->object();
  } else if (auto* an = step.analysis()) {
    if (auto* a = dynamic_cast<const PyAnalysisPassAdapter*>(an)) return a->object();
  } else if (auto* m = step.meta_analysis()) {
    if (auto* a = dynamic_cast<const PyMetaAnalysisPassAdapter*>(m)) return a->object();
  } else if (auto* c = step.control_flow()) {
    if (auto* a = dynamic_cast<const PyControlFlowPassAdapter*>(c)) return a->object();
  } else if (auto* co = step.composite()) {
    if (auto* a = dynamic_cast<const PyCompositePassAdapter*>(co)) return a->object();
  }
  return nullptr;
}

// An empty PyRef means a Python call failed, so the pending exception becomes the Failure.
Result<PyRef> made(PyRef obj) {
  if (!obj) return Failure(error_from_python_exception());
  return obj;
}

Failure not_convertible(const char* kind, std::string_view name) {
  return Failure(OrvaneModelError(ErrorKind::Internal, std::string("cannot convert ") + kind +
                                                           " pass '" + std::string(name) +
                                                           "' to a python pass."));
}

}  // namespace

// The name is read first, then the attributes this kind needs: control flow reads requires,
// invalidates and a provides list; transformation reads requires and invalidates; analysis reads
// requires and one provides str; meta-analysis reads only provides; composite reads requires,
// provides and invalidates. `&&` stops at the first failed read, and a step is built only when
// every read succeeds; otherwise the pending exception is converted, raised again and nullopt is
// returned.
std::optional<Pass> adapter_step_of(PyObject* obj, PythonPassKind kind) {
  std::string name, provides;
  std::vector<std::string> requires_keys, invalidates, provides_list;
  // `held` moves into whichever adapter is built and goes unused when a read fails.
  PyRef held = PyRef::borrow(obj);
  bool ok = call_str(obj, "name", name);
  std::optional<Pass> step;
  switch (kind) {
    case PythonPassKind::ControlFlow:
      ok = ok && call_str_list(obj, "requires", requires_keys) &&
           call_str_list(obj, "invalidates", invalidates) &&
           call_str_list(obj, "provides", provides_list);
      if (ok) {
        step =
            Pass(std::shared_ptr<const ControlFlowPass>(std::make_shared<PyControlFlowPassAdapter>(
                std::move(held), std::move(name), std::move(requires_keys), std::move(invalidates),
                std::move(provides_list))));
      }
      break;
    case PythonPassKind::Transformation:
      ok = ok && call_str_list(obj, "requires", requires_keys) &&
           call_str_list(obj, "invalidates", invalidates);
      if (ok) {
        step = Pass(
            std::shared_ptr<const TransformationPass>(std::make_shared<PyTransformationPassAdapter>(
                std::move(held), std::move(name), std::move(requires_keys),
                std::move(invalidates))));
      }
      break;
    case PythonPassKind::Analysis:
      ok = ok && call_str_list(obj, "requires", requires_keys) &&
           call_str(obj, "provides", provides);
      if (ok) {
        step = Pass(std::shared_ptr<const AnalysisPass>(std::make_shared<PyAnalysisPassAdapter>(
            std::move(held), std::move(name), std::move(requires_keys), std::move(provides))));
      }
      break;
    case PythonPassKind::MetaAnalysis:
      ok = ok && call_str(obj, "provides", provides);
      if (ok) {
        step = Pass(
            std::shared_ptr<const MetaAnalysisPass>(std::make_shared<PyMetaAnalysisPassAdapter>(
                std::move(held), std::move(name), std::move(provides))));
      }
      break;
    case PythonPassKind::Composite:
      ok = ok && call_str_list(obj, "requires", requires_keys) &&
           call_str(obj, "provides", provides) && call_str_list(obj, "invalidates", invalidates);
      if (ok) {
        step = Pass(std::shared_ptr<const CompositePass>(std::make_shared<PyCompositePassAdapter>(
            std::move(held), std::move(name), std::move(requires_keys), std::move(provides),
            std::move(invalidates))));
      }
      break;
  }
  if (!ok) {
    raise(error_from_python_exception());
    return std::nullopt;
  }
  return step;
}

// Output has two class-name pairs: `pass` names the pass, while `cls` is read from the artifact
// object. `serialize()` must return bytes; its payload and the pass names packed by `write_ptb1`
// are wrapped together by `write_pta1` under the adapter artifact tag.
TResult<ErasedArtifact> build_adapter_artifact(const PassClassName& pass, PyObject* artifact) {
  Attached attached("an artifact's serialize");
  PassClassName cls;
  if (!class_names_of(artifact, cls)) return tfail(python_failure());
  PyRef bytes = PyRef::steal(PyObject_CallMethod(artifact, "serialize", nullptr));
  if (!bytes) return tfail(python_failure());
  if (!PyBytes_Check(bytes.get())) {
    raise_not_instance(bytes.get(), "bytes");
    return tfail(python_failure());
  }
  // The span points into the bytes object's own buffer, so it stays valid only while `bytes` is
  // held, which lasts until this function returns.
  std::span<const uint8_t> payload(reinterpret_cast<const uint8_t*>(PyBytes_AS_STRING(bytes.get())),
                                   static_cast<size_t>(PyBytes_GET_SIZE(bytes.get())));
  auto ptb1 = write_ptb1(pass.module, pass.qualname);
  if (!ptb1) return tfail(external(std::move(ptb1).error()));
  auto pta1 = write_pta1(cls.module, cls.qualname, payload, ptb1.value());
  if (!pta1) return tfail(external(std::move(pta1).error()));
  return ErasedArtifact{std::string(kAdapterArtifactTag), std::move(pta1).value()};
}

// An adapter gives back the Python object it wraps. Built-in analyses and transformations are
// matched against their registry entries, where the first entry that yields an object wins. Among
// control-flow passes only an if-else pass converts, and a pipeline is rebuilt from a copy of its
// steps. Meta-analysis and composite passes convert only when they are adapters.
Result<PyRef> pass_to_python(const Pass& step) {
  if (PyObject* obj = adapter_object(step)) return PyRef::borrow(obj);
  switch (step.kind()) {
    case PassKind::Analysis: {
      const AnalysisPass* a = step.analysis();
      for (const BuiltinAnalysisEntry& e : builtin_analysis_entries()) {
        if (auto obj = e.object(*a)) return made(std::move(*obj));
      }
      return not_convertible("analysis", a->name());
    }
    case PassKind::Transformation: {
      const TransformationPass* t = step.transformation();
      for (const BuiltinPassEntry& e : builtin_pass_entries()) {
        if (auto obj = e.object(*t)) return made(std::move(*obj));
      }
      return not_convertible("transformation", t->name());
    }
    case PassKind::ControlFlow: {
      const auto& handle = std::get<std::shared_ptr<const ControlFlowPass>>(step.handle());
      if (auto if_else = std::dynamic_pointer_cast<const IfElsePass>(handle)) {
        return made(new_py_if_else_pass(std::move(if_else)));
      }
      return not_convertible("control-flow", handle->name());
    }
    case PassKind::Pipeline: {
      const Pipeline* p = step.pipeline();
      return made(new_py_pipeline(p->name, copy_steps(p->steps)));
    }
    case PassKind::MetaAnalysis:
      return not_convertible("meta-analysis", step.meta_analysis()->name());
    case PassKind::Composite:
      return not_convertible("composite", step.composite()->name());
  }
  // Every enumerator above returns, so this is reached only for a kind value outside the
  // enumeration.
  internal_failure("unknown step kind");
}

// For callers that report failure through a raised Python exception: a failed conversion is
// raised, and the result of `raise` is returned.
PyRef step_to_python(const Pass& step) {
  auto obj = pass_to_python(step);
  if (!obj) return raise(std::move(obj).error());
  return std::move(obj).value();
}

Result<PyRef> resolve_imported_class(const std::string& module, const std::string& qualname) {
  PyRef name = py_text(module);
  if (!name) return Failure(error_from_python_exception());
  // Never an import: a module named by stored bytes runs no code here.
  PyRef mod = PyRef::steal(PyImport_GetModule(name.get()));
  if (!mod) {
    if (PyErr_Occurred()) return Failure(error_from_python_exception());
    return Failure(OrvaneModelError(ErrorKind::Internal, "module '" + module +
                                                             "' is not imported: import it "
                                                             "before restoring"));
  }
  PyRef attr = py_text(qualname);
  if (!attr) return Failure(error_from_python_exception());
  // `qualname` is looked up as a single attribute of the module. A missing attribute fails with
  // the converted Python exception, and an attribute that exists but is not a type is rejected
  // below.
  PyRef cls = PyRef::steal(PyObject_GetAttr(mod.get(), attr.get()));
  if (!cls) return Failure(error_from_python_exception());
  if (!PyType_Check(cls.get())) {
    return Failure(
        OrvaneModelError(ErrorKind::Internal, "'" + module + "." + qualname + "' is not a class"));
  }
  return cls;
}

}  // namespace om::py
