// Variable texts (str form and representation) and the environment text.
#include "io/text_variable.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "io/text_environment.h"

namespace om {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// 2^100 + 7: a fixed identifier with more than 64 bits.
constexpr u128 kEnvId = (u128(1) << 100) + 7;
// Decimal text of kEnvId: 2^100 is 1267650600228229401496703205376, plus 7. Environment
// identifiers print in full decimal, past 64 bits.
constexpr const char* kEnvIdText = "1267650600228229401496703205383";

// On a refused add, the name is recorded as a test failure and index 0 is used instead, so the
// test goes on without dereferencing an empty result.
VarRef add(const EnvHandle& env, const char* name, Vtype vtype,
           std::optional<LazyBounds> bounds = std::nullopt) {
  // The write guard returned here is a temporary, so it is released at the end of this statement.
  auto r = env.write()->add_variable(name, vtype, bounds);
  EXPECT_TRUE(r.has_value()) << name;
  return VarRef{env, r.has_value() ? *r : VarIdx(0)};
}

LazyBounds lazy(std::optional<Bound> lower, std::optional<Bound> upper) {
  return LazyBounds{lower, upper};
}

// Expected texts show that Binary, Spin and InvertedBinary carry no bounds, and that an inverted
// binary takes its source's name with "~". A Real added without bounds shows lower=0, and
// unbounded sides are left out. A -0.0 lower bound prints as 0.
TEST(VariableText, StrForms) {
  EnvHandle env = EnvHandle::make(kEnvId);
  const auto num = [](double v) { return std::optional<Bound>(Bound::number(v)); };
  const auto unb = std::optional<Bound>(Bound::unbounded());
  VarRef b = add(env, "b", Vtype::Binary);
  // The result of invert_binary is dereferenced directly, so it must succeed for the "~b" case.
  VarRef ib{env, *env.write()->invert_binary(b.idx)};
  struct Case {
    VarRef var;
    const char* text;
  };
  // The add calls run in order while the array is initialized, so each new variable takes the next
  // index in env.
  const Case cases[] = {
      {b, "b: Binary"},
      {add(env, "s", Vtype::Spin), "s: Spin"},
      {ib, "~b: InvertedBinary"},
      {add(env, "n", Vtype::Integer, lazy(num(0), num(10))), "n: Integer(lower=0, upper=10)"},
      {add(env, "r", Vtype::Real), "r: Real(lower=0)"},
      {add(env, "u", Vtype::Real, lazy(unb, unb)), "u: Real"},
      {add(env, "q", Vtype::Real, lazy(unb, num(5))), "q: Real(upper=5)"},
      {add(env, "m", Vtype::Real, lazy(num(-0.0), num(2.5))), "m: Real(lower=0, upper=2.5)"},
      {add(env, "k", Vtype::Integer, lazy(num(-3), unb)), "k: Integer(lower=-3)"},
      {add(env, "t", Vtype::Real, lazy(num(-1e-7), num(1e21))),
       "t: Real(lower=-0.0000001, upper=1000000000000000000000)"},
      {add(env, "w", Vtype::Real, lazy(num(-kInf), num(kInf))), "w: Real(lower=-inf, upper=inf)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(variable_text(c.var), c.text);
  }
}

// The id is the variable's index in its environment: x is the fourth variable added, so its id is
// 3. The name is quoted and the environment id is in decimal.
TEST(VariableText, Representation) {
  EnvHandle env = EnvHandle::make(kEnvId);
  add(env, "a", Vtype::Binary);
  add(env, "b", Vtype::Binary);
  add(env, "c", Vtype::Binary);
  VarRef x = add(env, "x", Vtype::Integer);
  EXPECT_EQ(variable_repr_text(x),
            std::string("Variable(name=\"x\", vtype=Integer, id=3, env=") + kEnvIdText + ")");
  EXPECT_EQ(variable_repr_text(VarRef{env, VarIdx(0)}),
            std::string("Variable(name=\"a\", vtype=Binary, id=0, env=") + kEnvIdText + ")");
}

// A removed variable prints "<deleted>", and its representation keeps its id. An index that was
// never assigned, such as 4000000000, also prints "<deleted>".
TEST(VariableText, VanishedVariable) {
  EnvHandle env = EnvHandle::make(kEnvId);
  VarRef x = add(env, "x", Vtype::Real);
  ASSERT_TRUE(env.write()->remove_variable(x.idx));
  EXPECT_EQ(variable_text(x), "<deleted>");
  EXPECT_EQ(variable_repr_text(x), std::string("DeletedVariable(id=0, env=") + kEnvIdText + ")");
  EXPECT_EQ(variable_text(VarRef{env, VarIdx(4000000000u)}), "<deleted>");
}

// Row and column modes must throw InternalFailure with this exact message. ADD_FAILURE is reached
// only when no exception is thrown.
TEST(VariableText, TableModesAreRefused) {
  EnvHandle env = EnvHandle::make();
  VarRef x = add(env, "x", Vtype::Real);
  for (RenderMode mode : {RenderMode::row(PrintOptions{}), RenderMode::column(PrintOptions{})}) {
    try {
      (void)variable_text(x, mode);
      ADD_FAILURE() << "str form accepted a table mode";
    } catch (const InternalFailure& f) {
      EXPECT_STREQ(f.what(), "cannot format VarRef as Solution.");
    }
    try {
      (void)variable_repr_text(x, mode);
      ADD_FAILURE() << "representation accepted a table mode";
    } catch (const InternalFailure& f) {
      EXPECT_STREQ(f.what(), "cannot format VarRef as Solution.");
    }
  }
}

// The header line is followed by a two-space indent and the active names joined by ", ". An empty
// environment leaves only the indent. A removed variable ("gone") is skipped and the rest keep
// their insertion order, with names such as "w(1,2)" printed as they stand.
TEST(EnvironmentText, Forms) {
  EnvHandle env = EnvHandle::make(kEnvId);
  EXPECT_EQ(environment_text(*env.read()), std::string("Environment ") + kEnvIdText + "\n  ");
  add(env, "x", Vtype::Binary);
  EXPECT_EQ(environment_text(*env.read()), std::string("Environment ") + kEnvIdText + "\n  x");
  VarRef gone = add(env, "gone", Vtype::Real);
  add(env, "w(1,2)", Vtype::Integer);
  add(env, "a_b", Vtype::Spin);
  ASSERT_TRUE(env.write()->remove_variable(gone.idx));
  EXPECT_EQ(environment_text(*env.read()),
            std::string("Environment ") + kEnvIdText + "\n  x, w(1,2), a_b");

  EnvHandle other = EnvHandle::make(u128(12345));
  add(other, "x", Vtype::Binary);
  EXPECT_EQ(environment_text(*other.read()), "Environment 12345\n  x");
}

TEST(EnvironmentText, TableModesAreRefused) {
  Environment env(u128(1));
  // An Environment built directly from an identifier refuses table modes just as one reached
  // through a handle does.
  EXPECT_THROW((void)environment_text(env, RenderMode::row(PrintOptions{})), InternalFailure);
  EXPECT_THROW((void)environment_text(env, RenderMode::column(PrintOptions{})), InternalFailure);
}

// Each map entry gives one "name: True" or "name: False" item, read from flags[row]. A row past
// the flag vectors (2 for length-2 vectors) throws InternalFailure, and an empty map gives no
// items even at row 0.
TEST(FeasibilityItems, OneItemPerEntryInTableOrder) {
  std::unordered_map<std::string, std::vector<bool>> table = {
      {"c1", {true, false}}, {"c0", {false, true}}, {"x <= 1", {true, true}}};
  // The expected items follow the map's own order.
  for (size_t row : {0u, 1u}) {
    // The expectation is built by iterating the same map, so the test does not depend on hash
    // order.
    std::vector<std::string> expected;
    for (const auto& [name, flags] : table) {
      expected.push_back(name + (flags[row] ? ": True" : ": False"));
    }
    EXPECT_EQ(constraint_feasibility_items(table, row), expected);
  }
  EXPECT_THROW((void)constraint_feasibility_items(table, 2), InternalFailure);

  std::unordered_map<std::string, std::vector<bool>> empty;
  EXPECT_TRUE(constraint_feasibility_items(empty, 0).empty());
  std::unordered_map<std::string, std::vector<bool>> one = {{"c", {true, false}}};
  EXPECT_EQ(constraint_feasibility_items(one, 1), std::vector<std::string>{"c: False"});
  EXPECT_EQ(constraint_feasibility_items(one, 0), std::vector<std::string>{"c: True"});
}

}  // namespace
}  // namespace om
