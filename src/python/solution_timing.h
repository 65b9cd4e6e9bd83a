// PyTiming: one timing record held by value (never shared with a solution): what a solution's
// `runtime` hands out and takes back.
#pragma once

#include "binding/classdef.h"
#include "core/solution.h"

namespace om::py {

using PyTimingObject = Instance<Timing>;

ClassOf<Timing>& py_timing_class();
PyTypeObject* py_timing_type();

// A new PyTiming holding a copy of `timing`.
PyRef new_py_timing(const Timing& timing);
// The record of a PyTiming (or subclass), copied under its shared borrow. False with the
// type-mismatch TypeError naming "PyTiming", or RuntimeError "Already mutably borrowed".
bool read_py_timing(PyObject* obj, Timing& out);

}  // namespace om::py
