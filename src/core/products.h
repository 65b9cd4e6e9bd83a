// Products and powers of expressions and variables.
#pragma once

#include <cstdint>
#include <vector>

#include "core/environment.h"
#include "core/expression_storage.h"
#include "error/error.h"

namespace om {

// ---------------------------------------------------------------------------------------------
// Products and powers, reduced by variable type: a binary (or inverted binary) variable times
// itself is itself, a spin variable times itself is 1, a binary variable times its inverted
// partner is 0, integer and real variables repeat. Each product reads the variable data it needs
// under one environment read lock (taken before the result is built), with the results of
// reading it rule by rule. A term naming a variable the environment no longer holds is an
// internal failure when a rule consults it.

// A term as the product rules produce it.
struct Term {
  enum class Kind : uint8_t { Constant, Linear, Quadratic, HigherOrder };
  Kind kind = Kind::Constant;
  double coefficient = 0.0;
  VarIdx first;                 // Linear, Quadratic
  VarIdx second;                // Quadratic
  std::vector<VarIdx> indices;  // HigherOrder: in the order produced, repeats kept
};

// Inserts terms in order: constants into the offset; linear through linear_add_term; quadratic
// skips zero, creates the part only for a non-zero coefficient; higher-order adds whatever the
// coefficient when the part is present, else creates it only for a non-zero coefficient.
void expression_insert_terms(Expression& e, std::vector<Term>&& terms);
void expression_insert_term(Expression& e, const Term& term);

// Two-variable rule for v and the term (a, b), and monomial rule for v and (list, b); each takes
// v's environment read lock for the rule (for callers outside a product).
Term variable_pair_term(const VarRef& v, VarIdx a, double b);
Term monomial_mul_variable(const VarRef& v, std::vector<VarIdx> list, double b);

// self · v, replacing self. DifferentEnvironments, then VariableNotExisting; Interrupted (self
// unchanged) when the interrupt check asks to stop (core/interrupt.h).
Status expression_mul_variable(Expression& self, const VarRef& v);
// self · other, replacing self. DifferentEnvironments, then VariableNotExisting (a variable of an
// operand removed from the environment), Interrupted (self unchanged). Aliasing is allowed. Cost:
// O(1) per pair of linear terms (each result row built once), a hashed monomial per other pair.
Status expression_mul_assign(Expression& self, const Expression& other);
// The product of A and B added into `result` (normally empty, bound to A's environment), in the
// four groups by B's constant, linear, quadratic and higher-order terms. No environment check;
// VariableNotExisting for a removed variable; Interrupted leaves `result` partly filled.
Status expression_product(const Expression& a, const Expression& b, Expression& result);
// self^n as n − 1 successive products by a copy of self (n = 0: the constant 1.0). Results
// that cannot be allocated end in std::bad_alloc; VariableNotExisting for a removed variable,
// Interrupted; self is unchanged by every failure.
Status expression_pow_assign(Expression& self, uint64_t n);
// v^n; identical to n − 1 successive products by v, computed directly (so huge exponents end
// quickly, or in std::bad_alloc when the monomial cannot be stored). VariableNotExisting.
Result<Expression> variable_pow(const VarRef& v, uint64_t n);
// a · b. DifferentEnvironments, then VariableNotExisting for a, then for b.
Result<Expression> variable_mul_variable(const VarRef& a, const VarRef& b);

}  // namespace om
