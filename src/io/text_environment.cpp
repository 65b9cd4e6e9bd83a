/*
 * Builds the plain text of an environment and the per-constraint feasibility items shown for one
 * solution row.
 */
#include "io/text_environment.h"

#include "core/u128.h"

namespace om {

std::string environment_text(const Environment& env, const RenderMode& mode) {
  require_plain(mode, "cannot format Environment for PySol opts");
  std::string out = "Environment ";
  out += u128_to_decimal(env.id());
  out += "\n  ";
  bool first = true;
  // for_each visits variables in the environment's order. The first flag keeps the separator off
  // the front, so an empty environment's text ends with the two blanks after the newline.
  env.for_each([&](VarIdx, const Variable& var) {
    if (!first) out += ", ";
    out += var.name;
    first = false;
  });
  return out;
}

std::vector<std::string> constraint_feasibility_items(
    const std::unordered_map<std::string, std::vector<bool>>& table, size_t row) {
  std::vector<std::string> items;
  items.reserve(table.size());
  for (const auto& [name, flags] : table) {
    // Each column is checked on its own before its flag is read.
    if (row >= flags.size()) internal_failure("feasibility row out of range");
    std::string item = name;
    item += flags[row] ? ": True" : ": False";
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace om
