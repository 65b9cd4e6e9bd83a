// Expressions: a polynomial over the variables of one environment, stored as a constant, a
// sorted linear part, an optional quadratic part (each pair once, in the row of its smaller
// index) and an optional higher-order part (monomials keyed by their sorted index text).
//
// Absent and present-but-empty optional parts are different states (equality tells them apart),
// and a term whose bias cancelled to 0.0 stays stored. Expressions are plain values: whoever
// reaches one through a shared cell holds that cell's lock. Operations that need variable data
// take the environment's read lock themselves and never hold it while changing an expression.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/environment.h"
#include "error/error.h"

namespace om {

// ---------------------------------------------------------------------------------------------
// Data model

struct OneVarTerm {
  VarIdx idx;
  double bias = 0.0;
};

// Terms sorted by strictly ascending index. Additions below the largest stored index (`add`) wait
// in an unsorted buffer and are merged in one pass when the terms are next read, so building in
// any order costs O(n log n), not a shift per addition. Every accessor sees the merged terms.
//
// Readers holding the owning cell's shared lock may merge concurrently: the first one merges
// under an internal mutex, the others wait for it. Additions happen only under the exclusive lock.
// Copies carry the merged terms.
class Neighborhood {
 public:
  Neighborhood() = default;
  Neighborhood(const Neighborhood& other) : terms_(other.terms()) {}
  Neighborhood(Neighborhood&&) noexcept = default;
  Neighborhood& operator=(const Neighborhood& other);
  Neighborhood& operator=(Neighborhood&&) noexcept = default;
  ~Neighborhood() = default;

  // The sorted terms, pending additions merged first.
  const std::vector<OneVarTerm>& terms() const {
    if (pending_ && pending_->waiting.load(std::memory_order_acquire)) settle();
    return terms_;
  }
  // Writable sorted terms (pending additions merged first); the caller keeps them sorted.
  std::vector<OneVarTerm>& mutable_terms() {
    if (pending_ && pending_->waiting.load(std::memory_order_relaxed)) settle();
    return terms_;
  }

  bool empty() const { return terms().empty(); }
  size_t size() const { return terms().size(); }
  // Binary search; null when absent.
  const OneVarTerm* find(VarIdx idx) const;
  OneVarTerm* find(VarIdx idx);
  static const OneVarTerm* find_in(const std::vector<OneVarTerm>& terms, VarIdx idx);

  // Adds `bias` into the term of `idx` (created with 0.0), as `terms` will show it: additions to
  // one index apply in the order made. No test of the bias.
  void add(VarIdx idx, double bias);
  // Drops every term, pending ones included, and releases the storage.
  void clear() {
    std::vector<OneVarTerm>().swap(terms_);
    pending_.reset();
  }

 private:
  struct Pending {
    std::vector<OneVarTerm> adds;  // in addition order
    VarIdx max;                    // largest index in `adds`
    std::atomic<bool> waiting{false};
    std::mutex mutex;
  };
  void settle() const;

  mutable std::vector<OneVarTerm> terms_;
  std::unique_ptr<Pending> pending_;  // allocated by the first out-of-order addition
};

struct Linear {
  Neighborhood biases;
};

// A row of the quadratic part: the partners of `idx`, every partner index >= idx.
struct TwoVarTerm {
  VarIdx idx;
  Neighborhood neighborhood;
};

// Rows sorted by strictly ascending index. A row with an empty neighborhood holds no pairs.
struct Quadratic {
  std::vector<TwoVarTerm> adj;
};

// Monomials of degree three and more, keyed by `higher_order_key` text. Iteration runs in
// insertion order (deterministic; no result may rely on more than "some fixed order"). Lookups
// hash the key; no operation removes a single entry.
class HigherOrder {
 public:
  struct Entry {
    std::string key;
    double bias = 0.0;
  };

  HigherOrder() = default;

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  // In iteration order.
  std::span<const Entry> entries() const { return entries_; }
  std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
  std::vector<Entry>::const_iterator end() const { return entries_.end(); }
  // The bias of the entry at an iteration position (< size()).
  double& bias_at(size_t pos) { return entries_[pos].bias; }

  // Null when the key is missing.
  const double* find(std::string_view key) const;
  double* find(std::string_view key);
  // The bias slot of the key, inserted with 0.0 when missing (the map keeps its own copy of the
  // key). Valid until the next change of this map.
  double& entry(std::string_view key);
  // The same, taking over the key's storage (large keys are not copied).
  double& entry_moved(std::string&& key);
  // Drops every entry; the map starts afresh.
  void clear();
  void reserve(size_t n);

 private:
  size_t probe(std::string_view key, size_t hash) const;
  void rehash(size_t buckets);
  double& insert_new(std::string&& key, size_t hash);

  std::vector<Entry> entries_;
  std::vector<size_t> hashes_;   // hash of entries_[i].key
  std::vector<uint32_t> table_;  // open addressing: entry position + 1, 0 = empty slot
};

struct Expression {
  EnvHandle envidx;
  double offset = 0.0;
  Linear linear;
  std::optional<Quadratic> quadratic;
  std::optional<HigherOrder> higher_order;

