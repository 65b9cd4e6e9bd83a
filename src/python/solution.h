// PySolution: a solution record in a shared cell, seen from Python. Several objects (and the
// views and iterators over it) may hold one cell; every change shows through all of them.
#pragma once

#include <cstdint>

#include "binding/classdef.h"
#include "core/solution.h"

namespace om::py {

using PySolutionObject = Instance<SolutionHandle>;

ClassOf<SolutionHandle>& py_solution_class();
PyTypeObject* py_solution_type();

// A new PySolution owning `solution` in a new cell. Returns the object, or empty with the
// exception set (MemoryError).
PyRef new_py_solution(Solution solution);
// A new PySolution over an existing cell (shared with its other holders).
PyRef new_py_solution(SolutionHandle cell);

// A PySolution, or the PySolution in the attribute `_s` (one level), its handle copied under a
// shared borrow (an exclusively borrowed object does not count). False with TypeError
// "Expected (Py)Solution".
bool extract_solution(PyObject* obj, SolutionHandle& out);
// Without raising: nullopt when the object holds no solution.
std::optional<SolutionHandle> try_extract_solution(PyObject* obj);

// Whether `obj` is a PySolution (or subclass), without `_s`; false with the type-mismatch
// TypeError naming "PySolution". No borrow is taken.
bool downcast_py_solution(PyObject* obj);

// ValueError "Expected a non-negative number, received: {}" for a negative value (false);
// otherwise `out` holds it.
bool check_non_negative(int64_t value, uint64_t& out);

// Method blocks defined beside the class (statistics and filtering; column editing).
void add_solution_statistics(ClassOf<SolutionHandle>& def);
void add_solution_editing(ClassOf<SolutionHandle>& def);

}  // namespace om::py
