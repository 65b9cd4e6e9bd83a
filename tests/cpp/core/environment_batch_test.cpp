// Environment::add_variables against the same names added one at a time with add_variable, on
// copies of one environment: the same failure (kind and text), the same number added, and the
// same contents (order, indices, names, types, bounds, links, lookups, next index) afterwards.
// The element names of grids (and the per-name check they skip) are tied to the name rule the
// same way, and the room left after a batch that stops early to the room of one-by-one growth.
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

// ---- grids of element names ------------------------------------------------------------------

// One string of each class of character the name rule tells apart: lower and upper ASCII
// letters, a digit, the three punctuation characters it allows, ASCII it refuses, a non-ASCII
// letter (two bytes in UTF-8), and the empty string.
const std::vector<std::string>& character_classes() {
  static const std::vector<std::string> all = {
      "", "a", "Z", "7", "_", ",", "(", ")", "-", " ", "\xc3\xa9",
  };
  return all;
}

// Every string of up to two characters from the table.
std::vector<std::string> pieces() {
  std::vector<std::string> out;
  for (const std::string& a : character_classes()) {
    for (const std::string& b : character_classes()) {
      if (a.empty() && !b.empty()) continue;  // "" + b is b, listed already
      out.push_back(a + b);
    }
  }
  return out;
}

// The element names written out directly: each index in row-major order, its components in
// decimal joined by the delimiter, after the base.
std::vector<std::string> reference_names(const std::string& base, const std::string& delimiter,
                                         const std::vector<uint64_t>& dims) {
  std::vector<std::string> out;
  std::vector<uint64_t> index(dims.size(), 0);
  uint64_t count = 1;
  for (uint64_t d : dims) count *= d;
  for (uint64_t n = 0; n < count; ++n) {
    uint64_t rest = n;
    for (size_t i = dims.size(); i-- > 0;) {
      index[i] = rest % dims[i];
      rest /= dims[i];
    }
    std::string name = base;
    for (size_t i = 0; i < index.size(); ++i) {
      if (i > 0) name += delimiter;
      name += std::to_string(index[i]);
    }
    out.push_back(name);
  }
  return out;
}

struct Outcome {
  size_t added = 0;
  std::optional<OrvaneModelError> error;
};

// As PyModel.add_variables runs them: the grid's names in chunks, one batch addition each, until
// one stops.
Outcome add_grid(Environment& env, ElementNames& names, size_t count, size_t chunk) {
  Outcome out;
  NameBatch batch;
  for (size_t done = 0; done < count; done += chunk) {
    names.fill(batch, std::min(chunk, count - done));
    size_t added = 0;
    Status status = env.add_variables(batch, Vtype::Binary, std::nullopt, added);
    out.added += added;
    if (!status) {
      out.error = status.error();
      break;
    }
  }
  return out;
}

Outcome add_one_by_one(Environment& env, const std::vector<std::string>& names) {
  Outcome out;
  for (const std::string& name : names) {
    auto r = env.add_variable(name, Vtype::Binary, std::nullopt);
    if (!r) {
      out.error = r.error();
      break;
    }
    ++out.added;
  }
  return out;
}

// One grid: its names against the reference, its shortcut against the rule applied to each
// name, and its additions against one-by-one additions, on a fresh environment and on one where
// the second name is taken. Returns whether the names skipped the per-name check.
bool expect_grid_matches_one_by_one(const std::string& base, const std::string& delimiter,
                                    const std::vector<uint64_t>& dims) {
  SCOPED_TRACE("base '" + base + "', delimiter '" + delimiter + "', " +
               std::to_string(dims.size()) + " dimensions");
  const std::vector<std::string> want = reference_names(base, delimiter, dims);
  const bool all_valid = std::all_of(want.begin(), want.end(), [](const std::string& n) {
    return check_variable_name(n).has_value();
  });
  EXPECT_EQ(element_names_valid(base, delimiter, dims.size()), all_valid);

  // In chunks that cut rows; each chunk marked checked exactly when every name passes the rule
  // (sound, and the shortcut kept wherever it can be).
  ElementNames names(base, delimiter, dims);
  std::vector<std::string> got;
  NameBatch batch;
  for (size_t done = 0; done < want.size(); done += 5) {
    names.fill(batch, std::min<size_t>(5, want.size() - done));
    EXPECT_EQ(batch.checked(), all_valid);
    for (size_t k = 0; k < batch.size(); ++k) got.emplace_back(batch[k]);
  }
  EXPECT_EQ(got, want);

  for (bool taken : {false, true}) {
    SCOPED_TRACE(taken ? "second name taken" : "fresh");
    Environment env(u128{11});
    if (taken && (want.size() < 2 || !env.add_variable(want[1], Vtype::Binary, std::nullopt))) {
      continue;
    }
    Environment single_env = env;
    ElementNames grid(base, delimiter, dims);
    const Outcome a = add_grid(env, grid, want.size(), 5);
    const Outcome b = add_one_by_one(single_env, want);
    EXPECT_EQ(a.added, b.added);
    EXPECT_EQ(a.error.has_value(), b.error.has_value());
    if (a.error && b.error) {
      EXPECT_EQ(a.error->kind(), b.error->kind());
      EXPECT_EQ(a.error->display(), b.error->display());
    }
    expect_same_contents(env, single_env, want);
  }
  return all_valid;
}

