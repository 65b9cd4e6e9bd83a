// Folding identical samples by row hashes, against a rule-by-rule reference that compares the
// rows' shortest decimal texts (0.0 and -0.0 apart, every NaN alike) on seeded random tables
// with many repeats.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/float_text.h"
#include "core/solution.h"

namespace om {
namespace {

std::string row_text(const Solution& s, size_t i) {
  std::string key;
  for (const auto& e : s.samples) {
    const double v = e.col.values[i];
    key += std::isnan(v) ? std::string("NaN") : float_positional_point(v);
    key += ',';
  }
  return key;
}

TEST(SolutionFold, MatchesTheTextKeyReference) {
  std::mt19937_64 rng(11);
  const double pool[] = {0.0, -0.0, 1.0, NAN, -NAN, 2.5, INFINITY};
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    const size_t n = 1 + rng() % 300;
    const size_t width = rng() % 4;
    Solution s;
    for (size_t c = 0; c < width; ++c) {
      std::vector<double> values(n);
      for (double& v : values) v = pool[rng() % (c == 0 ? 3 : 7)];
      ASSERT_TRUE(solution_add_real_column(s, "c" + std::to_string(c), std::move(values)));
    }
    for (size_t i = 0; i < n; ++i) s.counts.push_back(1 + rng() % 5);
    s.raw_energies.emplace();
    for (size_t i = 0; i < n; ++i) s.raw_energies->push_back(static_cast<double>(i));

    // Reference: first occurrence by text key, counts summed, its own energy kept.
    std::map<std::string, size_t> first;
    std::vector<size_t> order;
    std::vector<uint64_t> counts;
    for (size_t i = 0; i < (width == 0 ? 0 : n); ++i) {
      auto [it, fresh] = first.emplace(row_text(s, i), order.size());
      if (fresh) {
        order.push_back(i);
        counts.push_back(s.counts[i]);
      } else {
        counts[it->second] += s.counts[i];
      }
    }
    Solution folded = s;
    ASSERT_TRUE(solution_aggregate(folded));
    if (width == 0) {
      EXPECT_EQ(folded.counts, s.counts);  // nothing to fold without columns
      continue;
    }
    ASSERT_EQ(folded.num_samples(), order.size());
    EXPECT_EQ(folded.counts, counts);
    for (size_t k = 0; k < order.size(); ++k) {
      EXPECT_EQ((*folded.raw_energies)[k], static_cast<double>(order[k]));
      EXPECT_EQ(row_text(folded, k), row_text(s, order[k]));
    }
  }
}

}  // namespace
}  // namespace om
