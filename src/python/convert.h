// Argument conversion shared by every class that takes an environment, a variable, an
// expression, bounds or any other object of the module: the object itself, or any Python object
// that holds one in a known attribute (`_env`, `_v`, `_expr`, `_b`, ...; one level only).
//
// Each extractor comes in three forms:
//   try_*      no exception on failure (operator slots turn a failure into NotImplemented);
//   extract_*  TypeError with the extractor's fixed text ("Expected (Py)Environment" ...);
//   *_arg      the same plus the note "while processing '{param}'" (named parameters).
// The results share the cell with the object they came from; nothing is copied.
#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include "binding/classdef.h"
#include "binding/result.h"
#include "core/environment.h"
#include "serializer/io_error.h"

namespace om::py {

inline constexpr const char* kExpectedEnvironmentText = "Expected (Py)Environment";
inline constexpr const char* kExpectedVariableText = "Expected (Py)Variable";
inline constexpr const char* kExpectedExpressionText = "Expected (Py)Expression";
inline constexpr const char* kExpectedBoundsText = "Expected (Py)Bounds";

// Raises TypeError with `text` as its only argument; returns false for `return raise_expected(..)`.
bool raise_expected(const char* text);

// The general reader behind every extractor: `obj` as an instance of `def` (or of a Python
// subclass), else the object in its attribute `attr`; `read(Obj&)` copies out what the caller
// needs under a shared borrow. An exclusively borrowed instance is treated as unreadable. On
// failure TypeError(`text`) is raised (the attribute's own error is discarded).
template <class T, class F>
bool extract_held(PyObject* obj, ClassOf<T>& def, const char* attr, const char* text, F&& read) {
  if (read_instance_or_attr(obj, def, attr, std::forward<F>(read))) return true;
  return raise_expected(text);
}
// As above, with the note naming `param` on failure.
template <class T, class F>
bool extract_held_arg(PyObject* obj, ClassOf<T>& def, const char* attr, const char* text,
                      const char* param, F&& read) {
  if (extract_held(obj, def, attr, text, std::forward<F>(read))) return true;
  add_param_note(param);
  return false;
}

// Instance tests (the class or a Python subclass; no exception is set).
bool is_py_environment(PyObject* obj);
bool is_py_variable(PyObject* obj);

// Environments (`_env`).
std::optional<EnvHandle> try_extract_environment(PyObject* obj);
bool extract_environment(PyObject* obj, EnvHandle& out);
bool extract_environment_arg(PyObject* obj, const char* param, EnvHandle& out);

// Variables (`_v`).
std::optional<VarRef> try_extract_variable(PyObject* obj);
bool extract_variable(PyObject* obj, VarRef& out);
bool extract_variable_arg(PyObject* obj, const char* param, VarRef& out);

// The `env=None` rule of constructors: `env` absent (null) or None gives the calling thread's
// active environment (PyNoActiveEnvironmentFoundError "no active environment found." when there
// is none, without a note); anything else goes through `extract_environment_arg`.
bool resolve_environment_arg(PyObject* env, const char* param, EnvHandle& out);

// An input/output failure (compression streams, files) as the interpreter's OSError: with an
// operating-system error number OSError(errno, text), which selects the matching subclass;
// otherwise OSError(text). Returns false.
bool raise_io_error(const IoError& err);

}  // namespace om::py
