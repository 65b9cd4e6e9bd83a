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
#include <utility>
#include <vector>

#include "core/expression.h"
#include "core/ordered_map.h"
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
Result<Constraint> constraint_new(Expression&& lhs, Comparator comparator, double rhs,
                                  std::optional<std::string> name);

// The process-wide provisional-name counter: returns its previous value and adds one
// (sequentially consistent; distinct across threads).
uint64_t next_provisional_constraint_number();

struct ConstraintEntry {
  ConstraintEntry() = default;
  // Made from its parts where it is stored (a constraint is large: a move of it costs).
  ConstraintEntry(std::string k, Constraint&& c) : key(std::move(k)), constraint(std::move(c)) {}

  std::string key;
  Constraint constraint;
};

// Insertion-ordered map from unique names (compared byte for byte) to constraints. No name rule
// is applied here: decoders store constraints under their own names.
class ConstraintCollection
    : public OrderedNameMap<ConstraintEntry, &ConstraintEntry::key, &ConstraintEntry::constraint> {
 public:
  using Entry = ConstraintEntry;

  Constraint& constraint_at(size_t pos) { return value_at(pos); }
  // Appends under `key`; false (nothing changed) when the key is present.
  bool insert(std::string key, Constraint&& constraint) {
    return insert_new(std::move(key), std::move(constraint));
  }
  // Removes the entry and closes the gap; false when absent.
  bool erase(std::string_view key) { return remove(key).has_value(); }
};

// Debug forms, field by field: "Constraint { lhs: Expression { .. }, rhs: 1.0, comparator: Le,
// name: \"c0\", auto_name: true }" and the collection as a map from quoted name to that form, in
// collection order. Each expression form reads its environment's lock itself: the caller holds none
// of that environment.
void append_constraint_debug(std::string& out, const Constraint& c);
std::string constraint_debug(const Constraint& c);
std::string collection_debug(const ConstraintCollection& collection);

// Adds a constraint under its final name: `name` when given, else "c{size}" for an automatically
// named constraint, else the constraint's own name. DuplicateConstraintName (checked first), then
// ConstraintNameInvalid; the collection is unchanged on failure. Returns the final name and
// clears auto_name.
Result<std::string> constraints_add(ConstraintCollection& collection, Constraint&& constraint,
                                    std::optional<std::string> name);
// Adds every entry of `source` in order under prefix + key (or the key). Stops at the first
// error; entries added before it stay.
Result<std::vector<std::string>> constraints_add_many(ConstraintCollection& collection,
                                                      ConstraintCollection source,
                                                      std::optional<std::string> prefix);
// A constraint waiting to be inserted, with the explicit name it is to be stored under (none:
// the naming rule of constraints_add).
struct PendingConstraint {
  Constraint constraint;
  std::optional<std::string> name;
};
// Adds every pending constraint in order with constraints_add. Stops at the first error; entries
// added before it stay. O(batch) amortised.
Result<std::vector<std::string>> constraints_add_all(ConstraintCollection& collection,
                                                     std::vector<PendingConstraint> batch);

// Deep copies: every left-hand side through clone_expression (sharing the environment handle),
// name, right-hand side, comparator and auto-name mark copied; same order and keys. O(size).
Constraint clone_constraint(const Constraint& c);
ConstraintCollection clone_constraint_collection(const ConstraintCollection& collection);

// NoConstraintForKey with the name when absent.
Status constraints_remove(ConstraintCollection& collection, std::string_view name);

}  // namespace om
