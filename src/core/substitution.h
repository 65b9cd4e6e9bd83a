// Substitution of one variable by an expression, in one expression or in a whole model.
#pragma once

#include "core/environment.h"
#include "core/expression.h"
#include "core/model.h"
#include "error/error.h"

namespace om {

// A new expression with every occurrence of `var` replaced by `replacement`, products reduced by
// variable type. Checks, in order: DifferentEnvironments (expression vs variable, then expression
// vs replacement); VariableNotExisting for `var`; VariableNotExisting for the first variable of
// the expression, then of the replacement, that its environment no longer holds. Terms whose
// bias is zero are not carried over. The input is never changed.
Result<Expression> expression_substitute(const Expression& e, const VarRef& var,
                                         const Expression& replacement);

// All or nothing: substitutes in the objective and every constraint's left-hand side (right-hand
// sides and comparators unchanged, so a produced constant stays on the left) and changes the
// model only when every substitution succeeded. Then removes `var` from its environment unless
// the substituted model or the replacement still names it, or it is a binary variable whose
// inverted partner is still in the environment (the removed index is never handed out again).
// The caller holds the model's write lock; the environment's write lock is taken only for the
// removal, after every read lock of this operation was released.
Status model_substitute(Model& model, const VarRef& var, const Expression& replacement);

}  // namespace om
