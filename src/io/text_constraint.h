// Texts of a constraint ("x + y <= 3") and of a constraint collection ("{c0: x <= 1}", or one
// item per line between braces when there are several).
#pragma once

#include <string>

#include "core/constraint.h"
#include "error/error.h"
#include "io/text_common.h"

namespace om {

// "{left} {comparator} {right}": the expression text of the left side, "==", "<=" or ">=", and
// the right-hand number ("0" for either zero). The caller holds the lock of the constraint's
// cell. Only Plain is accepted (any other mode is an internal failure). Failure: the
// expression text's VariableNotExisting. Cost: linear in the left side.
Result<std::string> constraint_text(const Constraint& c,
                                    const RenderMode& mode = RenderMode::plain());
// The same appended to `out` (left unchanged on failure).
Status append_constraint_text(std::string& out, const Constraint& c, const RenderMode& mode);

// "{}" when empty; "{key: constraint}" for one entry; otherwise "{\n", one line
// "  key: constraint," per entry joined by "\n", then "\n}" (the last item keeps its comma).
// Entries in collection order, labelled by their keys. The caller holds the lock of the cell
// the collection lives in. Only Plain is accepted. Failure: the first constraint's error.
Result<std::string> collection_text(const ConstraintCollection& collection,
                                    const RenderMode& mode = RenderMode::plain());
Status append_collection_text(std::string& out, const ConstraintCollection& collection,
                              const RenderMode& mode);

}  // namespace om
