// Expressions of a few terms, as a Python loop makes one per term of `e += c * x * y`: the left
// factor `c * x` times a variable, and the finished term added into the sum. The general
// operations copy their operand and size lookup tables for it, which dominates the cost of such
// small temporaries; these read the few numbers out instead and give the same results, bit for
// bit, with the same errors in the same order.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "core/environment.h"
#include "core/expression.h"
#include "error/error.h"

namespace om {

// ---------------------------------------------------------------------------------------------
// A constant and at most one linear term, times a variable

// The constant and the one linear term (if any) of an expression with no quadratic or
// higher-order part, present or empty.
struct LinearMonomial {
  double offset = 0.0;
  std::optional<OneVarTerm> term;
};

// `e` as a LinearMonomial, or nullopt when it has another form. The caller holds e's lock.
std::optional<LinearMonomial> as_linear_monomial(const Expression& e);

// ---------------------------------------------------------------------------------------------
// One-term expressions: what `c * x`, `x * y` and `c * x * y` give

// An expression with no higher-order part, at most one stored linear term and either no
// quadratic part or one holding a single pair: a plain value with no heap storage of its own
// besides the environment handle. `term_expression` gives the expression it stands for, stored
// exactly as the general operations store it.
struct TermValue {
  EnvHandle env;
  double offset = 0.0;
  bool has_linear = false;
  OneVarTerm linear{};
  bool has_quadratic = false;  // the quadratic part is present and holds (row, pair.idx)
  VarIdx row{};
  OneVarTerm pair{};
};

Expression term_expression(const TermValue& t);
// What expression_neg does to the expression `t` stands for: every sign flipped.
void term_neg(TermValue& t);
// `t` as a LinearMonomial, or nullopt when it holds a pair.
std::optional<LinearMonomial> as_linear_monomial(const TermValue& t);

// The product `m · v` for an expression of environment `env` that reads as `m`: what
// expression_mul_variable leaves in it (DifferentEnvironments, then VariableNotExisting for v,
// then for the term's variable). One environment read lock; no allocation.
Result<TermValue> linear_monomial_mul_variable_term(EnvHandle env, const LinearMonomial& m,
                                                    const VarRef& v);
// The same as an expression (allocates only its storage).
Result<Expression> linear_monomial_mul_variable(EnvHandle env, const LinearMonomial& m,
                                                const VarRef& v);
// What variable_scaled(v, c) gives, with its error. No allocation.
Result<TermValue> variable_scaled_term(const VarRef& v, double c);
// What variable_mul_variable(a, b) gives, with its errors in its order. No allocation.
Result<TermValue> variable_mul_variable_term(const VarRef& a, const VarRef& b);

// self += t, exactly as expression_add_assign_owned adds the expression `t` stands for; nullopt,
// with self unchanged, where that would take t's quadratic part whole (self has none and t has
// one): the caller then adds term_expression(t). Amortised like the general sum.
std::optional<Status> expression_add_term(Expression& self, const TermValue& t);

// ---------------------------------------------------------------------------------------------
// An expression of a few terms, added into another

// A copy of an expression with no higher-order part and at most kCapacity linear terms and
// kCapacity stored pairs in at most kCapacity rows; fixed size, no heap storage of its own.
struct SmallExpression {
  static constexpr size_t kCapacity = 4;
  struct Row {
    VarIdx idx;
    uint8_t begin = 0;  // its partners: pairs[begin, end)
    uint8_t end = 0;
  };

  EnvHandle env;
  double offset = 0.0;
  uint8_t num_linear = 0;
  std::array<OneVarTerm, kCapacity> linear{};
  bool has_quadratic = false;
  uint8_t num_rows = 0;
  std::array<Row, kCapacity> rows{};
  uint8_t num_pairs = 0;
  std::array<OneVarTerm, kCapacity> pairs{};
};

// `e` as a SmallExpression, or nullopt when it is larger or has a higher-order part (present or
// empty). The caller holds e's lock.
std::optional<SmallExpression> as_small_expression(const Expression& e);

// What expression_neg does to the expression `s` was read from: every sign flipped.
void small_expression_neg(SmallExpression& s);

// self += o, exactly as expression_add_assign_owned adds the expression `o` was read from;
// nullopt, with self unchanged, where that would take o's quadratic part whole (self has none
// and o has one): the caller then adds the expression itself. Amortised like the general sum.
std::optional<Status> expression_add_small(Expression& self, const SmallExpression& o);

}  // namespace om
