// PySampleView (one row of a solution's sample table, read by column position, name or
// variable), PySampleIterator (its values in column order) and PySamplesIterator (the rows of a
// solution). All hold a handle to the solution's cell and read it anew at every call.
#pragma once

#include <cstdint>

#include "binding/classdef.h"
#include "core/solution.h"

namespace om::py {

struct SampleViewRef {
  SolutionHandle solution;
  uint64_t index = 0;
};
struct SampleCursor {
  SolutionHandle solution;
  uint64_t index = 0;     // the sample
  uint64_t position = 0;  // the column the next step returns
};
struct SamplesCursor {
  SolutionHandle solution;
  uint64_t position = 0;  // the sample the next step returns
};

using PySampleViewObject = Instance<SampleViewRef>;
using PySampleIteratorObject = Instance<SampleCursor>;
using PySamplesIteratorObject = Instance<SamplesCursor>;

ClassOf<SampleViewRef>& py_sample_view_class();
ClassOf<SampleCursor>& py_sample_iterator_class();
ClassOf<SamplesCursor>& py_samples_iterator_class();
PyTypeObject* py_sample_view_type();
PyTypeObject* py_sample_iterator_type();
PyTypeObject* py_samples_iterator_type();

PyRef new_py_sample_view(SolutionHandle solution, uint64_t index);
PyRef new_py_samples_iterator(SolutionHandle solution);

// The handle and index of a PySampleView (no attribute is consulted). False with the
// type-mismatch TypeError naming "PySampleView", or RuntimeError "Already mutably borrowed".
bool extract_sample_view(PyObject* obj, SolutionHandle& solution, uint64_t& index);

// A cell as Python: int for Binary, Spin and Integer, float for Real.
PyRef col_element_to_py(const ColElement& e);

}  // namespace om::py
