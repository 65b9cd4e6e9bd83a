// The open-addressing index behind variable names and indices, against std::unordered_map on
// random operations: forced tag collisions, runs wrapping past the table's end, growth,
// lookups of absent keys, removal with backward shifts and position remapping.
#include "core/hash_index.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace om {
namespace {

// Keys live in `keys` (a position is an index into it), as names live in an environment's
// records.
struct Harness {
  std::vector<std::string> keys;
  uint32_t (*tag_of)(std::string_view);
  HashIndex index;
  std::unordered_map<std::string, uint32_t> reference;

  uint32_t find(const std::string& key) const {
    return index.find(tag_of(key), [&](uint32_t pos) { return keys.at(pos) == key; });
  }
  void check_all() const {
    ASSERT_EQ(index.size(), reference.size());
    for (uint32_t pos = 0; pos < keys.size(); ++pos) {
      auto it = reference.find(keys[pos]);
      const uint32_t want = it == reference.end() ? HashIndex::kNone : it->second;
      ASSERT_EQ(find(keys[pos]), want) << keys[pos];
    }
  }
};

uint32_t real_tag(std::string_view key) { return HashIndex::name_tag(key); }
// Every key on the last home slot: one long run that wraps past the end of the table.
uint32_t one_tag(std::string_view) { return 0xFFFFFFFFu; }
// Four tags at both ends of the table: equal tags with different keys, and wrapping runs.
uint32_t four_tags(std::string_view key) {
  static constexpr uint32_t kTags[] = {0xFFFFFFFFu, 0xFFFFFFFEu, 0u, 0x80000000u};
  return kTags[HashIndex::name_tag(key) % 4];
}

struct TagCase {
  const char* label;
  uint32_t (*tag_of)(std::string_view);
  int universe;
  int ops;
};

TEST(HashIndex, MatchesUnorderedMapOnRandomOperations) {
  const TagCase cases[] = {
      {"well-mixed tags", real_tag, 3000, 40000},
      {"one tag for every key", one_tag, 120, 6000},
      {"four tags at the table ends", four_tags, 400, 20000},
  };
  for (const TagCase& c : cases) {
    SCOPED_TRACE(c.label);
    Harness h{{}, c.tag_of, {}, {}};
    for (int k = 0; k < c.universe; ++k) h.keys.push_back("k" + std::to_string(k));
    std::mt19937 rng(12345);
    std::uniform_int_distribution<uint32_t> pick(0, static_cast<uint32_t>(c.universe - 1));
    for (int op = 0; op < c.ops; ++op) {
      // Phases: mostly inserts (growth), mostly removals (backward shifts), then mixed.
      const int phase = op * 3 / c.ops;
      const int insert_weight = phase == 0 ? 8 : phase == 1 ? 2 : 5;
      const uint32_t pos = pick(rng);
      const std::string& key = h.keys[pos];
      const auto roll = static_cast<int>(rng() % 10);
      if (roll < insert_weight) {
        if (h.find(key) == HashIndex::kNone) {
          ASSERT_EQ(h.reference.count(key), 0u) << key;
          h.index.insert(h.tag_of(key), pos);
          h.reference.emplace(key, pos);
        } else {
          ASSERT_EQ(h.reference.count(key), 1u) << key;
        }
      } else {
        const bool erased =
            h.index.erase(h.tag_of(key), [&](uint32_t p) { return h.keys.at(p) == key; });
        ASSERT_EQ(erased, h.reference.erase(key) == 1) << key;
      }
      ASSERT_EQ(h.index.size(), h.reference.size());
      ASSERT_LE(h.index.size() * 4, h.index.capacity() * 3);
      if (op % 97 == 0) {
        ASSERT_NO_FATAL_FAILURE(h.check_all());
      }
    }
    ASSERT_NO_FATAL_FAILURE(h.check_all());
  }
}

TEST(HashIndex, EmptyIndexFindsAndErasesNothing) {
  HashIndex index;
  auto never = [](uint32_t) -> bool {
    ADD_FAILURE() << "no key to compare";
    return true;
  };
  EXPECT_EQ(index.find(7, never), HashIndex::kNone);
  EXPECT_FALSE(index.erase(7, never));
  index.insert(7, 0);
  ASSERT_TRUE(index.erase(7, [](uint32_t p) { return p == 0; }));
  // Emptied again: lookups stop at the first empty entry without comparing any key.
  EXPECT_EQ(index.find(7, never), HashIndex::kNone);
  EXPECT_EQ(index.size(), 0u);
}

// Equal tags never stand for equal keys: each entry of the run is asked for in turn.
TEST(HashIndex, EqualTagsAreTellApartByTheCaller) {
  HashIndex index;
  for (uint32_t pos = 0; pos < 50; ++pos) index.insert(42, pos);
  for (uint32_t want = 0; want < 50; ++want) {
    EXPECT_EQ(index.find(42, [&](uint32_t p) { return p == want; }), want);
  }
  EXPECT_EQ(index.find(42, [](uint32_t) { return false; }), HashIndex::kNone);
  EXPECT_EQ(index.find(43, [](uint32_t) { return true; }), HashIndex::kNone);
}

TEST(HashIndex, ReserveAvoidsGrowthAndRemapKeepsLookups) {
  HashIndex index;
  index.reserve(1000);
  const size_t capacity = index.capacity();
  std::vector<std::string> keys;
  for (uint32_t pos = 0; pos < 1000; ++pos) {
    keys.push_back("n" + std::to_string(pos));
    index.insert(HashIndex::name_tag(keys.back()), pos);
  }
  EXPECT_EQ(index.capacity(), capacity);
  // Reverse the positions, as a compaction moves records; the tags and layout stay.
  std::vector<std::string> moved(keys.rbegin(), keys.rend());
  index.remap([](uint32_t pos) { return 999 - pos; });
  for (const std::string& key : keys) {
    const uint32_t pos =
        index.find(HashIndex::name_tag(key), [&](uint32_t p) { return moved.at(p) == key; });
    ASSERT_NE(pos, HashIndex::kNone) << key;
    EXPECT_EQ(moved[pos], key);
  }
}

TEST(HashIndex, ReserveTakesTheSmallestTableAndKeepsEntries) {
  HashIndex index;
  std::vector<std::string> keys;
  for (uint32_t pos = 0; pos < 10; ++pos) {
    keys.push_back("k" + std::to_string(pos));
    index.insert(HashIndex::name_tag(keys.back()), pos);
  }
  for (const auto& [n, capacity] : {std::pair<size_t, size_t>{12, 16},
                                    {13, 32},
                                    {768, 1024},
                                    {769, 2048},
                                    {700, 2048},  // never shrinks
                                    {100000, 262144}}) {
    SCOPED_TRACE(n);
    index.reserve(n);
    EXPECT_EQ(index.capacity(), capacity);
    for (uint32_t pos = 0; pos < keys.size(); ++pos) {
      EXPECT_EQ(index.find(HashIndex::name_tag(keys[pos]),
                           [&](uint32_t p) { return keys.at(p) == keys[pos]; }),
                pos);
    }
  }
}

TEST(HashIndex, InsertUniqueFindsOrPlaces) {
  HashIndex index;
  const std::vector<std::string> keys = {"a", "b", "a", "c", "b"};
  // Positions are where a key first came; a repeat returns that position and adds nothing.
  const std::vector<uint32_t> want = {HashIndex::kNone, HashIndex::kNone, 0, HashIndex::kNone, 1};
  for (uint32_t pos = 0; pos < keys.size(); ++pos) {
    const uint32_t got = index.insert_unique(HashIndex::name_tag(keys[pos]), pos,
                                             [&](uint32_t p) { return keys.at(p) == keys[pos]; });
    EXPECT_EQ(got, want[pos]) << pos;
  }
  EXPECT_EQ(index.size(), 3u);
}

// Dense and strided runs of variable indices (a decoder may hand in any) spread over the homes.
TEST(HashIndex, IndexTagsSpreadDenseAndStridedRuns) {
  for (uint32_t stride : {1u, 2u, 1u << 12, 1u << 20}) {
    SCOPED_TRACE(stride);
    std::vector<uint32_t> home_count(1024, 0);
    for (uint32_t k = 0; k < 4096; ++k) ++home_count[HashIndex::index_tag(k * stride) >> 22];
    uint32_t most = 0;
    for (uint32_t c : home_count) most = std::max(most, c);
    EXPECT_LE(most, 16u);  // 4 per home on average
  }
}

}  // namespace
}  // namespace om
