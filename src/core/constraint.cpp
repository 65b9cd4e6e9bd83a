#include "core/constraint.h"

#include <atomic>
#include <cmath>
#include <utility>

#include "core/unicode.h"

namespace om {

namespace {

std::atomic<uint64_t> g_provisional_counter{0};

std::string numbered_name(uint64_t k) { return "c" + std::to_string(k); }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether the full Unicode lower-casing of `name` begins with `prefix` (ASCII, lower case). Only
// ASCII letters lower-case to the ASCII letters i, n, f, a (U+0130 becomes "i" + U+0307, so it
// never continues a match), so comparing the first bytes case-insensitively is exact.
bool lower_starts_with(std::string_view name, std::string_view prefix) {
  if (name.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (ascii_lower(name[i]) != prefix[i]) return false;
  }
  return true;
}

}  // namespace

std::string_view comparator_text(Comparator c) {
  switch (c) {
    case Comparator::Eq:
      return "==";
    case Comparator::Le:
      return "<=";
    case Comparator::Ge:
      return ">=";
  }
  internal_failure("comparator out of range");
}

std::string_view comparator_name(Comparator c) {
  switch (c) {
    case Comparator::Eq:
      return "Eq";
    case Comparator::Le:
      return "Le";
    case Comparator::Ge:
      return "Ge";
  }
  internal_failure("comparator out of range");
}

uint64_t next_provisional_constraint_number() {
  return g_provisional_counter.fetch_add(1, std::memory_order_seq_cst);
}

Status validate_constraint_name(std::optional<std::string_view> name) {
  if (!name) return {};
  if (name->empty()) {
    return fail(ErrorKind::ConstraintNameInvalid, "constraint names cannot be empty strings");
  }
  const DecodedChar first = utf8_first_char(*name);
  if (!is_unicode_alphabetic(first.value)) {
    // The character as it stands in the name (U+FFFD for a malformed byte).
    const std::string shown = first.value == 0xFFFD ? std::string("\xEF\xBF\xBD")
                                                    : std::string(name->substr(0, first.length));
    return fail(ErrorKind::ConstraintNameInvalid,
                "constraint names must start with an alphabetical character, is " + shown);
  }
  if (lower_starts_with(*name, "inf") || lower_starts_with(*name, "nan")) {
    return fail(ErrorKind::ConstraintNameInvalid,
                "constraint names cannot start with one of 'inf, nan', is " + std::string(*name));
  }
  return {};
}

Result<Constraint> constraint_new(Expression&& lhs, Comparator comparator, double rhs,
                                  std::optional<std::string> name) {
  if (name) OM_TRY(validate_constraint_name(std::string_view(*name)));
  const double c = lhs.offset;
  // c - c is 0.0 for every finite c; an infinite constant would leave NaN behind, so the moved
  // constant leaves a clean zero there.
  lhs.offset = std::isinf(c) ? 0.0 : c - c;
  // Made from the moved expression at once: assigning into a made constraint would move it again.
  Constraint out{std::move(lhs), rhs - c, comparator, {}, false};
  if (name) {
    out.name = std::move(*name);
    out.auto_name = false;
  } else {
    out.name = numbered_name(next_provisional_constraint_number());
    out.auto_name = true;
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Collection

Result<std::string> constraints_add(ConstraintCollection& collection, Constraint&& constraint,
                                    std::optional<std::string> name) {
  std::string final_name;
  bool own_name = false;  // the constraint already holds final_name
  if (name) {
    final_name = std::move(*name);
  } else if (constraint.auto_name) {
    // Counted before this insertion; after a removal this can name a present constraint, which
    // the duplicate check then refuses.
    final_name = numbered_name(collection.size());
  } else {
    final_name = constraint.name;
    own_name = true;
  }
  // A present name is refused as a duplicate before its form is judged; a valid name is looked
  // up once, by the insertion itself.
  if (Status valid = validate_constraint_name(std::string_view(final_name)); !valid) {
    if (collection.contains(final_name)) {
      return fail(ErrorKind::DuplicateConstraintName, std::move(final_name));
    }
    return Failure(std::move(valid).error());
  }
  if (!own_name) constraint.name = final_name;
  constraint.auto_name = false;
  if (!collection.insert(final_name, std::move(constraint))) {
    return fail(ErrorKind::DuplicateConstraintName, std::move(final_name));
  }
  return final_name;
}

Result<std::vector<std::string>> constraints_add_many(ConstraintCollection& collection,
                                                      ConstraintCollection source,
                                                      std::optional<std::string> prefix) {
  std::vector<std::string> names;
  names.reserve(source.size());
  collection.reserve(collection.size() + source.size());
  for (auto& entry : source.take_entries()) {
    std::string name = prefix ? *prefix + entry.key : std::move(entry.key);
    OM_ASSIGN_OR_RETURN(std::string added,
                        constraints_add(collection, std::move(entry.constraint), std::move(name)));
    names.push_back(std::move(added));
  }
  return names;
}

Result<std::vector<std::string>> constraints_add_all(ConstraintCollection& collection,
                                                     std::vector<PendingConstraint> batch) {
  std::vector<std::string> names;
  names.reserve(batch.size());
  collection.reserve(collection.size() + batch.size());
  for (auto& pending : batch) {
    OM_ASSIGN_OR_RETURN(
        std::string added,
        constraints_add(collection, std::move(pending.constraint), std::move(pending.name)));
    names.push_back(std::move(added));
  }
  return names;
}

Constraint clone_constraint(const Constraint& c) {
  Constraint out;
  out.lhs = clone_expression(c.lhs);
  out.rhs = c.rhs;
  out.comparator = c.comparator;
  out.name = c.name;
  out.auto_name = c.auto_name;
  return out;
}

ConstraintCollection clone_constraint_collection(const ConstraintCollection& collection) {
  ConstraintCollection out;
  out.reserve(collection.size());
  for (const auto& entry : collection) out.insert(entry.key, clone_constraint(entry.constraint));
  return out;
}

Status constraints_remove(ConstraintCollection& collection, std::string_view name) {
  if (!collection.erase(name)) return fail(ErrorKind::NoConstraintForKey, std::string(name));
  return {};
}

}  // namespace om
