// Bulk building of one expression from many terms and expressions (sums over generators, file
// readers, quadratic-model input, passes).
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "core/environment.h"
#include "core/expression_storage.h"
#include "error/error.h"

namespace om {

struct TermValue;  // core/small_terms.h

// Accumulates terms into an expression it owns. The result is bit-identical to adding every
// term, in the order given, one at a time into the expression by the kernel's own rules: each
// bias lands by bias_add (NaN payloads, signed zeros and infinities included), terms with a zero
// bias are skipped, and add_expression follows expression_add_assign. What changes is the cost:
// a term below the largest stored index does not shift the terms above it; it waits in a batch
// that is sorted once (stably, so additions to one term keep their order) and merged in one pass
// when it has grown as large as the part it goes into, or when the expression is read. Building
// n terms in any order costs O(n log n) time and O(result) memory.
//
// Indices are trusted: add_linear, add_quadratic and add_higher take indices of variables of the
// builder's environment (validate at the edge, as the readers do); add_variable and
// add_expression check their operands and return errors, adding nothing on failure. No locks of
// its own: a builder is used by one thread at a time.
class ExpressionBuilder {
 public:
  // Starts from the empty expression of `env`.
  explicit ExpressionBuilder(EnvHandle env);
  // Continues `start` (which has an environment), as if its terms had been added first.
  explicit ExpressionBuilder(Expression start);

  const EnvHandle& environment() const { return acc_.envidx; }

  // The constant: offset = bias_add(offset, c), 0.0 included (-0.0 + 0.0 is 0.0). O(1).
  void add_constant(double c);
  // Amortised O(1) above every stored index or onto the largest one, O(log n) otherwise.
  void add_linear(VarIdx idx, double bias);
  // The pair in either order (i == j is the pair (i, i)). The first non-zero bias creates the
  // quadratic part. Amortised O(1) into the last row or a new last row, O(log rows) into any
  // stored row; a pair of a new row below the last waits and costs O(log) amortised.
  void add_quadratic(VarIdx i, VarIdx j, double bias);
  // A monomial of three or more indices in any order, repeats kept (one key per multiset); fewer
  // indices go to add_constant / add_linear / add_quadratic. The first non-zero bias creates the
  // higher-order part. O(k log k) for k indices plus one hash lookup.
  void add_higher(std::span<const VarIdx> indices, double bias);
  // coefficient · v. DifferentEnvironments, then VariableNotExisting (one environment read
  // lock); then add_linear.
  Status add_variable(const VarRef& v, double coefficient = 1.0);
  // coefficient · e, as expression_add_assign of e (coefficient 1.0) or of
  // expression_scaled(e, coefficient): the constant; the non-zero linear and quadratic terms;
  // every higher-order entry, zero ones included; an optional part the sum lacks is copied whole
  // (stored zeros and empty rows included). DifferentEnvironments. O(terms of e) amortised, plus
  // one copy of e when the coefficient is not 1.0. `e` may be current().
  Status add_expression(const Expression& e, double coefficient = 1.0);
  // The same with coefficient 1.0, taking e's storage for a part the sum lacks.
  Status add_expression_owned(Expression&& e);
  // add_expression of the expression `t` stands for, without making it. O(1) amortised.
  Status add_term(const TermValue& t);

  // Capacity for n more linear terms.
  void reserve_linear(size_t n);

  // The sum so far, waiting terms merged first. Valid until the next addition.
  const Expression& current();
  // The sum; the builder is spent (only destruction or assignment may follow).
  Expression finish();

 private:
  struct WaitingPair {
    VarIdx row;
    VarIdx partner;
    double bias;
  };
  void add_pair(VarIdx row, VarIdx partner, double bias);  // row <= partner, bias not zero
  // e's linear terms; its pairs and monomials when asked (the sum then holds those parts).
  void add_terms(const Expression& e, bool pairs, bool monomials);
  void merge_waiting_pairs();

  Expression acc_;
  // Pairs of rows that did not exist when added, below the last row.
  std::vector<WaitingPair> waiting_;
  std::vector<VarIdx> key_indices_;  // reused buffers for higher-order keys
  std::string key_;
};

}  // namespace om
