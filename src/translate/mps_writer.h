// The MPS writer: a model as free-format MPS text, which the MPS reader reads back.
#pragma once

#include <string>

#include "core/model.h"
#include "error/error.h"
#include "translate/text_files.h"

namespace om {

// NAME, OBJSENSE, ROWS, COLUMNS (integer columns between markers), RHS, BOUNDS, QUADOBJ and one
// QCMATRIX per quadratic constraint, ENDATA (no line feed after it). Every variable of the model
// without a non-zero linear entry gets a 0.0 entry on the objective row, so that it exists for
// every reader. O(size log size) for the name orders. The caller holds the
// model's read lock; the environment is read under its own read lock once.
//
// Translation errors: "MPS files cannot contain variables of type {}" (InvertedBinary, Spin),
// higher-order objective and constraint terms, names holding white space (model, variables,
// constraints), a constraint named OBJ (the objective row) or MARKER. VariableNotExisting
// for a variable the environment no longer holds. Interrupted (core/interrupt.h) at a Ctrl-C,
// polled while checking and while writing.
Result<std::string> write_mps(const Model& model);
// The same text handed to `out` a chunk at a time, then flushed. Every check runs before any
// text is made, so a refused model hands nothing on.
Status write_mps(const Model& model, TextSink& out);

}  // namespace om
