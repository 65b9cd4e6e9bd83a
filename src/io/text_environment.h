// The text of an environment ("Environment {id}\n  x, y, z") and the feasibility items of one
// solution row ("c0: True").
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/environment.h"
#include "error/error.h"
#include "io/text_common.h"

namespace om {

// "Environment {identifier in decimal}\n  {names joined by ", "}", names in the environment's
// order, never wrapped. The caller holds the environment's read lock (or owns it alone). Only
// Plain is accepted (any other mode is an internal failure). Cost: linear in the names.
std::string environment_text(const Environment& env, const RenderMode& mode = RenderMode::plain());

// One "{name}: True" / "{name}: False" item per entry of a feasibility table, in the table's
// own iteration order, reading each entry's flag at `row`. `Table` is any range of
// (name, flags) pairs whose flags support size() and operator[]. A row past the end of a
// column is an internal failure (callers pass rows below the solution's length).
template <class Table>
std::vector<std::string> constraint_feasibility_items(const Table& table, size_t row) {
  std::vector<std::string> items;
  items.reserve(table.size());
  for (const auto& [name, flags] : table) {
    if (row >= flags.size()) internal_failure("feasibility row out of range");
    std::string item{std::string_view(name)};
    item += ": ";
    item += flags[row] ? "True" : "False";
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace om
