// Walks over an expression's variables and terms, and the counts derived from them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "core/environment.h"
#include "core/expression_storage.h"

namespace om {

// Distinct variables other than inverted binary ones. One environment read lock. An index the
// environment no longer holds is an internal failure. Cost as expression_visible_variables.
uint64_t expression_num_variables(const Expression& e);
// Distinct variables other than inverted binary ones, in walk order. VariableNotExisting (the
// index in decimal) for the first one the environment no longer holds. Kept in the expression's
// cache: when neither the terms' indices nor the environment's variables changed since the last
// call, the cost is one pass over the quadratic rows and one environment read lock; else a walk.
Result<std::shared_ptr<const std::vector<VarIdx>>> expression_visible_variables(
    const Expression& e);

// ---------------------------------------------------------------------------------------------
// Walks (lazy; the caller keeps the expression unchanged meanwhile). Orders reach users:
// variables come linear first (ascending), then quadratic pairs (rows ascending, row before
// partner), then indices found only in higher-order keys in the map's order.

// For each stored pair: the row index, then the partner index.
class QuadraticPairIndices {
 public:
  explicit QuadraticPairIndices(const Quadratic* quadratic) : q_(quadratic) {}
  std::optional<VarIdx> next();

 private:
  const Quadratic* q_;
  size_t row_ = 0;
  size_t col_ = 0;
  bool partner_next_ = false;
};

// Each distinct variable index once, every variable type, biases not looked at.
class ExpressionVariables {
 public:
  explicit ExpressionVariables(const Expression& e);
  std::optional<VarIdx> next();

 private:
  std::optional<VarIdx> candidate();
  const Expression* e_;
  int stage_ = 0;  // 0 linear, 1 quadratic, 2 higher-order, 3 ended
  size_t pos_ = 0;
  QuadraticPairIndices pairs_;
  size_t key_pos_ = 0;
  std::vector<VarIdx> key_indices_;
  std::vector<uint32_t> seen_;  // open-addressed set of index + 1
  size_t seen_count_ = 0;
  bool seen_max_ = false;  // the index 2^32 - 1, which the set cannot hold
  bool insert_seen(VarIdx idx);
};

// Distinct variables as handles, inverted binary ones left out. One environment read lock per
// new variable; a variable the environment no longer holds is an internal failure.
class ExpressionVariableRefs {
 public:
  explicit ExpressionVariableRefs(const Expression& e) : e_(&e), inner_(e) {}
  std::optional<VarRef> next();

 private:
  const Expression* e_;
  ExpressionVariables inner_;
};

// One non-zero term: variables (none for the constant; row then partner; key order) and bias.
struct TermRecord {
  std::vector<VarRef> vars;
  double coefficient = 0.0;
};

// Non-zero terms (NaN included): linear, quadratic, higher-order, the constant last.
class ExpressionTerms {
 public:
  explicit ExpressionTerms(const Expression& e) : e_(&e) {}
  std::optional<TermRecord> next();

 private:
  const Expression* e_;
  int stage_ = 0;  // 0 linear, 1 quadratic, 2 higher-order, 3 constant, 4 ended
  size_t a_ = 0;
  size_t b_ = 0;
  std::vector<VarIdx> buf_;
};

// Each distinct variable type once, inverted binary variables left out.
class ExpressionVtypes {
 public:
  explicit ExpressionVtypes(const Expression& e) : refs_(e) {}
  std::optional<Vtype> next();

 private:
  ExpressionVariableRefs refs_;
  uint8_t seen_ = 0;  // bit per Vtype
};

inline std::optional<VarIdx> quadratic_pair_indices_next(QuadraticPairIndices& w) {
  return w.next();
}
inline std::optional<VarIdx> expression_variables_next(ExpressionVariables& w) { return w.next(); }
inline std::optional<VarRef> expression_variable_refs_next(ExpressionVariableRefs& w) {
  return w.next();
}
inline std::optional<TermRecord> expression_terms_next(ExpressionTerms& w) { return w.next(); }
inline std::optional<Vtype> expression_vtypes_next(ExpressionVtypes& w) { return w.next(); }

// Collected forms with the same results and orders, one environment read lock in all.
std::vector<VarIdx> expression_variable_indices(const Expression& e);
std::vector<VarRef> expression_variable_refs(const Expression& e);
std::vector<Vtype> expression_vtypes(const Expression& e);
std::vector<TermRecord> expression_term_records(const Expression& e);

// Stored terms as they are kept (zero biases included, no locks), for readers outside the
// kernel: linear terms by ascending index; pairs by row, then partner (row <= partner); monomials
// in the map's order with their indices in key order. O(terms) each.
struct PairBias {
  VarIdx row;
  VarIdx partner;
  double bias = 0.0;
};
struct MonomialBias {
  std::vector<VarIdx> indices;
  double bias = 0.0;
};
std::vector<OneVarTerm> expression_linear_terms(const Expression& e);
std::vector<PairBias> expression_quadratic_terms(const Expression& e);
std::vector<MonomialBias> expression_higher_order_terms(const Expression& e);
// The stored bias of a pair (any order) / of a monomial (any order, repeats kept); 0.0 when
// missing or when the part is absent. O(log n) / one hash lookup.
double expression_quadratic_bias(const Expression& e, VarIdx i, VarIdx j);
double expression_higher_order_bias(const Expression& e, std::span<const VarIdx> indices);

// Index-level term walk in the order of ExpressionTerms, no handles and no locks: `fn` gets the
// term's indices (empty for the constant; the span is valid only during the call) and its bias.
// Zero-bias terms are skipped unless `include_zero`.
void expression_for_each_term(const Expression& e,
                              const std::function<void(std::span<const VarIdx>, double)>& fn,
                              bool include_zero = false);

}  // namespace om
