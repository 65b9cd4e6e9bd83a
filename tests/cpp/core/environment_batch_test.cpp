// Environment::add_variables against the same names added one at a time with add_variable, on
// copies of one environment: the same failure (kind and text), the same number added, and the
// same contents (order, indices, names, types, bounds, links, lookups, next index) afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/environment.h"

namespace om {
namespace {

void expect_same_contents(const Environment& got, const Environment& want,
                          const std::vector<std::string>& names) {
  ASSERT_EQ(got.num_variables(), want.num_variables());
  ASSERT_EQ(got.next_index(), want.next_index());
  const std::vector<VarIdx> order = got.indices();
  ASSERT_EQ(order, want.indices());
  for (VarIdx idx : order) {
    const Variable* a = got.find(idx);
    const Variable* b = want.find(idx);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->name, b->name);
    EXPECT_EQ(a->vtype, b->vtype);
    EXPECT_EQ(a->bounds, b->bounds);
    EXPECT_EQ(a->inverted, b->inverted);
    auto by_name = got.name_index_lookup(a->name);
    ASSERT_TRUE(by_name) << a->name;
    EXPECT_EQ(*by_name, idx) << a->name;
  }
  for (const std::string& name : names) {
    auto a = got.name_index_lookup(name);
    auto b = want.name_index_lookup(name);
    ASSERT_EQ(a.has_value(), b.has_value()) << name;
    if (a) {
      EXPECT_EQ(*a, *b) << name;
    }
  }
}

// The batch and the one-by-one additions on copies of `env`; both copies are then compared.
void expect_batch_matches_one_by_one(const Environment& env, const std::vector<std::string>& names,
                                     Vtype vtype, const std::optional<LazyBounds>& bounds) {
  Environment batch_env = env;
  Environment single_env = env;
  NameBatch batch;
  for (const std::string& name : names) batch.add(name);
  size_t added = 99;
  const Status got = batch_env.add_variables(batch, vtype, bounds, added);

  size_t want_added = 0;
  std::optional<OrvaneModelError> want_error;
  for (const std::string& name : names) {
    auto r = single_env.add_variable(name, vtype, bounds);
    if (!r) {
      want_error = r.error();
      break;
    }
    ++want_added;
  }
  EXPECT_EQ(added, want_added);
  ASSERT_EQ(got.has_value(), !want_error.has_value());
  if (want_error) {
    EXPECT_EQ(got.error().kind(), want_error->kind());
    EXPECT_EQ(got.error().display(), want_error->display());
  }
  expect_same_contents(batch_env, single_env, names);

  // Names proved valid by their producer: the same outcome without the per-name check.
  if (std::all_of(names.begin(), names.end(),
                  [](const std::string& name) { return check_variable_name(name).has_value(); })) {
    Environment checked_env = env;
    batch.mark_checked();
    size_t checked_added = 99;
    const Status checked = checked_env.add_variables(batch, vtype, bounds, checked_added);
    EXPECT_EQ(checked_added, want_added);
    ASSERT_EQ(checked.has_value(), got.has_value());
    if (!checked) {
      EXPECT_EQ(checked.error().display(), got.error().display());
    }
    expect_same_contents(checked_env, single_env, names);
  }
}

struct Request {
  const char* label;
  Vtype vtype;
  std::optional<LazyBounds> bounds;
};

const std::vector<Request>& requests() {
  static const std::vector<Request> all = {
      {"binary", Vtype::Binary, std::nullopt},
      {"spin", Vtype::Spin, std::nullopt},
      {"integer bounded", Vtype::Integer, LazyBounds{Bound::number(-2), Bound::number(7)}},
      {"real unbounded below", Vtype::Real, LazyBounds{Bound::unbounded(), std::nullopt}},
      {"inverted binary (refused)", Vtype::InvertedBinary, std::nullopt},
      {"binary with bounds (refused)", Vtype::Binary, LazyBounds{Bound::number(0), std::nullopt}},
      {"integer, fractional bound (refused)", Vtype::Integer,
       LazyBounds{Bound::number(0.5), std::nullopt}},
  };
  return all;
}

TEST(EnvironmentBatch, MatchesOneByOneOnRandomBatches) {
  // Names from a small pool, so that batches meet names taken before them and names repeated
  // within them; some invalid, some too long for a string's inline buffer, and the empty name.
  std::vector<std::string> pool;
  for (int k = 0; k < 60; ++k) pool.push_back("v" + std::to_string(k));
  for (int k = 0; k < 10; ++k) pool.push_back("a_rather_long_variable_name_" + std::to_string(k));
  for (const char* bad : {"", "1x", "x-y", "_x", "x y", "\xc3\xa9t\xc3\xa9"}) pool.push_back(bad);
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    Environment env(u128{seed});
    // Variables before the batch, some removed (then records sit out of place).
    const int before = static_cast<int>(rng() % 30);
    for (int k = 0; k < before; ++k) {
      (void)env.add_variable(pool[rng() % 70], Vtype::Binary, std::nullopt);
    }
    if (rng() % 3 == 0 && env.next_index() > 0) {
      (void)env.remove_variable(VarIdx(rng() % env.next_index()));
    }
    if (rng() % 4 == 0 && env.next_index() > 0) (void)env.invert_binary(VarIdx(0));
    std::vector<std::string> names;
    const int length = static_cast<int>(rng() % 50);
    // Mostly fresh names, so that batches often get far before they stop.
    for (int k = 0; k < length; ++k) {
      const uint32_t roll = rng() % 100;
      if (roll < 80) {
        names.push_back("w" + std::to_string(seed) + "_" + std::to_string(k));
      } else {
        names.push_back(pool[rng() % pool.size()]);
      }
    }
    const Request& req = requests()[rng() % requests().size()];
    SCOPED_TRACE(req.label);
    expect_batch_matches_one_by_one(env, names, req.vtype, req.bounds);
  }
}

