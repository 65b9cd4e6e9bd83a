/*
 * Renders constraints and constraint collections as plain text. A constraint is its left
 * expression's text, the comparator and the right-hand number. A collection wraps its entries,
 * each prefixed by its key, in braces. The public functions check the mode first, then build the
 * text into a local string, so an expression error returns before anything reaches a caller's
 * buffer.
 */
#include "io/text_constraint.h"

#include "io/text_expression.h"

namespace om {

namespace {

constexpr std::string_view kConstraintNotPlain = "cannot format Constraint for PySol opts";
constexpr std::string_view kCollectionNotPlain =
    "cannot format ConstraintCollection for PySol opts";

// Plain already checked.
Status write_constraint(std::string& out, const Constraint& c) {
  // A variable missing from the environment stops the text here, and the error propagates to the
  // caller.
  OM_TRY(append_expression_text(out, c.lhs));
  out += ' ';
  out += comparator_text(c.comparator);
  out += ' ';
  append_number_text_zero_unsigned(out, c.rhs);
  return {};
}

Status write_item(std::string& out, const ConstraintCollection::Entry& entry) {
  out += entry.key;
  out += ": ";
  return write_constraint(out, entry.constraint);
}

}  // namespace

Result<std::string> constraint_text(const Constraint& c, const RenderMode& mode) {
  require_plain(mode, kConstraintNotPlain);
  std::string out;
  OM_TRY(write_constraint(out, c));
  return out;
}

Status append_constraint_text(std::string& out, const Constraint& c, const RenderMode& mode) {
  OM_ASSIGN_OR_RETURN(std::string text, constraint_text(c, mode));
  out += text;
  return {};
}

Result<std::string> collection_text(const ConstraintCollection& collection,
                                    const RenderMode& mode) {
  require_plain(mode, kCollectionNotPlain);
  std::string out;
  // This runs after require_plain, so even an empty collection rejects a table mode.
  if (collection.empty()) return std::string("{}");
  if (collection.size() == 1) {
    out += '{';
    OM_TRY(write_item(out, collection.entries().front()));
    out += '}';
    return out;
  }
  out += "{\n";
  bool first = true;
  // Entries appear in collection order, and every item, the last included, ends with a comma.
  for (const auto& entry : collection) {
    if (!first) out += '\n';
    first = false;
    out += "  ";
    OM_TRY(write_item(out, entry));
    out += ',';
  }
  out += "\n}";
  return out;
}

Status append_collection_text(std::string& out, const ConstraintCollection& collection,
                              const RenderMode& mode) {
  OM_ASSIGN_OR_RETURN(std::string text, collection_text(collection, mode));
  out += text;
  return {};
}

}  // namespace om
