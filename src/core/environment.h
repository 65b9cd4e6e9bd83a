// Environments: the registry of variables, shared by every value built on them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cell.h"
#include "core/chunked_vector.h"
#include "core/hash_index.h"
#include "core/u128.h"
#include "error/error.h"

namespace om {

// A variable index. A strong type so that it is never mixed up with a count or a position.
struct VarIdx {
  uint32_t v = 0;
  constexpr VarIdx() = default;
  constexpr explicit VarIdx(uint32_t value) : v(value) {}
  friend constexpr auto operator<=>(VarIdx, VarIdx) = default;
};

enum class Vtype : uint8_t { Binary = 0, InvertedBinary = 1, Spin = 2, Integer = 3, Real = 4 };
inline constexpr int kNumVtypes = 5;
// "Binary", "InvertedBinary", "Spin", "Integer", "Real".
std::string_view vtype_text(Vtype vtype);

// One side of a range: a number or Unbounded.
class Bound {
 public:
  static constexpr Bound number(double value) { return Bound(false, value); }
  static constexpr Bound unbounded() { return Bound(true, 0.0); }
  constexpr bool is_unbounded() const { return unbounded_; }
  constexpr bool is_number() const { return !unbounded_; }
  // Only meaningful for a number.
  constexpr double value() const { return value_; }
  // Same kind, and equal as floats when numbers (NaN equals nothing, 0.0 equals -0.0).
  friend constexpr bool operator==(Bound a, Bound b) {
    return a.unbounded_ == b.unbounded_ && (a.unbounded_ || a.value_ == b.value_);
  }

 private:
  constexpr Bound(bool unbounded, double value) : unbounded_(unbounded), value_(value) {}
  bool unbounded_;
  double value_;
};

struct Bounds {
  Bound lower;
  Bound upper;
  friend constexpr bool operator==(const Bounds&, const Bounds&) = default;
};

// Bounds as a caller gives them; a side may be left out.
struct LazyBounds {
  std::optional<Bound> lower;
  std::optional<Bound> upper;
};

struct Variable {
  Bounds bounds;
  std::string name;
  std::optional<VarIdx> inverted;  // partner link, set only on a binary and its inverted partner
  Vtype vtype;
};

// Variable-name reasons (the texts users see after "variable name '{}' invalid: ").
inline constexpr std::string_view kNameMustStartAlpha = "must start with an alphabetic character.";
inline constexpr std::string_view kNameBadCharacter =
    "must only contain alphanumeric characters, '_', ',', ')' or '('";
// UnsupportedOperation message: inverted binary variables come only from inversion (or decoding).
inline constexpr std::string_view kNoDirectInvertedBinary =
    "cannot create an inverted binary variable directly. Use the '.inv` method or the '~' "
    "operator.";

// The names of a batch of additions, back to back in one buffer: one allocation for the batch
// instead of a string per name.
class NameBatch {
 public:
  void clear() {
    text_.clear();
    starts_.assign(1, 0);
    checked_ = false;
  }
  // For a producer that has proved every name it adds valid (check_variable_name passes), as
  // ElementNames does for a whole grid from the rule itself (element_names_valid): the
  // additions then skip the per-name check. Cleared by `clear()`.
  void mark_checked() { checked_ = true; }
  bool checked() const { return checked_; }
  void add(std::string_view name) {
    text_.append(name);
    starts_.push_back(text_.size());
  }
  size_t size() const { return starts_.size() - 1; }
  // Unchecked: k < size().
  std::string_view operator[](size_t k) const {
    return std::string_view(text_.data() + starts_[k], starts_[k + 1] - starts_[k]);
  }

 private:
  std::string text_;
  std::vector<size_t> starts_{0};  // name k is text_[starts_[k], starts_[k + 1])
  bool checked_ = false;
};

// Lock-free value: every method here assumes the caller holds the cell's lock (or owns the
// environment alone). Operations taking an EnvHandle/VarRef below take the lock themselves.
class Environment {
 public:
  Environment();                  // fresh version-4 UUID identifier, no variables
  explicit Environment(u128 id);  // for decoders/tests that need a fixed identifier

  u128 id() const { return id_; }
  uint64_t num_variables() const;
  uint32_t next_index() const { return next_index_; }

  // Lookups (hash lookups). Failures: VariableNotExisting with the name / the decimal index.
  Result<VarIdx> name_index_lookup(std::string_view name) const;
  Result<const Variable*> variable_by_index(VarIdx idx) const;
  // Write lock held. Renaming through it would leave the name index stale: never change `name`.
  Result<Variable*> variable_by_index_mut(VarIdx idx);
  bool contains(VarIdx idx) const;
  // Null when absent: for hot paths that have already validated the index.
  const Variable* find(VarIdx idx) const;

  // Indices in map (insertion) order.
  std::vector<VarIdx> indices() const;
  void for_each(const std::function<void(VarIdx, const Variable&)>& fn) const;

