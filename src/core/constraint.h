// Constraints (an expression compared with a number) and the name-keyed, insertion-ordered
// collection that models hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/expression.h"
#include "error/error.h"

namespace om {

enum class Comparator : uint8_t { Eq = 0, Le = 1, Ge = 2 };
// "==", "<=", ">=".
std::string_view comparator_text(Comparator c);
// "Eq", "Le", "Ge".
std::string_view comparator_name(Comparator c);

struct Constraint {
  Expression lhs;  // its constant is zero after constraint_new; substitution may leave one
  double rhs = 0.0;
  Comparator comparator = Comparator::Eq;
  std::string name;
  bool auto_name = false;  // `name` is a provisional "c{k}" name
};

// Name rule, in order: empty; first character not Unicode-alphabetic; lower-cased name starting
// with "inf" or "nan". ConstraintNameInvalid with the texts users read. No name passes.
Status validate_constraint_name(std::optional<std::string_view> name);

// Moves the constant of lhs to the right-hand side (an infinite constant leaves 0.0 behind, not
// NaN) and names the constraint: the given name (validated first), or a provisional "c{k}" from
// the process-wide counter (auto_name true). ConstraintNameInvalid.
Result<Constraint> constraint_new(Expression lhs, Comparator comparator, double rhs,
                                  std::optional<std::string> name);

// The process-wide provisional-name counter: returns its previous value and adds one
// (sequentially consistent; distinct across threads).
uint64_t next_provisional_constraint_number();

// Insertion-ordered map from unique names (compared byte for byte) to constraints. Lookup is a
// hash lookup; appending is amortised O(1); removal shifts the later entries (O(n)). No lock of
// its own: the cell that owns it is locked by the caller.
class ConstraintCollection {
 public:
  struct Entry {
    std::string key;
    Constraint constraint;
  };

  ConstraintCollection() = default;

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  bool contains(std::string_view key) const { return position(key).has_value(); }
  // Null when absent.
  const Constraint* find(std::string_view key) const;
  Constraint* find(std::string_view key);
  std::optional<size_t> position(std::string_view key) const;

  // In insertion order. Keys are not writable: they index the map.
  std::span<const Entry> entries() const { return entries_; }
  std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
  std::vector<Entry>::const_iterator end() const { return entries_.end(); }
  const Entry& at(size_t pos) const;  // pos < size(), else internal failure
  Constraint& constraint_at(size_t pos);

  // Appends under `key`; false (nothing changed) when the key is present. No name rule is
  // applied: decoders store constraints under their own names.
  bool insert(std::string key, Constraint constraint);
  // Removes the entry and closes the gap; false when absent.
  bool erase(std::string_view key);
  void reserve(size_t n);
  void clear();
  // Hands over the entries in order, leaving the collection empty.
  std::vector<Entry> take_entries();

 private:
  struct KeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept {
      return std::hash<std::string_view>{}(s);
    }
  };
  std::vector<Entry> entries_;
  std::unordered_map<std::string, size_t, KeyHash, std::equal_to<>> index_;
};

// Adds a constraint under its final name: `name` when given, else "c{size}" for an automatically
// named constraint, else the constraint's own name. DuplicateConstraintName (checked first), then
// ConstraintNameInvalid; the collection is unchanged on failure. Returns the final name and
// clears auto_name.
Result<std::string> constraints_add(ConstraintCollection& collection, Constraint constraint,
                                    std::optional<std::string> name);
// Adds every entry of `source` in order under prefix + key (or the key). Stops at the first
// error; entries added before it stay.
Result<std::vector<std::string>> constraints_add_many(ConstraintCollection& collection,
                                                      ConstraintCollection source,
                                                      std::optional<std::string> prefix);
// NoConstraintForKey with the name when absent.
Status constraints_remove(ConstraintCollection& collection, std::string_view name);

}  // namespace om
