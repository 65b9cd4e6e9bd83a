// The adapters through which passes written in Python run inside the engine: each implements one
// pass interface and calls back into its Python object on the run's thread, handing Python
// private copies of the model and of the context. Also the artifact of such a pass (its PTA1
// envelope) and the conversion of engine steps back into Python objects.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "binding/pyref.h"
#include "error/error.h"
#include "python/transform_steps.h"
#include "serializer/record_message.h"
#include "transform/artifact_envelope.h"
#include "transpiler/errors.h"
#include "transpiler/pass.h"

namespace om::py {

inline constexpr std::string_view kTransformationAdapterId =
    "orvane_model::PyTransformationPassAdapter";
inline constexpr std::string_view kCompositeAdapterId = "orvane_model::PyCompositePassAdapter";

// One strong reference to a Python object, held by engine values that any thread may drop: a
// thread that is not attached parks the release (release_ref).
class HeldPyObject {
 public:
  explicit HeldPyObject(PyRef obj) : obj_(obj.release()) {}
  ~HeldPyObject();
  HeldPyObject(const HeldPyObject&) = delete;
  HeldPyObject& operator=(const HeldPyObject&) = delete;
  PyObject* get() const { return obj_; }

 private:
  PyObject* obj_;
};

// Attaches the calling thread to the interpreter for a call into Python code (a thread already
// attached stays so). No cell lock may be held then: the code may ask for the same cell.
class Attached {
 public:
  explicit Attached(const char* where);
  ~Attached() { PyGILState_Release(state_); }
  Attached(const Attached&) = delete;
  Attached& operator=(const Attached&) = delete;

 private:
  PyGILState_STATE state_;
};

// The program error carrying the raised Python exception (which is taken): WithCause around
// Internal "{type qualname}: {str(exc)}".
OrvaneModelError error_from_python_exception();

// The ErasedArtifact of a Python artifact object: its class names, its `serialize()` bytes and
// the pass's class names, in a PTA1 envelope. Attached. Errors are External.
TResult<ErasedArtifact> build_adapter_artifact(const PassClassName& pass, PyObject* artifact);

// A step as a Python object; Internal "cannot convert {kind} pass '{name}' to a python pass."
// for a step of no known type. A Python failure (allocation) is carried by
// error_from_python_exception.
Result<PyRef> pass_to_python(const Pass& step);

// The class named by (module, qualified name) among the modules already imported: nothing is
// imported. A module missing from sys.modules is refused naming it; the qualified name is one
// attribute lookup. Attached. Errors are program errors.
Result<PyRef> resolve_imported_class(const std::string& module, const std::string& qualname);

}  // namespace om::py
