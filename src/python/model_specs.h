// PyModelSpecs: an immutable model specification, computed from a model or stated by hand as a
// requirement, and the readers other bindings take specifications and type lists with.
#pragma once

#include <vector>

#include "binding/classdef.h"
#include "core/specs.h"

namespace om::py {

using PyModelSpecsObject = Instance<ModelSpecs>;

ClassOf<ModelSpecs>& py_model_specs_class();
PyTypeObject* py_model_specs_type();

// A new PyModelSpecs (the base class) holding `specs`.
PyRef new_py_model_specs(const ModelSpecs& specs);

// A PyModelSpecs, or the one in the object's `_sp` (one level): its specification copied out.
// TypeError "Expected (Py)ModelSpecs" otherwise; `_arg` adds the note naming `param`.
bool extract_model_specs(PyObject* obj, ModelSpecs& out);
bool extract_model_specs_arg(PyObject* obj, const char* param, ModelSpecs& out);

// A new list of the shared PyVtype members, in the given order.
PyRef vtypes_to_py_list(const std::vector<Vtype>& vtypes);

}  // namespace om::py