  // The plain addition. Tests, in this order: InvertedBinary refused (UnsupportedOperation),
  // name start, name characters, duplicate, bounds, index space left (IndexOutOfBounds once
  // every index below 2^32 - 1 was handed out: indices are never reused). Fails without
  // changing anything. Cost: one name hash, one lookup and an insert in the open-addressing
  // name index; amortised O(1) whatever the size (records go in blocks of 4,096 and the index
  // doubles), and a name too long for the string's inline buffer is the only per-variable
  // allocation.
  Result<VarIdx> add_variable(std::string_view name, Vtype vtype,
                              const std::optional<LazyBounds>& bounds);
  // The addition with a fallback name: a taken name is retried once as "{name}_{code}", the
  // code being the Sqids code of the index that holds the name; only the retry's failure is
  // returned. Other failures as add_variable.
  Result<VarIdx> add_variable_with_fallback(std::string_view name, Vtype vtype,
                                            const std::optional<LazyBounds>& bounds);
  // The additions of every name of `names`, in order, with the results of as many add_variable
  // calls: the first element that fails stops the batch, the elements before it stay added
  // (under consecutive indices from the next index), their number is put in `added`, and the
  // element's failure is returned. A memory failure mid-way leaves the elements before it
  // added as well. Cost: O(n), one hash and one walk of the name index per name (the entries
  // loaded a few names ahead), no check per name when the batch is marked checked, and the
  // index and the records each grown once for the whole batch.
  Status add_variables(const NameBatch& names, Vtype vtype, const std::optional<LazyBounds>& bounds,
                       size_t& added);
  // Room for `n` more variables, so that a batch of additions grows the records and the name
  // index once. Only a hint: additions stay correct without it.
  void reserve_more(size_t n);
  // Gives back what a reserve_more left unused, once the additions it was made for stopped
  // early: the records' blocks past the last record go, and each index shrinks to the table
  // that adding the variables held one by one would have grown. O(n) when an index shrinks,
  // O(1) otherwise; when a smaller index cannot be allocated the larger one stays.
  void release_spare();
  // What the records and the indices have room for (the growth tests compare it).
  struct Room {
    size_t records = 0;
    size_t name_index = 0;
    size_t index_index = 0;
  };
  Room room() const;

  // Creation of the inverted partner of a binary variable (the caller holds the write lock):
  // returns the linked partner, or creates "~name" of type InvertedBinary with bounds [0, 1]
  // under the next index and links both. Failures: VariableNotExisting (index),
  // InvalidInversion (not Binary), VariableExists (the partner name is taken),
  // IndexOutOfBounds (no index left); each leaves the environment unchanged.
  Result<VarIdx> invert_binary(VarIdx idx);

  // Removal (model substitution): the index stays used, the next index is unchanged.
  // Returns false when the index was not present.
  bool remove_variable(VarIdx idx);

  // For decoders: insert a record under a given index at the end of the map, and set the
  // next index. Duplicates (index or name) are refused with Decoding. The next index is never
  // lowered (an insert raises it above the inserted index; set_next_index only raises it), so
  // later additions cannot reuse an index whatever the decoded data says.
  Status insert_record(VarIdx idx, Variable record);
  void set_next_index(uint32_t next);

  // Deep copy with a new identifier.
  Environment clone_with_new_id() const;

 private:
  // The index 2^32 - 1 is never handed out: a next index of 2^32 - 1 means the index space is
  // exhausted, so the next index always stays above every index in use and fits in 32 bits.
  static constexpr uint32_t kExhausted = UINT32_MAX;

  Status check_index_left() const;
  // Position of the record with this name / index in `slots_` (removed ones are not indexed),
  // or HashIndex::kNone.
  uint32_t position_of(std::string_view name, uint32_t tag) const;
  uint32_t position_of(VarIdx idx) const;
  // Appends a record whose index and name are both absent; on failure (memory) nothing changed.
  void push_record(VarIdx idx, Variable&& record, uint32_t name_tag);
  VarIdx append(Variable&& record, uint32_t name_tag);  // under the next index, then raised
  void compact();
  void index_positions();  // builds `by_index_` and leaves the in-place mode

