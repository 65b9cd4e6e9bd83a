// The text of an environment ("Environment {id}\n  x, y, z") and the feasibility items of one
// solution row ("c0: True").
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/environment.h"
#include "error/error.h"
#include "io/text_common.h"

namespace om {

// "Environment {identifier in decimal}\n  {names joined by ", "}", names in the environment's
// order, never wrapped. The caller holds the environment's read lock (or owns it alone). Only
// Plain is accepted (any other mode is an internal failure). Cost: linear in the names.
std::string environment_text(const Environment& env, const RenderMode& mode = RenderMode::plain());

// One "{name}: True" / "{name}: False" item per entry of a solution's feasibility table, in
// the table's own iteration order, reading each entry's flag at `row`. A row past the end of a
// column is an internal failure (callers pass rows below the solution's length). Cost: linear
// in the entries.
std::vector<std::string> constraint_feasibility_items(
    const std::unordered_map<std::string, std::vector<bool>>& table, size_t row);

}  // namespace om