struct Case {
  const char* label;
  std::vector<std::string> before;  // added first
  std::vector<std::string> batch;
};

TEST(EnvironmentBatch, StopsWhereOneByOneStops) {
  const std::vector<Case> cases = {
      {"empty batch", {"x"}, {}},
      {"all fresh", {}, {"x0", "x1", "x2"}},
      {"taken before, first element", {"x0"}, {"x0", "x1"}},
      {"taken before, mid-batch", {"x1"}, {"x0", "x1", "x2"}},
      {"repeated within the batch", {}, {"x0", "x1", "x0", "x2"}},
      {"repeated, the repeat after an invalid name", {}, {"x0", "1", "x0"}},
      {"invalid before a repeat", {}, {"x0", "x0", "1"}},
      {"invalid name mid-batch", {}, {"x0", "x-1", "x2"}},
      {"empty name first", {}, {"", "x"}},
      {"long names repeated", {}, {"a_name_longer_than_fifteen", "a_name_longer_than_fifteen"}},
      {"taken before, last element", {"x2"}, {"x0", "x1", "x2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Environment env(u128{7});
    for (const std::string& name : c.before) {
      ASSERT_TRUE(env.add_variable(name, Vtype::Binary, std::nullopt)) << name;
    }
    expect_batch_matches_one_by_one(env, c.batch, Vtype::Integer, std::nullopt);
  }
}

TEST(EnvironmentBatch, StopsAtTheEndOfTheIndexSpace) {
  for (uint32_t left : {0u, 1u, 2u, 5u}) {
    SCOPED_TRACE(left);
    Environment env(u128{3});
    ASSERT_TRUE(env.add_variable("first", Vtype::Binary, std::nullopt));
    env.set_next_index(UINT32_MAX - left);
    expect_batch_matches_one_by_one(env, {"x0", "x1", "x2", "x3"}, Vtype::Binary, std::nullopt);
  }
}

TEST(EnvironmentBatch, LargeBatchesIndexEveryName) {
  // Enough names to grow the name index several times within one batch, after a removal (the
  // records then sit off their indices) and with a name taken near the end.
  Environment env(u128{5});
  ASSERT_TRUE(env.add_variable("y", Vtype::Binary, std::nullopt));
  ASSERT_TRUE(env.add_variable("x99990", Vtype::Binary, std::nullopt));
  ASSERT_TRUE(env.remove_variable(VarIdx(0)));
  std::vector<std::string> names;
  for (int k = 0; k < 100000; ++k) names.push_back("x" + std::to_string(k));
  expect_batch_matches_one_by_one(env, names, Vtype::Real, std::nullopt);
  names.resize(99990);
  expect_batch_matches_one_by_one(env, names, Vtype::Real, std::nullopt);
}

}  // namespace
}  // namespace om
