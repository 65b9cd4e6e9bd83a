// Kernel lookups shared by the classes that take environments and samples: environment equality
// as values, and sample values by variable name.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "core/environment.h"

namespace om {
namespace {

// Every standard() environment shares this identifier, so only the "another identifier" case
// differs in it, by adding one to the low half.
constexpr u128 kId = (static_cast<u128>(0x1234) << 64) | 0x5678;

VarRef add(const EnvHandle& env, std::string_view name, Vtype vtype,
           std::optional<LazyBounds> bounds = std::nullopt) {
  // The test relies on every add here succeeding: the result is read with value() without a check,
  // and the gtest message names the variable whose add was refused.
  auto r = add_variable_locked(env, name, vtype, bounds);
  EXPECT_TRUE(r.has_value()) << name;
  return r.value();
}

// x binary with its inverted partner, s spin, i integer in [0, 5].
EnvHandle standard(u128 id, const std::function<void(const EnvHandle&)>& change = nullptr) {
  // Builds x at index 0, its partner ~x at index 1 (inverting hands out the next index), s at 2
  // and i at 3; the optional change runs last, on the finished environment.
  EnvHandle env = EnvHandle::make(id);
  VarRef x = add(env, "x", Vtype::Binary);
  EXPECT_TRUE(variable_invert(x).has_value());
  add(env, "s", Vtype::Spin);
  add(env, "i", Vtype::Integer, LazyBounds{Bound::number(0.0), Bound::number(5.0)});
  if (change) change(env);
  return env;
}

TEST(EnvironmentValueEqual, IdentifierIndicesNamesTypesBoundsAndLinks) {
  struct Case {
    const char* name;
    std::function<EnvHandle()> make;
    bool equal;
  };
  const Case cases[] = {
      {"built alike", [] { return standard(kId); }, true},
      {"another identifier", [] { return standard(kId + 1); }, false},
      {"an extra variable", [] { return standard(kId, [](auto& e) { add(e, "r", Vtype::Real); }); },
       false},
      {"a removed index (next index differs)",
       [] {
         // Adding r and then removing it leaves the same live variables but moves the next index
         // from 4 to 5, and that alone must make the environments differ.
         return standard(kId, [](auto& e) {
           VarRef r = add(e, "r", Vtype::Real);
           e.write()->remove_variable(r.idx);
         });
       },
       false},
      {"other bounds",
       [] {
         // Built like standard() except that i's upper bound is 6 instead of 5.
         EnvHandle env = EnvHandle::make(kId);
         VarRef x = add(env, "x", Vtype::Binary);
         EXPECT_TRUE(variable_invert(x).has_value());
         add(env, "s", Vtype::Spin);
         add(env, "i", Vtype::Integer, LazyBounds{Bound::number(0.0), Bound::number(6.0)});
         return env;
       },
       false},
      {"other type and name under one index",
       [] {
         // Built like standard() except that index 2 holds a variable named t instead of s.
         EnvHandle env = EnvHandle::make(kId);
         VarRef x = add(env, "x", Vtype::Binary);
         EXPECT_TRUE(variable_invert(x).has_value());
         add(env, "t", Vtype::Spin);
         add(env, "i", Vtype::Integer, LazyBounds{Bound::number(0.0), Bound::number(5.0)});
         return env;
       },
       false},
      {"the same variables under other indices",
       [] {
         // Inverting after the other adds puts ~x at index 3, so s and i sit at 1 and 2 instead of
         // 2 and 3.
         EnvHandle env = EnvHandle::make(kId);
         VarRef x = add(env, "x", Vtype::Binary);
         add(env, "s", Vtype::Spin);
         add(env, "i", Vtype::Integer, LazyBounds{Bound::number(0.0), Bound::number(5.0)});
         EXPECT_TRUE(variable_invert(x).has_value());
         return env;
       },
       false},
      {"an inversion link missing",
       [] {
         return standard(kId, [](auto& e) {
           // Index 1 is ~x; clearing its link leaves x still pointing at it, so the link becomes
           // one-sided.
           e.write()->variable_by_index_mut(VarIdx(1)).value()->inverted.reset();
         });
       },
       false},
  };
  const EnvHandle a = standard(kId);
  // An environment equals itself and a copied handle to itself.
  EXPECT_TRUE(environment_value_equal(a, a));
  EXPECT_TRUE(environment_value_equal(a, EnvHandle(a)));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const EnvHandle b = c.make();
    // Each comparison runs both ways, so the verdict must not depend on argument order.
    EXPECT_EQ(environment_value_equal(a, b), c.equal);
    EXPECT_EQ(environment_value_equal(b, a), c.equal);
    // The checking form must give the same verdict as the boolean form, and on a mismatch it
    // reports DifferentEnvironments.
    Status st = check_environment_value_equal(a, b);
    EXPECT_EQ(static_cast<bool>(st), c.equal);
    if (!st) {
      EXPECT_EQ(st.error().kind(), ErrorKind::DifferentEnvironments);
    }
  }
  // A deep clone holds the same variables under a new identifier.
  EXPECT_FALSE(environment_value_equal(a, environment_deep_clone(a)));
}

TEST(SampleByName, LaterEntriesWinAndAbsentNamesReadNothing) {
  SampleByName empty;
  EXPECT_FALSE(empty.find("x").has_value());

  const std::vector<std::pair<std::string, double>> entries = {
      {"x", 1.0}, {"y", 2.0}, {"", 3.0}, {"x", 4.0}, {"xx", 5.0}, {"y", -0.0}};
  SampleByName sample;
  sample.reserve(entries.size());
  for (const auto& [name, value] : entries) sample.add(name, value);
  EXPECT_EQ(sample.size(), 4u);
  struct Look {
    const char* name;
    std::optional<double> value;
  };
  // Lookup is exact: "X" differs in case and "x " has a trailing space, so both read nothing.
  const Look looks[] = {{"x", 4.0},  {"y", -0.0},         {"", 3.0},
                        {"xx", 5.0}, {"X", std::nullopt}, {"x ", std::nullopt}};
  for (const Look& l : looks) {
    SCOPED_TRACE(l.name);
    EXPECT_EQ(sample.find(l.name), l.value);
  }
  // -0.0 compares equal to 0.0, so only the sign bit shows that the later "y" entry replaced 2.0.
  EXPECT_TRUE(std::signbit(*sample.find("y")));

  // Growth without a reservation keeps every entry reachable.
  std::vector<std::string> names;
  // No reserve() is made here, so the storage has to grow many times while entries are added.
  for (int k = 0; k < 5000; ++k) names.push_back("v" + std::to_string(k));
  SampleByName grown;
  for (int k = 0; k < 5000; ++k) grown.add(names[k], k);
  // Every even name is overwritten with -k; for k = 0 this writes 0 again.
  for (int k = 0; k < 5000; k += 2) grown.add(names[k], -k);
  ASSERT_EQ(grown.size(), 5000u);
  // For example, k = 4 reads -4 and k = 3 reads 3; the size stays 5000 because overwrites add no
  // entry.
  for (int k = 0; k < 5000; ++k) ASSERT_EQ(grown.find(names[k]), k % 2 == 0 ? -k : k) << k;
  EXPECT_FALSE(grown.find("v5000").has_value());
}

}  // namespace
}  // namespace om