  u128 id_;
  uint32_t next_index_ = 0;
  // While every record sits at the position equal to its index (indices handed out in order,
  // nothing swept away), a position is its index and `by_index_` stays empty; the first record
  // out of place builds it. Beside the records' block table: every lookup by index reads both.
  bool in_place_ = true;
  // Insertion-ordered records with tombstones; both indices map to positions in it.
  // The flag and index sit in the record's tail padding: 80 bytes a record.
  struct Slot {
    [[no_unique_address]] Variable var;
    bool live;  // false once removed
    VarIdx idx;
  };
  // In blocks: records never move as the environment grows.
  ChunkedVector<Slot> slots_;
  // Keys live in the records: the name index holds cached name hashes and positions only.
  HashIndex by_name_;
  HashIndex by_index_;
  size_t live_ = 0;
};

// The two name rules of the add operations (start, then characters): VariableNameInvalid.
Status check_variable_name(std::string_view name);

// Whether every element name of a grid (below) passes check_variable_name, answered from the
// base name, the delimiter and the number of dimensions alone, exactly. O(length of the two).
bool element_names_valid(std::string_view base, std::string_view delimiter, size_t ndim);

// The element names of a grid of variables in row-major order (the last index runs fastest):
// the base name, then the index components in decimal joined by the delimiter, nothing for
// zero dimensions. Made in chunks, each step rewriting only the components that changed.
class ElementNames {
 public:
  ElementNames(std::string_view base, std::string_view delimiter, std::vector<uint64_t> dims);

  // Clears `batch` and appends the next `count` names, the batch marked checked when
  // element_names_valid holds. Past the last element the names start over. O(count)
  // amortised.
  void fill(NameBatch& batch, size_t count);

 private:
  void advance();
  void rewrite_from(size_t first);

  std::string delimiter_;
  std::vector<uint64_t> dims_;
  std::vector<uint64_t> index_;
  std::vector<size_t> starts_;  // where component i (with its delimiter) begins in name_
  std::string name_;
  bool valid_;
};

using EnvHandle = Shared<Environment>;

// A variable handle: keeps its environment alive, not its variable.
struct VarRef {
  EnvHandle env;
  VarIdx idx;
};

// Operations on handles: each takes the environment's read (or write) lock for one operation
// and returns snapshots.
u128 environment_id(const EnvHandle& env);
uint64_t environment_num_variables(const EnvHandle& env);
std::vector<VarRef> environment_variables(const EnvHandle& env);
Result<VarRef> environment_get_variable(const EnvHandle& env, std::string_view name);
Result<Vtype> variable_vtype(const VarRef& var);
Result<std::string> variable_name(const VarRef& var);
Result<Bounds> variable_bounds(const VarRef& var);
bool environment_equal_contents(const EnvHandle& a, const EnvHandle& b);
EnvHandle environment_deep_clone(const EnvHandle& env);
// Stable sort of names by their index; a name not in the environment is an internal failure.
void sort_names_by_index(const EnvHandle& env, std::vector<std::string>& names);

// Variables: creation.
Result<Bounds> resolve_bounds(const std::optional<LazyBounds>& bounds, Vtype vtype);
Result<VarRef> add_variable_locked(const EnvHandle& env, std::string_view name, Vtype vtype,
                                   const std::optional<LazyBounds>& bounds);
// The same, the handle moved into the result (no reference count traffic per variable).
Result<VarRef> add_variable_locked(EnvHandle&& env, std::string_view name, Vtype vtype,
                                   const std::optional<LazyBounds>& bounds);
Result<VarRef> environment_add_variable_with_fallback(const EnvHandle& env, std::string_view name,
                                                      Vtype vtype,
                                                      const std::optional<LazyBounds>& bounds);
// The inverted partner (created on first inversion).
Result<VarRef> variable_invert(const VarRef& var);

// 16 random bytes from the OS, shaped as a version-4 UUID, read big-endian.
u128 new_environment_id();

// ---------------------------------------------------------------------------------------------
// Lookups shared by the classes that take environments and samples

// Equality as values: the same identifier, number of variables and next index, and every
// variable of b stored in a under the same index with the same name, type, bounds (float
// equality: NaN matches nothing, 0.0 matches -0.0) and inversion link. Reads one environment
// at a time (b is snapshotted first), so two handles of one cell, or one handle twice, are safe.
// O(n) time, one copy of b's records.
bool environment_value_equal(const EnvHandle& a, const EnvHandle& b);
// DifferentEnvironments unless environment_value_equal.
Status check_environment_value_equal(const EnvHandle& a, const EnvHandle& b);

// The values of a sample given by variable names (a dict sample, entries added in the dict's
// order): a name added twice reads its later value. Names are viewed, not copied: their text
// must outlive the table. Adding is amortised O(1) (one hash of the name), a lookup hashes the
// name once; any text is accepted as a name (absent names read as nullopt).
class SampleByName {
 public:
  SampleByName() = default;
  void reserve(size_t n);
  void add(std::string_view name, double value);
  std::optional<double> find(std::string_view name) const;
  size_t size() const { return entries_.size(); }

 private:
  size_t probe(std::string_view name, size_t hash) const;
  void rehash(size_t buckets);

  struct Entry {
    std::string_view name;
    size_t hash;
    double value;
  };
  std::vector<Entry> entries_;
  std::vector<uint32_t> slots_;  // open addressing: entry position + 1, 0 = empty
};

}  // namespace om

template <>
struct std::hash<om::VarIdx> {
  size_t operator()(om::VarIdx i) const noexcept { return std::hash<uint32_t>{}(i.v); }
};
