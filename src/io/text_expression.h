// The one-line text of an expression: higher-order terms, quadratic terms, linear terms, then
// the constant ("3 x y z + 2 x^2 - y + 1"). Also the left side of every constraint text.
#pragma once

#include <string>
#include <string_view>

#include "core/expression.h"
#include "error/error.h"

namespace om {

// The text of `e`. The caller holds whatever lock guards `e`; the environment's read lock is
// taken once for all name lookups. Cost: linear in the terms and the text.
// Failure: VariableNotExisting (the index in decimal) for a variable its environment no longer
// holds; there is no name to print for it.
Result<std::string> expression_text(const Expression& e);
// The same text appended to `out` (left unchanged on failure).
Status append_expression_text(std::string& out, const Expression& e);

// The clean-up applied to the assembled pieces, in this order: " -" -> " - ", " +" -> " + ",
// every run of white space (Unicode White_Space, as a regex "\s+") -> " ", "+ -" -> "-".
std::string clean_expression_text(std::string_view raw);

}  // namespace om
