// Reading Python objects as passes, and turning them into engine steps. Reading runs no Python
// code of the pass objects; turning a pass written in Python into a step asks it for its name and
// key lists, once.
//
// Also here: the five empty base classes of passes written in Python, and PyControlFlowPlan,
// through which a control-flow pass written in Python returns the steps to run.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "binding/classdef.h"
#include "binding/pyref.h"
#include "python/transform_steps.h"
#include "transpiler/pass.h"

namespace om::py {

// One pass object as read. Every form but Pipeline keeps a reference to the object; Pipeline is a
// snapshot of a PyPipeline's name and steps (steps shared, not copied).
struct ExtractedPass {
  enum class Form : uint8_t {
    Builtin,          // a built-in pass or analysis
    IfElse,           // PyIfElsePass
    BuiltinPipeline,  // PyToBinaryMinimizationPipeline, PyToUnconstrainedBinaryPipeline
    Pipeline,         // PyPipeline, readable at the time
    Custom,           // derived from one of the five base classes
    Invalid,
  };
  Form form = Form::Invalid;
  PyRef obj;
  PythonPassKind custom_kind = PythonPassKind::Transformation;
  std::string pipeline_name;
  StepList pipeline_steps;
};

// Never fails: an object that is no pass is Form::Invalid.
ExtractedPass extract_py_pass(PyObject* obj);
// A sequence other than a str, each item read as a pass. False with the exception set (the note
// names `param`): a str, a non-sequence ("Sequence"), an error while iterating.
bool extract_pass_list(PyObject* obj, const char* param, std::vector<ExtractedPass>& out);
// The step of a pass; empty with the exception set (the invalid-pass TypeError, a failing method
// of a pass written in Python, a pipeline nested too deep).
std::optional<Pass> py_pass_to_step(const ExtractedPass& pass);
// Each pass converted in order; the first failure stops.
bool passes_to_steps(const std::vector<ExtractedPass>& passes, StepList& out);
// A PyPipeline (its steps, flattened) or a sequence of passes (converted); an argument that is
// neither raises the enumeration TypeError for PipelineOrPassVec with the note naming `param`.
bool pipeline_or_pass_vec_to_steps(PyObject* obj, const char* param, StepList& out);

// The five base classes.
struct PythonPassBase {};
ClassOf<PythonPassBase>& py_transformation_pass_class();
ClassOf<PythonPassBase>& py_analysis_pass_class();
ClassOf<PythonPassBase>& py_meta_analysis_pass_class();
ClassOf<PythonPassBase>& py_control_flow_pass_class();
ClassOf<PythonPassBase>& py_composite_pass_class();
PyTypeObject* py_transformation_pass_type();
PyTypeObject* py_analysis_pass_type();
PyTypeObject* py_meta_analysis_pass_type();
PyTypeObject* py_control_flow_pass_type();
PyTypeObject* py_composite_pass_type();

using PyControlFlowPlanObject = Instance<ControlFlowPlan>;
ClassOf<ControlFlowPlan>& py_control_flow_plan_class();
PyTypeObject* py_control_flow_plan_type();
PyRef new_py_control_flow_plan(ControlFlowPlan plan);

}  // namespace om::py
