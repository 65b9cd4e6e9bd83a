// Expressions: the umbrella header. The data model and term storage, the walks, the products
// and the debug forms live in their own headers, included here; this header adds equality, sums,
// scaling and separation. Sums of many terms are built with core/expression_builder.h.
#pragma once

#include <span>
#include <utility>

#include "core/environment.h"
#include "core/expression_debug.h"
#include "core/expression_storage.h"
#include "core/expression_walks.h"
#include "core/products.h"
#include "error/error.h"

namespace om {

// ---------------------------------------------------------------------------------------------
// Equality

// Strict test, offsets NOT compared: same environment identifier, same variable count, same
// stored linear terms, quadratic parts both absent or equal pairwise both ways, higher-order
// parts both absent or higher_order_equal. Floating-point equality (NaN equals nothing).
bool expression_is_equal(const Expression& a, const Expression& b);
// expression_is_equal and equal offsets (the Python `is_equal`).
bool expression_is_equal_with_offset(const Expression& a, const Expression& b);
// One-sided content test by variable names: every non-zero term of a (the constant included)
// has the same bias in b, variables matched by name in b's environment. One read lock of each
// environment, never both at once.
bool expression_equal_contents(const Expression& a, const Expression& b);
// The content test both ways (the Python `equal_contents`).
bool expression_equal_contents_both(const Expression& a, const Expression& b);
// Every key of either map reads the same bias in both (missing = 0.0).
bool higher_order_equal(const HigherOrder& p, const HigherOrder& q);

// ---------------------------------------------------------------------------------------------
// Arithmetic. Checks run first; a failing operation changes nothing.

// VariableNotExisting (the index in decimal) when v's index is not in its environment.
Status variable_check_exists(const VarRef& v);
// DifferentEnvironments when the identifiers differ (two handles of one cell pass at once).
Status check_same_environment(const EnvHandle& a, const EnvHandle& b);

// The expression of a variable: constant 0.0, the term (v, 1.0). VariableNotExisting.
Result<Expression> variable_expression(const VarRef& v);

// self += other. Copies other's optional part whole when self has none; otherwise each bias
// lands by bias_add, zero linear and quadratic biases of other skipped, every higher-order entry
// added. Aliasing is allowed.
Status expression_add_assign(Expression& self, const Expression& other);
// self += other, taking other's storage where self has none (no copy for the first operand of
// a long sum).
Status expression_add_assign_owned(Expression& self, Expression&& other);
// self.offset += c by the bias-addition rule (every constant is added, 0.0 included). O(1).
void expression_add_constant(Expression& self, double c);
// self += coefficient · v in place (the `+=`/`-=` of a variable): environment check, existence
// check, linear_add_term. Amortised O(1) when v is above every stored index, O(log n) otherwise.
Status expression_add_variable_in_place(Expression& self, const VarRef& v, double coefficient);

Result<Expression> expression_add_variable(const Expression& e, const VarRef& v);
Result<Expression> expression_sub_variable(const Expression& e, const VarRef& v);
Result<Expression> variable_sub_expression(const VarRef& v, const Expression& e);
Result<Expression> expression_sub(const Expression& a, const Expression& b);
// Flips the sign of the constant and of every bias (0.0 becomes -0.0); parts keep presence.
Expression expression_neg(Expression e);
void expression_neg_in_place(Expression& e);
// Scaling by c: the constant times c always; c equal to 0.0 empties the linear part, leaves a
// present quadratic / higher-order part present and empty; otherwise every bias times c.
Expression expression_scaled(const Expression& e, double c);
Expression expression_scale_owned(Expression e, double c);
void expression_scale_in_place(Expression& e, double c);
Result<Expression> variable_scaled(const VarRef& v, double c);
Result<Expression> variable_neg(const VarRef& v);
Result<Expression> variable_sub_variable(const VarRef& a, const VarRef& b);

// ---------------------------------------------------------------------------------------------
// Separation: (terms involving any of `vars`, all other terms and the constant). Zero-bias
// terms are dropped; optional parts exist only where a term was placed. DifferentEnvironments
// (all variables compared first), then VariableNotExisting, in the order given.
Result<std::pair<Expression, Expression>> expression_separate(const Expression& e,
                                                              std::span<const VarRef> vars);

}  // namespace om
