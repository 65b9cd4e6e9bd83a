// PyTransformationOutput, PyTransformationRecord, PyPassEntry (and its six variant classes) and
// PyErasedArtifact; the raising of engine errors.
#pragma once

#include "binding/classdef.h"
#include "binding/pyref.h"
#include "core/model.h"
#include "serializer/record_message.h"
#include "transpiler/context.h"
#include "transpiler/errors.h"

namespace om::py {

// ---- raising engine errors --------------------------------------------------------------------

// Raises PyTransformError "transformation error: {text}" (no `record`); returns an empty PyRef.
PyRef raise_transpiler_error(const TranspilerError& err);
// The failure of a manager run: PyTransformError, with `record` set to a copy of the partial
// record when the failure carries one (an error setting it is discarded). Returns empty.
PyRef raise_run_failure(RunFailure failure);

// ---- records ----------------------------------------------------------------------------------

using PyTransformationRecordObject = Instance<TransformationRecord>;
ClassOf<TransformationRecord>& py_transformation_record_class();
PyTypeObject* py_transformation_record_type();
// Takes the record over (empty with the exception set on failure).
PyRef new_py_transformation_record(TransformationRecord record);

// ---- the output of a run ----------------------------------------------------------------------

struct TransformationOutput {
  TransformationRecord record;
  Model model;
  PassContext context;
};
using PyTransformationOutputObject = Instance<TransformationOutput>;
ClassOf<TransformationOutput>& py_transformation_output_class();
PyTypeObject* py_transformation_output_type();
PyRef new_py_transformation_output(TransformationOutput output);

// ---- entries and artifacts --------------------------------------------------------------------

ClassOf<PassEntry>& py_pass_entry_class();
PyTypeObject* py_pass_entry_type();
// A new object of the entry's variant class, holding the value.
PyRef new_py_pass_entry(PassEntry entry);

using PyErasedArtifactObject = Instance<ErasedArtifact>;
ClassOf<ErasedArtifact>& py_erased_artifact_class();
PyRef new_py_erased_artifact(ErasedArtifact artifact);

}  // namespace om::py
