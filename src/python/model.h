// PyModel: a model in a shared cell together with its metadata map, and the operations through
// which every binding creates, takes, copies and returns models.
#pragma once

#include "binding/classdef.h"
#include "core/model.h"
#include "python/metadata.h"

namespace om::py {

// The contents of a PyModel. Copying a payload copies the two handles, never the model or the
// map. The model handle never changes; the metadata handle changes only under the object's
// exclusive borrow (the `_metadata` setter).
struct PyModelPayload {
  ModelHandle model;
  MetadataMap metadata;
};

using PyModelObject = Instance<PyModelPayload>;

ClassOf<PyModelPayload>& py_model_class();
PyTypeObject* py_model_type();

// The model in a new cell with a new empty metadata map. Cannot fail.
PyModelPayload py_model_from_model(Model model);
// A new PyModel holding `payload` (empty with the exception set on allocation failure).
PyRef new_py_model(PyModelPayload payload);
// A field-by-field copy sharing the environment handle.
Model clone_model(const Model& model);
// A copy of the model behind `model` (taken under its read lock) in a new cell, with a new
// empty metadata map.
PyModelPayload copy_py_model_payload(const ModelHandle& model);
// The object itself when it is a PyModel, else null with the downcast TypeError set.
PyObject* downcast_py_model(PyObject* obj);
// The model argument of other bindings: a private copy of a PyModel's model, or of the PyModel
// in the object's `_m` (one level); TypeError "Expected (Py)Model" otherwise (what the attribute
// lookup raised is discarded). `_arg` adds the note naming `param`.
bool extract_model(PyObject* obj, PyModelPayload& out);
bool extract_model_arg(PyObject* obj, const char* param, PyModelPayload& out);

}  // namespace om::py
