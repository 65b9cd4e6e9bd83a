// Python pass objects as engine steps, and engine steps back as Python objects. The pass classes
// and the adapters of passes written in Python live elsewhere (python/pass_*.h); extraction and
// the manager, pipeline and if-else classes reach them only through these functions.
#pragma once

#include <cstdint>
#include <optional>

#include "binding/classdef.h"
#include "binding/pyref.h"
#include "serializer/record_message.h"
#include "transform/analyses.h"
#include "transpiler/pass.h"

namespace om::py {

// The kind of a pass written in Python, by the base class it derives from.
enum class PythonPassKind : uint8_t {
  ControlFlow = 0,
  Transformation = 1,
  Analysis = 2,
  MetaAnalysis = 3,
  Composite = 4,
};

// Whether `obj` is an instance of one of the eleven built-in pass and analysis classes (or of a
// subclass). Type checks only: calls no Python code, never fails.
bool is_builtin_pass(PyObject* obj);

// The engine step of a built-in pass or analysis object (is_builtin_pass true): a new shared
// engine pass holding a copy of the object's configuration, read under its shared borrow. Empty
// with the Python exception set on failure ("Already mutably borrowed" while the object is held
// exclusively).
std::optional<Pass> builtin_step_of(PyObject* obj);

// The adapter step of a pass written in Python: asks the object once for `name()` and its key
// lists (the calls and their order depend on `kind`), then wraps the values and a new reference
// to the object. Empty with the Python exception set on failure: PyOrvaneModelError (internal,
// the exception's text) with the method's exception as __cause__.
std::optional<Pass> adapter_step_of(PyObject* obj, PythonPassKind kind);

// One step back as a Python object: a built-in pass object, a PyIfElsePass, a PyPipeline for a
// pipeline step (python/pipeline.h, new_py_pipeline), the Python object behind an adapter.
// Empty with the exception set when the step cannot be expressed.
PyRef step_to_python(const Pass& step);

// The result objects of two built-in analyses, for PyPassContext.require_analysis.
PyRef new_py_max_bias(double value);
PyRef new_py_min_constraint_values(const MinConstraintValues& values);

// Adds the `restore` method to the artifact class (called once while the class is defined).
void add_artifact_restore_method(ClassOf<ErasedArtifact>& def);

}  // namespace om::py
