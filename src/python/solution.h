// PySolution: a solution record in a shared cell, seen from Python.
#pragma once

#include "binding/classdef.h"
#include "core/solution.h"

namespace om::py {

using PySolutionObject = Instance<SolutionHandle>;

ClassOf<SolutionHandle>& py_solution_class();
PyTypeObject* py_solution_type();

// A new PySolution owning `solution`. Returns the object, or empty with the exception set
// (MemoryError).
PyRef new_py_solution(Solution solution);
// A new PySolution over an existing cell (shared with its other holders).
PyRef new_py_solution(SolutionHandle cell);

}  // namespace om::py
