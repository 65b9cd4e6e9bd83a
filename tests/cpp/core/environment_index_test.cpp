// An environment's name and index lookups against a plain reference on random additions,
// removals (with the sweeps of removed records), inversions, decoder inserts out of order and
// clones: lookups, absent names and indices, insertion order and the next index.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/environment.h"

namespace om {
namespace {

struct Record {
  uint32_t idx;
  std::string name;
  std::optional<uint32_t> partner;  // kept when the partner is removed, as the link is
};

// Insertion-ordered live records, searched linearly: slow and obviously right.
struct Reference {
  std::vector<Record> records;
  uint32_t next = 0;

  const Record* by_name(const std::string& name) const {
    for (const Record& r : records) {
      if (r.name == name) return &r;
    }
    return nullptr;
  }
  Record* by_index(uint32_t idx) {
    for (Record& r : records) {
      if (r.idx == idx) return &r;
    }
    return nullptr;
  }
  const Record* by_index(uint32_t idx) const { return const_cast<Reference*>(this)->by_index(idx); }
  bool remove(uint32_t idx) {
    for (auto it = records.begin(); it != records.end(); ++it) {
      if (it->idx == idx) {
        records.erase(it);
        return true;
      }
    }
    return false;
  }
};

void expect_same(const Environment& env, const Reference& ref,
                 const std::vector<std::string>& names, uint32_t index_range) {
  ASSERT_EQ(env.num_variables(), ref.records.size());
  ASSERT_EQ(env.next_index(), ref.next);
  std::vector<VarIdx> order = env.indices();
  ASSERT_EQ(order.size(), ref.records.size());
  for (size_t i = 0; i < order.size(); ++i) ASSERT_EQ(order[i].v, ref.records[i].idx) << i;
  for (const std::string& name : names) {
    for (const std::string& n : {name, "~" + name}) {
      const Record* want = ref.by_name(n);
      auto got = env.name_index_lookup(n);
      ASSERT_EQ(got.has_value(), want != nullptr) << n;
      if (want != nullptr) {
        ASSERT_EQ(got->v, want->idx) << n;
      } else {
        ASSERT_EQ(got.error().kind(), ErrorKind::VariableNotExisting);
      }
    }
  }
  for (uint32_t i = 0; i < index_range; ++i) {
    const Record* want = ref.by_index(i);
    const Variable* got = env.find(VarIdx(i));
    ASSERT_EQ(got != nullptr, want != nullptr) << i;
    if (want != nullptr) {
      ASSERT_EQ(got->name, want->name) << i;
      ASSERT_EQ(got->inverted ? std::optional<uint32_t>(got->inverted->v) : std::nullopt,
                want->partner)
          << i;
    }
  }
}

TEST(EnvironmentIndex, MatchesReferenceOnRandomOperations) {
  constexpr int kNames = 300;
  constexpr int kOps = 6000;
  std::vector<std::string> names;
  for (int k = 0; k < kNames; ++k) names.push_back("v" + std::to_string(k));
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    Environment env(u128{seed});
    Reference ref;
    std::optional<Environment> clone;
    std::optional<Reference> clone_ref;
    for (int op = 0; op < kOps; ++op) {
      // Phases: growth, then removals (the records get swept), then everything mixed.
      const int phase = op * 3 / kOps;
      const int roll = static_cast<int>(rng() % 100);
      const std::string& name = names[rng() % kNames];
      const uint32_t idx = ref.next == 0 ? 0 : rng() % (ref.next + 3);
      // Percent thresholds of the five operations: add, remove, invert, insert, clone.
      const int add_weight = phase == 0 ? 60 : phase == 1 ? 10 : 40;
      const int remove_weight = 80 - add_weight;
      if (roll < add_weight) {
        auto r = env.add_variable(name, Vtype::Binary, std::nullopt);
        if (ref.by_name(name) != nullptr) {
          ASSERT_FALSE(r);
          ASSERT_EQ(r.error().kind(), ErrorKind::VariableExists);
        } else {
          ASSERT_TRUE(r) << r.error().display();
          ASSERT_EQ(r->v, ref.next);
          ref.records.push_back({ref.next++, name, std::nullopt});
        }
      } else if (roll < add_weight + remove_weight) {
        ASSERT_EQ(env.remove_variable(VarIdx(idx)), ref.remove(idx)) << idx;
      } else if (roll < 88) {
        // Inversion of a binary without a partner appends "~name" under the next index.
        Record* rec = ref.by_index(idx);
        auto r = env.invert_binary(VarIdx(idx));
        if (rec == nullptr || rec->name[0] == '~') {
          ASSERT_FALSE(r);
        } else if (rec->partner) {
          ASSERT_TRUE(r) << r.error().display();
          ASSERT_EQ(r->v, *rec->partner);
        } else if (ref.by_name("~" + rec->name) != nullptr) {
          ASSERT_FALSE(r);
          ASSERT_EQ(r.error().kind(), ErrorKind::VariableExists);
        } else {
          ASSERT_TRUE(r) << r.error().display();
          ASSERT_EQ(r->v, ref.next);
          rec->partner = ref.next;
          ref.records.push_back({ref.next++, "~" + rec->name, idx});
        }
      } else if (roll < 96) {
        // A decoder's insert under a chosen index: out of place, possibly below the next one.
        const uint32_t at = rng() % (ref.next + 50);
        Status s =
            env.insert_record(VarIdx(at), Variable{Bounds{Bound::number(0), Bound::number(1)}, name,
                                                   std::nullopt, Vtype::Binary});
        if (ref.by_index(at) != nullptr) {
          ASSERT_FALSE(s);
          ASSERT_EQ(s.error().display(),
                    "decoding failed: duplicate variable index " + std::to_string(at));
        } else if (ref.by_name(name) != nullptr) {
          ASSERT_FALSE(s);
          ASSERT_EQ(s.error().display(), "decoding failed: duplicate variable name " + name);
        } else {
          ASSERT_TRUE(s) << s.error().display();
          ref.records.push_back({at, name, std::nullopt});
          ref.next = std::max(ref.next, at + 1);
        }
      } else {
        clone = env.clone_with_new_id();
        clone_ref = ref;
      }
      if (op % 50 == 0) {
        ASSERT_NO_FATAL_FAILURE(expect_same(env, ref, names, ref.next + 60));
      }
    }
    ASSERT_NO_FATAL_FAILURE(expect_same(env, ref, names, ref.next + 60));
    // A clone went its own way from the moment it was taken, and is whole on its own.
    if (clone) {
      ASSERT_NO_FATAL_FAILURE(expect_same(*clone, *clone_ref, names, clone_ref->next + 60));
      ASSERT_TRUE(clone->add_variable("fresh", Vtype::Binary, std::nullopt));
    }
  }
}

}  // namespace
}  // namespace om
