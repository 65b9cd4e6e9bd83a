// PyBounds (the two sides of a variable's range, as given or as resolved) and PyUnbounded (the
// marker of a side without limit: users pass the class object itself).
#pragma once

#include <optional>

#include "binding/classdef.h"
#include "core/environment.h"

namespace om::py {

// The immutable value behind a PyBounds: both kinds keep the sides in the same form (a side not
// given is nullopt), so readers take the sides without looking at the kind; only the text forms
// do.
struct BoundsContent {
  enum class Kind : uint8_t { Bounds, LazyBounds };
  Kind kind = Kind::LazyBounds;
  LazyBounds sides;
};
using BoundsHandle = Shared<BoundsContent>;
using PyBoundsObject = Instance<BoundsHandle>;

ClassOf<BoundsHandle>& py_bounds_class();
PyTypeObject* py_bounds_type();
struct NoContents {};
ClassOf<NoContents>& py_unbounded_class();
PyTypeObject* py_unbounded_type();

// A new PyBounds over the cell.
PyRef new_py_bounds(BoundsHandle bounds);
// A new PyBounds of kind Bounds holding a copy of resolved bounds.
PyRef new_py_bounds(const Bounds& bounds);

// `bounds` argument reader: a PyBounds, or an object whose `_b` holds one; a handle to its cell.
std::optional<BoundsHandle> try_extract_bounds(PyObject* obj);
// TypeError "Expected (Py)Bounds" on failure, plus the note when `param` is given.
bool extract_bounds(PyObject* obj, const char* param, BoundsHandle& out);

// One side argument: the PyUnbounded class itself -> unbounded; None -> not given (nullopt);
// a float, or anything the interpreter converts to float -> a number; an instance of
// PyUnbounded (or a subclass) -> unbounded; else PyOrvaneModelError
// "Expected float, None, or 'Unbounded'" with the note naming `param`.
bool extract_bound(PyObject* obj, const char* param, std::optional<Bound>& out);

}  // namespace om::py