  // No environment: only a placeholder to assign into (operations need an environment).
  Expression() = default;
  // The empty expression of an environment: constant 0.0, no terms, both optional parts absent.
  explicit Expression(EnvHandle env) : envidx(std::move(env)) {}
};

// ---------------------------------------------------------------------------------------------
// Term storage (no locks, no errors)

// Adds `bias` into the term of `idx`, creating it at its sorted position; a bias equal to 0.0
// (either sign) changes nothing, NaN is added. Amortised O(1) when idx is above every stored
// index; other additions wait for one merge at the next read (O(log n) each, amortised).
void linear_add_term(Linear& linear, VarIdx idx, double bias);
// The bias of idx, 0.0 when absent. O(log n).
double linear_get(const Linear& linear, VarIdx idx);

// Writable bias slot of the pair (any order), created with 0.0 (row and partner) when missing.
// Valid until the next change of the part. O(log) searches; appending at the ends is O(1).
double& quadratic_entry(Quadratic& quadratic, VarIdx i, VarIdx j);
// Bias of the pair (any order), 0.0 when missing. Never allocates.
double quadratic_get(const Quadratic& quadratic, VarIdx i, VarIdx j);

// Key text of a monomial: indices sorted ascending, decimal, joined by "-" ("" for none).
std::string higher_order_key(std::span<const VarIdx> indices);
// The same into a reused buffer; `indices` is sorted in place.
void higher_order_key_into(std::span<VarIdx> indices, std::string& out);
double& higher_order_entry(HigherOrder& ho, std::span<const VarIdx> indices);
double& higher_order_entry_by_key(HigherOrder& ho, std::string_view key);
// 0.0 when the key is missing.
double higher_order_get(const HigherOrder& ho, std::span<const VarIdx> indices);
// Indices of a key in key order. A malformed key (cannot arise from higher_order_key) is an
// internal failure.
std::vector<VarIdx> parse_higher_order_key(std::string_view key);
// The same into a reused buffer (cleared first).
void parse_higher_order_key_into(std::string_view key, std::vector<VarIdx>& out);
// For decoders of untrusted input: nullopt when malformed.
std::optional<std::vector<VarIdx>> try_parse_higher_order_key(std::string_view key);
// Multiplies every bias (entries stay even at 0.0); a factor equal to 0.0 empties the map.
void higher_order_scale(HigherOrder& ho, double factor);

// Full copy sharing the environment handle; nothing normalised.
Expression clone_expression(const Expression& e);

// Degree: the higher-order part counts when it holds an entry whose bias is not 0.0 (NaN counts),
// giving its longest key; else 2 with a stored pair, else 1 with any linear term, else 0. A
// higher-order part whose biases cancel in sum does not vanish (x·y·z − a·b·c·d: degree 4).
uint64_t expression_degree(const Expression& e);
// True when the degree is 0.
bool expression_is_constant(const Expression& e);
// A stored pair exists (biases not looked at).
bool expression_has_quadratic(const Expression& e);
// The higher-order part holds an entry whose bias is not 0.0 (NaN counts): agrees with the
// degree, so biases that cancel in sum do not hide the part.
bool expression_has_higher_order(const Expression& e);
// The sum of all biases in iteration order is not 0.0 (a NaN sum passes).
bool higher_order_sum_test(const HigherOrder& ho);
// Distinct variables other than inverted binary ones. One environment read lock. An index the
// environment no longer holds is an internal failure.
uint64_t expression_num_variables(const Expression& e);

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
inline std::optional<VarIdx> expression_variables_next(ExpressionVariables& w) {
  return w.next();
}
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

// Index-level term walk in the order of ExpressionTerms, no handles and no locks: `fn` gets the
// term's indices (empty for the constant; the span is valid only during the call) and its bias.
// Zero-bias terms are skipped unless `include_zero`.
void expression_for_each_term(const Expression& e,
                              const std::function<void(std::span<const VarIdx>, double)>& fn,
                              bool include_zero = false);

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

// self += other. Copies other's optional part whole when self has none. Aliasing is allowed.
Status expression_add_assign(Expression& self, const Expression& other);
// self += other, taking other's storage where self has none (no copy for the first operand of
// a long sum).
Status expression_add_assign_owned(Expression& self, Expression&& other);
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
  VarIdx first;   // Linear, Quadratic
  VarIdx second;  // Quadratic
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

// ---------------------------------------------------------------------------------------------
// Separation: (terms involving any of `vars`, all other terms and the constant). Zero-bias
// terms are dropped; optional parts exist only where a term was placed. DifferentEnvironments
// (all variables compared first), then VariableNotExisting, in the order given.
Result<std::pair<Expression, Expression>> expression_separate(const Expression& e,
                                                              std::span<const VarRef> vars);

// ---------------------------------------------------------------------------------------------
// Debug forms ("Expression { envidx: 42, offset: 1.0, linear: Linear { biases: ... } ... }").
// The environment identifier is read under its read lock, released before the variables are
// counted.

std::string expression_debug(const Expression& e);
void append_expression_debug(std::string& out, const Expression& e);
void append_linear_debug(std::string& out, const Linear& linear);
void append_neighborhood_debug(std::string& out, const Neighborhood& n);
void append_quadratic_debug(std::string& out, const Quadratic& q);
void append_higher_order_debug(std::string& out, const HigherOrder& ho);

}  // namespace om
