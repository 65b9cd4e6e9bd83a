// PyPassManager: a list of steps run on a deep copy of a model.
#pragma once

#include <optional>

#include "binding/classdef.h"
#include "binding/pyref.h"
#include "core/model.h"
#include "transpiler/pass.h"

namespace om::py {

using PyPassManagerObject = Instance<StepList>;
ClassOf<StepList>& py_pass_manager_class();
PyTypeObject* py_pass_manager_type();

// The working model of a run from a model argument: a PyModel (or subclass instance; no
// attribute fallback) copied under its read lock, then deep-cloned onto a copy of its environment
// with a new identifier, so nothing done to it reaches the caller's model or environment. Empty
// with the downcast TypeError (note naming `param`) otherwise.
std::optional<Model> working_model_of(PyObject* model, const char* param);

}  // namespace om::py
