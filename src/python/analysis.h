// The built-in analysis classes (max-bias, min-value-for-constraint, specs, check-specs) and the
// result classes of the first two. `run` on a model returns the result instead of storing it;
// in a pipeline the engine analysis stores it in the run's context.
#pragma once

#include "binding/classdef.h"
#include "binding/pyref.h"
#include "transform/builtin_passes.h"

namespace om::py {

ClassOf<MaxBiasAnalysis>& py_max_bias_analysis_class();
ClassOf<MinValueForConstraintAnalysis>& py_min_value_analysis_class();
ClassOf<SpecsAnalysis>& py_specs_analysis_class();
ClassOf<CheckModelSpecsAnalysis>& py_check_specs_analysis_class();

PyTypeObject* py_max_bias_analysis_type();
PyTypeObject* py_min_value_analysis_type();
PyTypeObject* py_specs_analysis_type();
PyTypeObject* py_check_specs_analysis_type();
PyTypeObject* py_max_bias_type();
PyTypeObject* py_min_constraint_values_type();

}  // namespace om::py
