// Debug forms of constraints and constraint collections.
#include "core/constraint.h"
#include "core/float_text.h"

namespace om {

// Appends to out rather than returning a string, so collection_debug writes every entry into one
// buffer; the fields always come out in the order lhs, rhs, comparator, name, auto_name.
void append_constraint_debug(std::string& out, const Constraint& c) {
  out += "Constraint { lhs: ";
  append_expression_debug(out, c.lhs);
  out += ", rhs: ";
  append_float_debug(out, c.rhs);
  out += ", comparator: ";
  out += comparator_name(c.comparator);
  out += ", name: ";
  append_debug_text(out, c.name);
  out += ", auto_name: ";
  out += c.auto_name ? "true" : "false";
  out += " }";
}

std::string constraint_debug(const Constraint& c) {
  std::string out;
  append_constraint_debug(out, c);
  return out;
}

std::string collection_debug(const ConstraintCollection& collection) {
  std::string out = "{";
  // Puts the separator before each entry except the first, so no trailing ", " is left; an empty
  // collection yields "{}".
  bool first = true;
  for (const auto& entry : collection) {
    if (!first) out += ", ";
    first = false;
    append_debug_text(out, entry.key);
    out += ": ";
    append_constraint_debug(out, entry.constraint);
  }
  out += "}";
  return out;
}

}  // namespace om
