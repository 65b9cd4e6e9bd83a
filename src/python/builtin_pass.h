// The built-in pass classes (one per built-in transformation) and their artifact classes, as the
// rest of the bindings reach them: through the table of transform/builtin_passes.def, never by
// name. A pass object holds its engine pass's configuration; an artifact object holds what one
// forward recorded, decoded. Each pass binds its classes in its own file (python/builtin_pass*.cpp)
// with OM_BUILTIN_PASS_BINDING (python/builtin_pass_frame.h); the built-in analyses do the same
// in python/analysis.cpp with OM_BUILTIN_ANALYSIS_BINDING.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "binding/classdef.h"
#include "binding/pyref.h"
#include "transform/pass_ids.h"
#include "transpiler/pass.h"

namespace om {
enum class BuiltinArtifactKind : uint8_t;  // transform/builtin_passes.h
#define OM_BUILTIN_PASS(Key, name, Pass, ...) class Pass;
#define OM_BUILTIN_ANALYSIS(Key, name, Analysis, ...) class Analysis;
#include "transform/builtin_passes.def"
}  // namespace om

namespace om::py {

// A pass's row: its identifier and its Python class names.
template <class P>
struct BuiltinPassRow;
#define OM_BUILTIN_PASS(Key, name, Pass, PyClass, PyArtifact, TagKey, backward) \
  template <>                                                                   \
  struct BuiltinPassRow<Pass> {                                                 \
    static constexpr std::string_view kId = pass_ids::k##Key;                   \
    static constexpr const char* kPyClass = PyClass;                            \
    static constexpr const char* kPyArtifact = PyArtifact;                      \
  };
#include "transform/builtin_passes.def"

// An analysis's row: its Python class name.
template <class A>
struct BuiltinAnalysisRow;
#define OM_BUILTIN_ANALYSIS(Key, name, Analysis, PyClass) \
  template <>                                             \
  struct BuiltinAnalysisRow<Analysis> {                   \
    static constexpr const char* kPyClass = PyClass;      \
  };
#include "transform/builtin_passes.def"

// What a pass's binding file provides, by its engine pass P (defined there by
// OM_BUILTIN_PASS_BINDING):
// The Python pass class.
template <class P>
ClassDef& builtin_pass_class();
// The engine step of a pass object (an instance of the class or a subclass): a new shared engine
// pass holding a copy of its configuration, read under its shared borrow. Empty with the Python
// exception set on failure ("Already mutably borrowed" while the object is held exclusively).
template <class P>
std::optional<Pass> builtin_pass_step(PyObject* obj);
// Nullopt when `pass` is no P; else a new pass object (the base class) holding a copy of its
// configuration, empty with the exception set on failure.
template <class P>
std::optional<PyRef> builtin_pass_object(const TransformationPass& pass);
// Nullopt when `data` do not decode as P's artifact (no exception); else a new artifact object
// holding it, empty with the exception set on failure.
template <class P>
std::optional<PyRef> builtin_artifact_object(std::span<const uint8_t> data);

template <class P>
PyTypeObject* builtin_pass_type() {
  return type_object(builtin_pass_class<P>());
}

// What python/analysis.cpp provides for each built-in analysis A (OM_BUILTIN_ANALYSIS_BINDING).
template <class A>
ClassDef& builtin_analysis_class();
template <class A>
std::optional<Pass> builtin_analysis_step(PyObject* obj);
template <class A>
std::optional<PyRef> builtin_analysis_object(const AnalysisPass& analysis);

// The table as the bindings read it, one entry per row in row order.
struct BuiltinPassEntry {
  std::string_view id;
  BuiltinArtifactKind kind;  // the row's artifact kind, as builtin_artifact_kind names it
  ClassDef& (*cls)();
  std::optional<Pass> (*step)(PyObject*);
  std::optional<PyRef> (*object)(const TransformationPass&);
  std::optional<PyRef> (*artifact)(std::span<const uint8_t>);
};
std::span<const BuiltinPassEntry> builtin_pass_entries();

struct BuiltinAnalysisEntry {
  ClassDef& (*cls)();
  std::optional<Pass> (*step)(PyObject*);
  std::optional<PyRef> (*object)(const AnalysisPass&);
};
std::span<const BuiltinAnalysisEntry> builtin_analysis_entries();

}  // namespace om::py
