// The insertion-ordered name map behind constraint collections and sample columns, against a
// plain list of pairs on random operations: appends of new and present names, replacements,
// removals from any position (the later records move down), lookups of absent names, copies
// and hand-overs.
#include "core/ordered_map.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace om {
namespace {

struct Record {
  Record() = default;
  Record(std::string n, int v) : name(std::move(n)), value(v) {}
  std::string name;
  int value = 0;
};
using Map = OrderedNameMap<Record, &Record::name, &Record::value>;
using Reference = std::vector<std::pair<std::string, int>>;

void expect_same(const Map& map, const Reference& reference) {
  ASSERT_EQ(map.size(), reference.size());
  for (size_t pos = 0; pos < reference.size(); ++pos) {
    const auto& [name, value] = reference[pos];
    EXPECT_EQ(map.at(pos).name, name);
    EXPECT_EQ(map.at(pos).value, value);
    EXPECT_EQ(map.position(name), std::optional<size_t>(pos)) << name;
    ASSERT_NE(map.find(name), nullptr);
    EXPECT_EQ(*map.find(name), value);
  }
}

std::optional<size_t> reference_position(const Reference& reference, const std::string& name) {
  for (size_t pos = 0; pos < reference.size(); ++pos) {
    if (reference[pos].first == name) return pos;
  }
  return std::nullopt;
}

TEST(OrderedNameMap, AgreesWithAListOnRandomOperations) {
  std::mt19937_64 rng(71);
  Map map;
  Reference reference;
  // Few names, so that appends meet present names and removals find what they look for; long
  // ones beside short ones (stored out of line).
  auto random_name = [&] {
    const int k = std::uniform_int_distribution<int>(0, 299)(rng);
    return k % 7 == 0 ? "a_long_name_stored_out_of_line_" + std::to_string(k)
                      : "c" + std::to_string(k);
  };
  for (int step = 0; step < 20000; ++step) {
    const std::string name = random_name();
    const int value = step;
    const std::optional<size_t> at = reference_position(reference, name);
    switch (std::uniform_int_distribution<int>(0, 9)(rng)) {
      case 0:
      case 1:
      case 2:
      case 3: {
        int moved = value;
        EXPECT_EQ(map.insert_new(name, std::move(moved)), !at.has_value());
        if (!at) reference.emplace_back(name, value);
        break;
      }
      case 4: {
        const std::optional<int> old = map.insert_or_replace(name, value);
        EXPECT_EQ(old.has_value(), at.has_value());
        if (at) {
          EXPECT_EQ(*old, reference[*at].second);
          reference[*at].second = value;
        } else {
          reference.emplace_back(name, value);
        }
        break;
      }
      case 5:
      case 6: {
        const std::optional<int> removed = map.remove(name);
        ASSERT_EQ(removed.has_value(), at.has_value());
        if (at) {
          EXPECT_EQ(*removed, reference[*at].second);
          reference.erase(reference.begin() + static_cast<std::ptrdiff_t>(*at));
        }
        break;
      }
      case 7:
        EXPECT_EQ(map.contains(name), at.has_value());
        EXPECT_EQ(map.position(name), at);
        break;
      case 8:
        map.reserve(map.size() + std::uniform_int_distribution<size_t>(0, 40)(rng));
        break;
      default: {
        // A copy answers as the original, and stays apart from it.
        Map copy = map;
        expect_same(copy, reference);
        int moved = -1;
        copy.insert_new("only_in_the_copy", std::move(moved));
        EXPECT_FALSE(map.contains("only_in_the_copy"));
        break;
      }
    }
    if (step % 500 == 0) expect_same(map, reference);
  }
  expect_same(map, reference);
  const std::vector<Record> taken = map.take_entries();
  ASSERT_EQ(taken.size(), reference.size());
  EXPECT_TRUE(map.empty());
  EXPECT_FALSE(reference.empty() || map.contains(reference.front().first));
  int moved = 1;
  EXPECT_TRUE(map.insert_new(reference.front().first, std::move(moved)));
  EXPECT_EQ(map.position(reference.front().first), std::optional<size_t>(0));
}

// A refused append leaves the value with the caller.
TEST(OrderedNameMap, RefusedAppendKeepsTheValue) {
  OrderedNameMap<Record, &Record::name, &Record::value> map;
  int first = 1;
  ASSERT_TRUE(map.insert_new("x", std::move(first)));
  struct Big {
    Big() = default;
    Big(std::string n, std::vector<int>&& v) : name(std::move(n)), value(std::move(v)) {}
    std::string name;
    std::vector<int> value;
  };
  OrderedNameMap<Big, &Big::name, &Big::value> big;
  std::vector<int> v = {1, 2, 3};
  ASSERT_TRUE(big.insert_new("x", std::vector<int>(v)));
  EXPECT_FALSE(big.insert_new("x", std::move(v)));
  EXPECT_EQ(v, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(big.size(), 1u);
}

}  // namespace
}  // namespace om
