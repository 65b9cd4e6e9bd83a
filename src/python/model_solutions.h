// What the model's evaluation takes from and hands to the solution classes (python/solution.h,
// sample_view.h, solution_results.h): the solution and sample-view arguments with their notes,
// and new solution and result-view objects.
#pragma once

#include <cstddef>

#include "binding/pyref.h"
#include "core/solution.h"

namespace om::py {

// A PySolution, or the one in `_s`: its handle. TypeError "Expected (Py)Solution" with the note.
bool extract_solution_arg(PyObject* obj, const char* param, SolutionHandle& out);
// A PySampleView (class or subclass): its solution handle and sample index. The type-mismatch
// TypeError naming PySampleView with the note otherwise.
bool extract_sample_view_arg(PyObject* obj, const char* param, SolutionHandle& solution,
                             size_t& index);
// A new PySolution owning `solution`.
PyRef new_py_solution_from_kernel(Solution solution);
// A new PyResultView of sample `index` of `solution`.
PyRef new_py_result_view_from_kernel(SolutionHandle solution, size_t index);

}  // namespace om::py
