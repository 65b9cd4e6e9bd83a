// PyErasedArtifact.restore, the class of restored Python artifacts, and the backward function of
// passes written in Python.
#include "python/artifact_restore.h"

#include <string>
#include <utility>

#include "binding/py_exceptions.h"
#include "binding/pycause.h"
#include "binding/pyerr.h"
#include "python/adapter.h"
#include "python/builtin_pass.h"
#include "python/builtin_pass_frame.h"
#include "python/pass_extraction.h"
#include "python/solution.h"
#include "python/transform_record.h"
#include "python/transform_steps.h"
#include "transform/artifact_envelope.h"
#include "transform/builtin_passes.h"

namespace om::py {
namespace {

// A restored artifact of a pass written in Python: the pass's class names and the artifact
// object its class's `deserialize` rebuilt. No attributes of its own.
struct AdapterArtifactValue {
  std::string pass_module;
  std::string pass_qualname;
  std::shared_ptr<HeldPyObject> artifact;
};

ClassOf<AdapterArtifactValue>& py_adapter_artifact_class() {
  static ClassOf<AdapterArtifactValue>* def = [] {
    auto* d = ClassDef::make<AdapterArtifactValue>("PyTransformationPassAdapterArtifact");
    d->class_attr("__doc__", empty_doc);
    return d;
  }();
  return *def;
}

struct RestoredAdapterArtifact {
  PassClassName pass;
  PyRef artifact;
};

TranspilerError external(OrvaneModelError err) { return TranspilerError::external(std::move(err)); }

// The envelope read, the artifact class resolved among the imported modules and its
// `deserialize` called with the payload. Attached by the caller.
TResult<RestoredAdapterArtifact> restore_adapter_artifact(const ErasedArtifact& erased) {
  if (erased.type_tag != kAdapterArtifactTag) {
    return tfail(
        TranspilerError::artifact_type_mismatch(std::string(kAdapterArtifactTag), erased.type_tag));
  }
  auto fields = read_pta1(erased.data);
  if (!fields) return tfail(external(std::move(fields).error()));
  AdapterArtifactFields& f = fields.value();
  auto cls = resolve_imported_class(f.artifact_module, f.artifact_qualname);
  if (!cls) return tfail(external(std::move(cls).error()));
  // Only a class that offers `deserialize` is called; anything else is refused beforehand.
  PyObject* found = nullptr;
  if (PyObject_GetOptionalAttrString(cls.value().get(), "deserialize", &found) < 0) {
    return tfail(external(error_from_python_exception()));
  }
  PyRef deserialize = PyRef::steal(found);
  if (!deserialize || !PyCallable_Check(deserialize.get())) {
    return tfail(external(OrvaneModelError(
        ErrorKind::Internal, "'" + f.artifact_module + "." + f.artifact_qualname +
                                 "' is not an artifact class: it has no deserialize")));
  }
  PyRef payload = PyRef::steal(PyBytes_FromStringAndSize(
      reinterpret_cast<const char*>(f.payload.data()), static_cast<Py_ssize_t>(f.payload.size())));
  if (!payload) return tfail(external(error_from_python_exception()));
  PyRef obj = PyRef::steal(PyObject_CallOneArg(deserialize.get(), payload.get()));
  if (!obj) return tfail(external(error_from_python_exception()));
  return RestoredAdapterArtifact{std::move(f.pass), std::move(obj)};
}

// ---- restore ----------------------------------------------------------------------------------

constexpr const char* kRestoreDoc =
    "Restore the erased artifact into the first supported concrete Python wrapper.\n\nThis "
    "mirrors the currently registered built-in transformation artifacts as\nwell as "
    "Python-defined transformation adapters.";

// The failure text, with the reason the artifact could not be rebuilt as __cause__ when there
// is one (a Python exception keeps its own cause chain).
PyRef raise_restore_failure(const std::string& tag, const TranspilerError* reason) {
  OrvaneModelError failure(ErrorKind::Internal, "failed to restore artifact for tag: " + tag);
  if (reason == nullptr) return raise(std::move(failure));
  const BoxedError* boxed = reason->boxed();
  const OrvaneModelError* program = boxed != nullptr ? boxed->program_error() : nullptr;
  PyRef cause;
  if (program != nullptr) {
    cause = into_py_err(OrvaneModelError(*program)).into_object();
  } else {
    cause = into_py_err(error_from_transpiler_error(*reason)).into_object();
  }
  if (!cause) return {};
  return raise(OrvaneModelError::with_cause(std::move(failure),
                                            std::make_shared<PyCauseObject>(cause.release())));
}

// The artifact object of a built-in pass's stored artifact, or nullopt when no built-in pass
// claims it or its data fail to decode as that pass's artifact (both end in the restore failure).
// Which pass it is, under a tag that passes share too, is builtin_artifact_kind's to say.
std::optional<PyRef> restore_builtin_artifact(const std::string& tag,
                                              std::span<const uint8_t> data) {
  std::optional<BuiltinArtifactKind> kind = builtin_artifact_kind(tag, data);
  if (!kind) return std::nullopt;
  for (const BuiltinPassEntry& e : builtin_pass_entries()) {
    if (e.kind == *kind) return e.artifact(data);
  }
  internal_failure("an artifact kind without its row in the pass table");
}

PyRef artifact_restore(PyErasedArtifactObject& self) {
  const ErasedArtifact artifact = self.value;
  const std::string& tag = artifact.type_tag;
  if (auto obj = restore_builtin_artifact(tag, artifact.data)) return std::move(*obj);
  if (tag == kAdapterArtifactTag) {
    auto restored = restore_adapter_artifact(artifact);
    if (!restored) return raise_restore_failure(tag, &restored.error());
    RestoredAdapterArtifact& r = restored.value();
    return create_instance(
        type_object_or_fail(py_adapter_artifact_class()),
        AdapterArtifactValue{std::move(r.pass.module), std::move(r.pass.qualname),
                             std::make_shared<HeldPyObject>(std::move(r.artifact))});
  }
  return raise_restore_failure(tag, nullptr);
}

}  // namespace

void add_artifact_restore_method(ClassOf<ErasedArtifact>& def) {
  def.method_noargs<&artifact_restore>("restore", kRestoreDoc);
}

// ---- backward of passes written in Python -----------------------------------------------------

TResult<Solution> python_adapter_backward(const ErasedArtifact& artifact, Solution solution) {
  Attached attached("a backward of a pass written in Python");
  auto restored = restore_adapter_artifact(artifact);
  if (!restored) return tfail(std::move(restored).error());
  RestoredAdapterArtifact& r = restored.value();
  auto cls = resolve_imported_class(r.pass.module, r.pass.qualname);
  if (!cls) return tfail(external(std::move(cls).error()));
  // Only a pass class has its `_backward` called.
  PyObject* type = cls.value().get();
  int is_pass =
      PyObject_IsSubclass(type, reinterpret_cast<PyObject*>(py_transformation_pass_type()));
  if (is_pass == 0) {
    is_pass = PyObject_IsSubclass(type, reinterpret_cast<PyObject*>(py_composite_pass_type()));
  }
  if (is_pass < 0) return tfail(external(error_from_python_exception()));
  if (is_pass == 0) {
    return tfail(external(
        OrvaneModelError(ErrorKind::Internal, "'" + r.pass.module + "." + r.pass.qualname +
                                                  "' is not a subclass of PyTransformationPass or "
                                                  "PyCompositePass")));
  }
  SolutionHandle result;
  {
    PyRef arg = new_py_solution(std::move(solution));
    if (!arg) return tfail(external(error_from_python_exception()));
    PyRef ret =
        PyRef::steal(PyObject_CallMethod(type, "_backward", "OO", r.artifact.get(), arg.get()));
    if (!ret) return tfail(external(error_from_python_exception()));
    if (!downcast_py_solution(ret.get())) return tfail(external(error_from_python_exception()));
    auto* sol = PySolutionObject::cast(ret.get());
    BorrowGuard guard;
    if (!guard.acquire(sol->borrow, Borrow::Shared)) {
      return tfail(external(error_from_python_exception()));
    }
    result = sol->value;
  }
  // The argument and the result object are gone; any other holder of the cell means Python
  // code kept the solution.
  if (result.use_count() != 1) {
    return tfail(external(OrvaneModelError(ErrorKind::Internal,
                                           "Solution reference leaked out of backwards scope.")));
  }
  return std::move(*result.write());
}

}  // namespace om::py
