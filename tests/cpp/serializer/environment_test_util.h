// What the environment tests compare of a decoded environment.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/environment.h"

namespace om::testing {

// One line per variable in ascending index order: "idx name vtype [lo, hi] ~partner".
inline std::string describe_environment(const Environment& env) {
  std::vector<std::pair<uint32_t, std::string>> rows;
  env.for_each([&](VarIdx i, const Variable& v) {
    auto side = [](Bound b) {
      return b.is_unbounded() ? std::string("inf") : std::to_string(b.value());
    };
    std::string row = std::to_string(i.v) + " " + v.name + " " + std::string(vtype_text(v.vtype)) +
                      " [" + side(v.bounds.lower) + ", " + side(v.bounds.upper) + "]";
    if (v.inverted) row += " ~" + std::to_string(v.inverted->v);
    rows.emplace_back(i.v, row);
  });
  std::sort(rows.begin(), rows.end());
  std::string out;
  for (auto& [i, row] : rows) out += row + "\n";
  return out;
}

}  // namespace om::testing
