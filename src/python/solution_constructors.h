// The ways solutions come in from Python data: the class constructor and the static methods
// from_dict, from_dicts, from_arrays, from_counts, from_random and from_many, and the byte form
// (encode, decode). The steps they share (parameter conversions, the checks and resolution of
// `env`, `model` and `sense`, the finishing steps) live in solution_constructors_shared.h.
#pragma once

#include "binding/classdef.h"
#include "core/solution.h"

namespace om::py {

// Method blocks of PySolution (added by py_solution_class before the type is built).
void add_solution_constructors(ClassOf<SolutionHandle>& def);
void add_solution_array_constructors(ClassOf<SolutionHandle>& def);
void add_solution_merging(ClassOf<SolutionHandle>& def);
void add_solution_encoding(ClassOf<SolutionHandle>& def);

}  // namespace om::py