TEST(EnvironmentBatch, GridNamesObeyTheNameRuleForEveryCharacterClass) {
  const std::vector<std::string> all = pieces();
  size_t shortcut = 0;
  size_t grids = 0;
  for (const std::vector<uint64_t>& dims :
       std::vector<std::vector<uint64_t>>{{}, {12}, {2, 11}, {2, 1, 3}}) {
    // The delimiter appears from two dimensions on.
    const std::vector<std::string> delimiters =
        dims.size() < 2 ? std::vector<std::string>{",", "a"} : all;
    for (const std::string& base : all) {
      for (const std::string& delimiter : delimiters) {
        shortcut += expect_grid_matches_one_by_one(base, delimiter, dims);
        ++grids;
      }
    }
  }
  // The table reaches both sides of the rule.
  EXPECT_GT(shortcut, 0u);
  EXPECT_LT(shortcut, grids);
}

TEST(EnvironmentBatch, TheCommonGridSkipsThePerNameCheck) {
  NameBatch batch;
  ElementNames plain("x", ",", {1000, 1000});
  plain.fill(batch, 4096);
  EXPECT_TRUE(batch.checked());
  ElementNames no_base("", "a", {2, 2});
  no_base.fill(batch, 4);
  EXPECT_FALSE(batch.checked());
}

// ---- room given back after a batch stops early -----------------------------------------------

TEST(EnvironmentBatch, ReleaseSpareLeavesTheRoomOfOneByOneGrowth) {
  struct GrowthCase {
    const char* label;
    bool off_index;  // indices start past the first position: records are indexed by index too
    size_t reserved;
    size_t batch;
    int taken;  // the name taken before the batch, where it stops (-1: none)
  };
  const std::vector<GrowthCase> cases = {
      {"stops on a taken name", false, 1000000, 10000, 9000},
      {"stops on a taken name, indexed by index", true, 1000000, 10000, 9000},
      {"stops at its first element", false, 1000000, 10, 0},
      {"stops within the first block", false, 300000, 5000, 100},
      {"completes within the reservation", false, 1000000, 5000, -1},
      {"only the batch's own room", false, 0, 20000, 5000},
  };
  for (const GrowthCase& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> names;
    for (size_t k = 0; k < c.batch; ++k) names.push_back("x" + std::to_string(k));
    const size_t stop = c.taken < 0 ? names.size() : static_cast<size_t>(c.taken);
    auto prepare = [&](Environment& env) {
      if (c.off_index) env.set_next_index(100);
      if (c.taken >= 0) {
        ASSERT_TRUE(env.add_variable(names[stop], Vtype::Binary, std::nullopt));
      }
    };
    Environment env(u128{13});
    prepare(env);
    env.reserve_more(c.reserved);
    NameBatch batch;
    for (const std::string& name : names) batch.add(name);
    size_t added = 0;
    const Status status = env.add_variables(batch, Vtype::Binary, std::nullopt, added);
    EXPECT_EQ(status.has_value(), c.taken < 0);
    ASSERT_EQ(added, stop);
    env.release_spare();

    Environment single(u128{13});
    prepare(single);
    for (size_t k = 0; k < stop; ++k) {
      ASSERT_TRUE(single.add_variable(names[k], Vtype::Binary, std::nullopt));
    }
    const Environment::Room got = env.room();
    const Environment::Room want = single.room();
    EXPECT_EQ(got.records, want.records);
    EXPECT_EQ(got.name_index, want.name_index);
    EXPECT_EQ(got.index_index, want.index_index);
    expect_same_contents(env, single, names);
    // Still growing as before: one more addition fits and is found.
    ASSERT_TRUE(env.add_variable("y", Vtype::Binary, std::nullopt));
    EXPECT_TRUE(env.name_index_lookup("y"));
  }
}

}  // namespace
}  // namespace om
