// Expression storage: the data model and the term-level operations. An expression is a
// polynomial over the variables of one environment, stored as a constant, a sorted linear part,
// an optional quadratic part (each pair once, in the row of its smaller index) and an optional
// higher-order part (monomials keyed by their sorted index text).
//
// Absent and present-but-empty optional parts are different states (equality tells them apart),
// and a term whose bias cancelled to 0.0 stays stored. Expressions are plain values: whoever
// reaches one through a shared cell holds that cell's lock. Operations that need variable data
// take the environment's read lock themselves and never hold it while changing an expression.
#pragma once

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/environment.h"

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
  Neighborhood(Neighborhood&& other) noexcept;
  Neighborhood& operator=(const Neighborhood& other);
  Neighborhood& operator=(Neighborhood&& other) noexcept;
  ~Neighborhood() = default;

  // The sorted terms, pending additions merged first.
  const std::vector<OneVarTerm>& terms() const {
    if (pending_ && pending_->waiting.load(std::memory_order_acquire)) settle();
    return terms_;
  }
  // Writable sorted terms (pending additions merged first); the caller keeps them sorted.
  std::vector<OneVarTerm>& mutable_terms() {
    stamp_.store(0, std::memory_order_relaxed);
    if (pending_ && pending_->waiting.load(std::memory_order_relaxed)) settle();
    return terms_;
  }
  // Non-zero value unique in the process to these contents: caches of derived data compare it.
  // Any change (an addition still waiting included), copy or move into this object drops it;
  // the next call (readers may race) draws a fresh one.
  uint64_t content_stamp() const;

  // No merge needed: every waiting addition leaves a term.
  bool empty() const {
    if (pending_ && pending_->waiting.load(std::memory_order_acquire)) return false;
    return terms_.empty();
  }
  size_t size() const { return terms().size(); }
  // Binary search; null when absent.
  const OneVarTerm* find(VarIdx idx) const;
  OneVarTerm* find(VarIdx idx);
  static const OneVarTerm* find_in(const std::vector<OneVarTerm>& terms, VarIdx idx);

  // Adds `bias` into the term of `idx` (created with 0.0), as `terms` will show it: additions to
  // one index apply in the order made. No test of the bias.
  void add(VarIdx idx, double bias);
  // Number of terms plus waiting additions, without merging: bounds the terms from above.
  size_t size_bound() const { return terms_.size() + (pending_ ? pending_->adds.size() : 0); }
  // Drops every term, pending ones included, and releases the storage.
  void clear() {
    std::vector<OneVarTerm>().swap(terms_);
    pending_.reset();
    stamp_.store(0, std::memory_order_relaxed);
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
  mutable std::atomic<uint64_t> stamp_{0};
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
//
// Pair additions (`add`) that do not land in the last row wait in an unsorted buffer and are
// handed to their rows, grouped by row, when the rows are next read: a sum built a pair at a
// time touches each row once per merge instead of searching and shifting the rows per pair.
// Every accessor sees the merged rows. The concurrency rules are Neighborhood's: readers holding
// the owning cell's shared lock may merge (the first under an internal mutex), additions happen
// only under the exclusive lock, copies carry the merged rows.
class Quadratic {
 public:
  Quadratic() = default;
  Quadratic(const Quadratic& other) : rows_(other.adj()) {}
  Quadratic(Quadratic&& other) noexcept
      : rows_(std::move(other.rows_)), pending_(std::move(other.pending_)) {}
  Quadratic& operator=(const Quadratic& other) {
    if (this != &other) {
      rows_ = other.adj();
      pending_.reset();
    }
    return *this;
  }
  Quadratic& operator=(Quadratic&& other) noexcept {
    if (this != &other) {
      rows_ = std::move(other.rows_);
      pending_ = std::move(other.pending_);
    }
    return *this;
  }
  ~Quadratic() = default;

  // The sorted rows, waiting pairs handed to their rows first.
  const std::vector<TwoVarTerm>& adj() const {
    if (pending_ && pending_->waiting.load(std::memory_order_acquire)) settle();
    return rows_;
  }
  // Writable sorted rows (waiting pairs handed over first); the caller keeps them sorted.
  std::vector<TwoVarTerm>& mutable_adj() {
    if (pending_ && pending_->waiting.load(std::memory_order_relaxed)) settle();
    return rows_;
  }

  // Rows stored so far, without merging: a lower bound of adj().size().
  size_t settled_rows() const { return rows_.size(); }

  // Adds `bias` into the pair (row, partner), row <= partner, as the rows will show it
  // (created with 0.0, row included): additions to one pair apply in the order made. No test of
  // the bias. Amortised O(1) plus O(log n) per waiting pair at the merge.
  void add(VarIdx row, VarIdx partner, double bias);
  // Drops every row, waiting pairs included (nothing is merged), and releases the storage.
  void clear() {
    std::vector<TwoVarTerm>().swap(rows_);
    pending_.reset();
  }

 private:
  struct PairAdd {
    VarIdx row;
    VarIdx partner;
    double bias;
  };
  struct Pending {
    std::vector<PairAdd> adds;  // in addition order
    VarIdx max;                 // largest row in `adds`
    size_t limit = 0;           // merge once `adds` holds this many
    std::atomic<bool> waiting{false};
    std::mutex mutex;
  };
  void settle() const;

  mutable std::vector<TwoVarTerm> rows_;
  std::unique_ptr<Pending> pending_;  // allocated by the first addition below the last row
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
  HigherOrder(const HigherOrder& other);
  HigherOrder(HigherOrder&& other) noexcept;
  HigherOrder& operator=(const HigherOrder& other);
  HigherOrder& operator=(HigherOrder&& other) noexcept;
  ~HigherOrder() = default;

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
  // As Neighborhood::content_stamp: changes whenever a key is added or the map is replaced.
  uint64_t content_stamp() const;

 private:
  size_t probe(std::string_view key, size_t hash) const;
  void rehash(size_t buckets);
  double& insert_new(std::string&& key, size_t hash);

  std::vector<Entry> entries_;
  std::vector<size_t> hashes_;   // hash of entries_[i].key
  std::vector<uint32_t> table_;  // open addressing: entry position + 1, 0 = empty slot
  mutable std::atomic<uint64_t> stamp_{0};
};

// The listed variables of an expression, kept for repeated counts and lists. Readers holding the
// owning cell's shared lock may fill it concurrently: the entry is immutable once made and its
// pointer is swapped under a spin flag. Each use checks it against the stamps of the term
// storage and the environment's counters, so no change ever has to drop it; copies start empty.
class VariableListCache {
 public:
  struct Entry;
  VariableListCache() = default;
  VariableListCache(const VariableListCache&) noexcept {}
  VariableListCache& operator=(const VariableListCache&) noexcept;

  std::shared_ptr<const Entry> get() const;
  void set(std::shared_ptr<const Entry> entry) const;

 private:
  // Held only to copy the pointer: a spin flag keeps expressions small.
  mutable std::atomic<bool> busy_{false};
  mutable std::shared_ptr<const Entry> entry_;
};

struct Expression {
  EnvHandle envidx;
  double offset = 0.0;
  Linear linear;
  std::optional<Quadratic> quadratic;
  std::optional<HigherOrder> higher_order;
  VariableListCache variables_cache;

  // No environment: only a placeholder to assign into (operations need an environment).
  Expression() = default;
  // The empty expression of an environment: constant 0.0, no terms, both optional parts absent.
  explicit Expression(EnvHandle env) : envidx(std::move(env)) {}
};

// ---------------------------------------------------------------------------------------------
// Term storage (no locks, no errors)

// The one rule by which a bias is added onto a stored one (0.0 for a new term), on every path
// that adds terms: of two NaNs the added one wins (quieted); otherwise the IEEE sum, so signed
// zeros and infinities follow IEEE (inf + -inf is the default NaN). Spelled out so that no path
// depends on the operand order a compiler picks for a commutative addition.
inline double bias_add(double stored, double added) {
  return std::isnan(added) ? added + 0.0 : stored + added;
}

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
// Stored terms: linear terms, pairs and higher-order entries (biases not looked at; the offset
// does not count).
uint64_t expression_term_count(const Expression& e);
// True when the degree is 0.
bool expression_is_constant(const Expression& e);
// A stored pair exists (biases not looked at).
bool expression_has_quadratic(const Expression& e);
// The higher-order part holds an entry whose bias is not 0.0 (NaN counts): agrees with the
// degree, so biases that cancel in sum do not hide the part.
bool expression_has_higher_order(const Expression& e);
// The sum of all biases in iteration order is not 0.0 (a NaN sum passes).
bool higher_order_sum_test(const HigherOrder& ho);

}  // namespace om
