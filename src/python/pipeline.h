// PyPipeline (a named, mutable list of steps) and the two built-in pipeline classes; the key sets
// of a step list.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "binding/classdef.h"
#include "binding/pyref.h"
#include "transpiler/pass.h"

namespace om::py {

using KeySet = std::set<std::string>;  // ascending byte order
// The keys the steps require / invalidate / provide, nested pipelines included.
void steps_requires(StepSpan steps, KeySet& out);
void steps_invalidates(StepSpan steps, KeySet& out);
void steps_provides(StepSpan steps, KeySet& out);

using PyPipelineObject = Instance<Pipeline>;
ClassOf<Pipeline>& py_pipeline_class();
PyTypeObject* py_pipeline_type();
// A new PyPipeline holding the name and (shared) steps.
PyRef new_py_pipeline(std::string name, StepList steps);

// The built-in pipeline classes hold their engine pipeline.
using BuiltinPipeline = std::shared_ptr<const Pipeline>;
using PyBuiltinPipelineObject = Instance<BuiltinPipeline>;
ClassOf<BuiltinPipeline>& py_to_binary_minimization_pipeline_class();
ClassOf<BuiltinPipeline>& py_to_unconstrained_binary_pipeline_class();
PyTypeObject* py_to_binary_minimization_pipeline_type();
PyTypeObject* py_to_unconstrained_binary_pipeline_type();

}  // namespace om::py
