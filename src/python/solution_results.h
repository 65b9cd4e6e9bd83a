// PyResultView (one sample of a solution with its count, energies and feasibility) and
// PyResultIterator (the results in sample order). Both hold a handle to the solution's cell and
// read it anew at every access, so they show later changes and keep the solution alive.
#pragma once

#include <cstdint>

#include "binding/classdef.h"
#include "core/solution.h"

namespace om::py {

struct ResultViewRef {
  SolutionHandle solution;
  uint64_t index = 0;  // not checked against the number of samples until read
};
struct ResultCursor {
  SolutionHandle solution;
  uint64_t next = 0;  // the index the next step returns; grows on every step
};

using PyResultViewObject = Instance<ResultViewRef>;
using PyResultIteratorObject = Instance<ResultCursor>;

ClassOf<ResultViewRef>& py_result_view_class();
ClassOf<ResultCursor>& py_result_iterator_class();
PyTypeObject* py_result_view_type();
PyTypeObject* py_result_iterator_type();

PyRef new_py_result_view(SolutionHandle solution, uint64_t index);
PyRef new_py_result_iterator(SolutionHandle solution, uint64_t start);

}  // namespace om::py
