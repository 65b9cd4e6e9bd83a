// The LP writer: a model as LP text, which the LP reader reads back to the same model.
#pragma once

#include <string>
#include <vector>

#include "core/expression.h"
#include "core/model.h"
#include "error/error.h"
#include "translate/text_files.h"

namespace om {

// The whole document: comments naming the model, the sense, the objective, "Subject To" with
// one line per constraint, "Bounds" with one line per integer or real variable of the
// environment, "Binaries" and "Generals", "End" (no line feed after it). Linear in the size
// of the model. The caller holds the model's read lock; the environment is
// read under its own read lock once.
//
// Translation errors for what the reader could not read back: higher-order terms, spin and
// inverted-binary variables, non-finite coefficients, constants and right-hand sides, variable
// and constraint names holding white space or a character that LP readers take for an operator,
// a bracket or a separator ("[ ] + - * ^ < > = : \"), binary or integer variables named like a
// section keyword, model names holding a line break or a colon or with white space at either
// end. VariableNotExisting for a variable the environment no longer holds. A variable named like
// a keyword or infinity is written between its two bounds, never first on its bound line.
// Interrupted (core/interrupt.h) at a Ctrl-C, polled while checking and while writing.
Result<std::string> write_lp(const Model& model);
// The same text handed to `out` a chunk at a time, then flushed. Every check runs before any
// text is made, so a refused model hands nothing on.
Status write_lp(const Model& model, TextSink& out);

// Names broken into lines of at most 88 bytes of names (plus the separating spaces).
std::vector<std::string> wrap_lp_names(const std::vector<std::string>& names);

}  // namespace om
