// Environments and variables: names, bounds, fallback names, inversion, equality, clones,
// removal gaps and the end of the index space.
#include "core/environment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "core/sqids.h"

namespace om {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Shorthand helpers for building bounds; kUnb is the unbounded side.
Bound num(double v) { return Bound::number(v); }
const Bound kUnb = Bound::unbounded();

LazyBounds lazy(std::optional<Bound> lo, std::optional<Bound> up) { return LazyBounds{lo, up}; }

VarRef add(const EnvHandle& env, std::string_view name, Vtype vtype = Vtype::Binary,
           const std::optional<LazyBounds>& bounds = std::nullopt) {
  // On refusal the message shows the error's display text, and the test relies on value() holding
  // a variable.
  auto r = add_variable_locked(env, name, vtype, bounds);
  EXPECT_TRUE(r.has_value()) << name << ": " << (r ? "" : r.error().display());
  return r.value();
}

template <class T>
std::string err_text(const Result<T>& r) {
  // Success maps to "<ok>", so an unexpected success shows up as a plain text mismatch against the
  // expected error.
  return r ? std::string("<ok>") : r.error().display();
}

// ---------------------------------------------------------------------------------------------

struct NameCase {
  const char* name;
  const char* error;  // nullptr: accepted
};

TEST(VariableNames, RulesAndReasons) {
  // The first character must be an ASCII letter, and later characters must be letters, digits,
  // '_', ',', '(' or ')'; UTF-8 letters are refused in both positions.
  const NameCase cases[] = {
      {"x", nullptr},
      {"x_1,(2)", nullptr},
      {"Zz9", nullptr},
      {"", "variable name '' invalid: must start with an alphabetic character."},
      {"1x", "variable name '1x' invalid: must start with an alphabetic character."},
      {"_x", "variable name '_x' invalid: must start with an alphabetic character."},
      {"(x", "variable name '(x' invalid: must start with an alphabetic character."},
      {"\xc3\xa9t\xc3\xa9",
       "variable name '\xc3\xa9t\xc3\xa9' invalid: must start with an alphabetic character."},
      {"a b",
       "variable name 'a b' invalid: must only contain alphanumeric characters, '_', ',', "
       "')' or '('"},
      {"a-b",
       "variable name 'a-b' invalid: must only contain alphanumeric characters, '_', ',', "
       "')' or '('"},
      {"a~",
       "variable name 'a~' invalid: must only contain alphanumeric characters, '_', ',', "
       "')' or '('"},
      {"caf\xc3\xa9",
       "variable name 'caf\xc3\xa9' invalid: must only contain alphanumeric "
       "characters, '_', ',', ')' or '('"},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto env = EnvHandle::make();
    auto r = add_variable_locked(env, c.name, Vtype::Real, std::nullopt);
    if (c.error == nullptr) {
      EXPECT_TRUE(r.has_value()) << err_text(r);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().kind(), ErrorKind::VariableNameInvalid);
      EXPECT_EQ(r.error().display(), c.error);
      // A refused name consumes no index: the count and the next index both stay 0.
      EXPECT_EQ(environment_num_variables(env), 0u);
      EXPECT_EQ(env.read()->next_index(), 0u);
    }
  }
}

TEST(VariableNames, TestsRunInOrderAndFailuresChangeNothing) {
  auto env = EnvHandle::make();
  add(env, "x");
  struct OrderCase {
    const char* name;
    Vtype vtype;
    std::optional<LazyBounds> bounds;
    const char* error;
  };
  // Each case breaks two rules at once, so the message shows which check runs first: the inverted
  // type, then the name, then the duplicate, then the bounds.
  const OrderCase cases[] = {
      // The inverted type is refused before anything else is looked at.
      {"1x", Vtype::InvertedBinary, std::nullopt,
       "unsupported operation: cannot create an inverted binary variable directly. Use the "
       "'.inv` method or the '~' operator."},
      // Taken and refused bounds: the duplicate test comes first.
      {"x", Vtype::Binary, lazy(num(0), num(1)), "variable exists: x"},
      // Invalid and taken: the name test comes first (a taken name is always valid, so use a
      // start-valid name with a bad character that is not taken).
      {"x y", Vtype::Binary, lazy(num(0), num(1)),
       "variable name 'x y' invalid: must only contain alphanumeric characters, '_', ',', ')' "
       "or '('"},
      {"y", Vtype::Spin, lazy(std::nullopt, std::nullopt),
       "invalid bounds: cannot set bounds "
       "for vtype Spin"},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = add_variable_locked(env, c.name, c.vtype, c.bounds);
    EXPECT_EQ(err_text(r), c.error);
  }
  // After four refusals only x exists and the next index is still 1, so a failing add changes
  // nothing.
  EXPECT_EQ(environment_num_variables(env), 1u);
  EXPECT_EQ(env.read()->next_index(), 1u);
}

// ---------------------------------------------------------------------------------------------

struct BoundsCase {
  const char* label;
  Vtype vtype;
  std::optional<LazyBounds> given;
  std::optional<Bounds> expected;  // nullopt: refused with `error`
  const char* error;
};

TEST(VariableBounds, ResolutionPerVtype) {
  // With no bounds given, each vtype gets its default. Binary and spin refuse any given bounds,
  // even with both sides empty, while inverted binary accepts a lower side and keeps the default
  // upper 1. Integer sides must be finite whole numbers, and the message names the offending side.
  // Reversed bounds are stored as given.
  const BoundsCase cases[] = {
      {"binary default", Vtype::Binary, std::nullopt, Bounds{num(0), num(1)}, nullptr},
      {"inverted default", Vtype::InvertedBinary, std::nullopt, Bounds{num(0), num(1)}, nullptr},
      {"spin default", Vtype::Spin, std::nullopt, Bounds{num(-1), num(1)}, nullptr},
      {"integer default", Vtype::Integer, std::nullopt, Bounds{num(0), kUnb}, nullptr},
      {"real default", Vtype::Real, std::nullopt, Bounds{num(0), kUnb}, nullptr},
      {"binary given empty", Vtype::Binary, lazy(std::nullopt, std::nullopt), std::nullopt,
       "invalid bounds: cannot set bounds for vtype Binary"},
      {"spin given", Vtype::Spin, lazy(num(-1), num(1)), std::nullopt,
       "invalid bounds: cannot set bounds for vtype Spin"},
      {"integer given empty", Vtype::Integer, lazy(std::nullopt, std::nullopt),
       Bounds{num(0), kUnb}, nullptr},
      {"inverted lower only", Vtype::InvertedBinary, lazy(num(-2), std::nullopt),
       Bounds{num(-2), num(1)}, nullptr},
      {"integer unbounded lower", Vtype::Integer, lazy(kUnb, num(3)), Bounds{kUnb, num(3)},
       nullptr},
      {"integer lower 0.5", Vtype::Integer, lazy(num(0.5), std::nullopt), std::nullopt,
       "invalid bounds: Invalid lower bound for integer variable."},
      {"integer both fractional", Vtype::Integer, lazy(num(0.5), num(2.5)), std::nullopt,
       "invalid bounds: Invalid lower and upper bound for integer variable."},
      {"integer upper inf", Vtype::Integer, lazy(num(0), num(kInf)), std::nullopt,
       "invalid bounds: Invalid upper bound for integer variable."},
      {"integer upper NaN", Vtype::Integer, lazy(num(-3), num(kNaN)), std::nullopt,
       "invalid bounds: Invalid upper bound for integer variable."},
      {"integer reversed", Vtype::Integer, lazy(num(4), num(-4)), Bounds{num(4), num(-4)}, nullptr},
      {"real reversed", Vtype::Real, lazy(num(5), num(1)), Bounds{num(5), num(1)}, nullptr},
      {"real infinite", Vtype::Real, lazy(num(-kInf), num(kInf)), Bounds{num(-kInf), num(kInf)},
       nullptr},
  };
  for (const BoundsCase& c : cases) {
    SCOPED_TRACE(c.label);
    auto r = resolve_bounds(c.given, c.vtype);
    if (c.expected) {
      ASSERT_TRUE(r.has_value()) << err_text(r);
      EXPECT_EQ(*r, *c.expected);
    } else {
      EXPECT_EQ(err_text(r), c.error);
    }
  }
}

TEST(VariableBounds, NaNSidesAreStoredUnchanged) {
  auto env = EnvHandle::make();
  // A NaN side is not refused for a real variable; the absent upper side defaults to unbounded.
  auto v = add(env, "r", Vtype::Real, lazy(num(kNaN), std::nullopt));
  Bounds b = variable_bounds(v).value();
  EXPECT_TRUE(b.lower.is_number() && std::isnan(b.lower.value()));
  EXPECT_EQ(b.upper, kUnb);
}

// ---------------------------------------------------------------------------------------------

TEST(Environments, AccessorsAndMissingVariables) {
  auto env = EnvHandle::make();
  auto x = add(env, "x");
  auto k = add(env, "k", Vtype::Integer, lazy(num(-2), num(7)));
  EXPECT_EQ(variable_name(k).value(), "k");
  EXPECT_EQ(variable_vtype(k).value(), Vtype::Integer);
  EXPECT_EQ(variable_bounds(k).value(), (Bounds{num(-2), num(7)}));
  // k is the second variable added, so it holds index 1.
  EXPECT_EQ(environment_get_variable(env, "k")->idx, VarIdx(1));
  EXPECT_EQ(err_text(environment_get_variable(env, "y")), "variable does not exist: y");

  auto vars = environment_variables(env);
  ASSERT_EQ(vars.size(), 2u);
  EXPECT_EQ(vars[0].idx, x.idx);
  // Each returned reference points into the same environment cell, not into a copy.
  EXPECT_TRUE(vars[1].env.same_cell(env));

  // Index 17 was never handed out; for a missing index the errors show the number, because there
  // is no name to show.
  VarRef ghost{env, VarIdx(17)};
  EXPECT_EQ(err_text(variable_vtype(ghost)), "variable does not exist: 17");
  EXPECT_EQ(err_text(variable_name(ghost)), "variable does not exist: 17");
  EXPECT_EQ(err_text(variable_bounds(ghost)), "variable does not exist: 17");
}

TEST(Environments, IdentifiersAreVersion4Uuids) {
  u128 a = environment_id(EnvHandle::make());
  u128 b = environment_id(EnvHandle::make());
  EXPECT_NE(a, b);
  for (u128 id : {a, b}) {
    EXPECT_EQ(static_cast<unsigned>((id >> 76) & 0xf), 4u);  // version nibble (byte 6)
    EXPECT_EQ(static_cast<unsigned>((id >> 62) & 0x3), 2u);  // variant bits (byte 8)
  }
}

TEST(Environments, RemovalLeavesGapsAndKeepsOrder) {
  auto env = EnvHandle::make();
  std::vector<VarRef> vars;
  for (int i = 0; i < 200; ++i) vars.push_back(add(env, "v" + std::to_string(i), Vtype::Real));
  // Remove most of them (enough to sweep the tombstones) and check the survivors' order.
  {
    auto g = env.write();
    for (int i = 0; i < 200; ++i) {
      if (i % 5 != 0) {
        // Every index not divisible by 5 is removed, 160 in all, leaving 0, 5, ..., 195.
        EXPECT_TRUE(g->remove_variable(VarIdx(i)));
      }
    }
    // Removing an index that is already gone reports false.
    EXPECT_FALSE(g->remove_variable(VarIdx(1)));
  }
  EXPECT_EQ(err_text(variable_name(vars[1])), "variable does not exist: 1");
  EXPECT_EQ(err_text(environment_get_variable(env, "v1")), "variable does not exist: v1");
  // The freed name can be taken again, but the variable gets the next index, 200, so a stale
  // VarRef such as vars[1] never finds a new variable.
  auto y = add(env, "v1");
  EXPECT_EQ(y.idx, VarIdx(200));  // never the freed index
  std::vector<uint32_t> order;
  for (const VarRef& v : environment_variables(env)) order.push_back(v.idx.v);
  std::vector<uint32_t> expected;
  for (uint32_t i = 0; i < 200; i += 5) expected.push_back(i);
  expected.push_back(200);
  // Survivors come back in ascending index order with the new index last, 41 entries in all.
  EXPECT_EQ(order, expected);
  EXPECT_EQ(variable_name(vars[195]).value(), "v195");
  EXPECT_EQ(environment_num_variables(env), expected.size());
}

TEST(Environments, EqualityByContents) {
  auto fresh1 = EnvHandle::make();
  auto fresh2 = EnvHandle::make();
  // Two empty environments are equal in contents even though their identifiers differ.
  EXPECT_TRUE(environment_equal_contents(fresh1, fresh2));

  auto a = EnvHandle::make();
  auto b = EnvHandle::make();
  add(a, "x");
  add(a, "r", Vtype::Real, lazy(num(0.0), num(2)));
  // Contents are compared by name, vtype and bounds regardless of index or insertion order.
  add(b, "r", Vtype::Real, lazy(num(-0.0), num(2)));  // other order, -0.0 equals 0.0
  add(b, "x");
  EXPECT_TRUE(environment_equal_contents(a, b));
  EXPECT_TRUE(environment_equal_contents(b, a));
  // Partner links do not count: a's ~x is linked, b's (decoded) is not.
  ASSERT_TRUE(variable_invert(environment_get_variable(a, "x").value()).has_value());
  // Inverting added ~x to a only, so the variable counts now differ.
  EXPECT_FALSE(environment_equal_contents(a, b));
  // A partner-less "~x" at an unrelated index makes b equal again, which shows that neither links
  // nor indices are compared.
  ASSERT_TRUE(b.write()
                  ->insert_record(VarIdx(10), Variable{Bounds{num(0), num(1)}, "~x", std::nullopt,
                                                       Vtype::InvertedBinary})
                  .has_value());
  EXPECT_TRUE(environment_equal_contents(a, b));

  struct Diff {
    const char* label;
    const char* name;
    Vtype vtype;
    std::optional<LazyBounds> bounds;
  };
  // Each case differs from p's real "s" (default bounds [0, unbounded]) in one field: the name,
  // the vtype, an upper of 1, or an unbounded lower in place of 0.
  const Diff diffs[] = {
      {"other name", "t", Vtype::Real, std::nullopt},
      {"other vtype", "s", Vtype::Integer, std::nullopt},
      {"other upper", "s", Vtype::Real, lazy(num(0), num(1))},
      {"unbounded vs number", "s", Vtype::Real, lazy(kUnb, std::nullopt)},
  };
  for (const Diff& d : diffs) {
    SCOPED_TRACE(d.label);
    auto p = EnvHandle::make();
    auto q = EnvHandle::make();
    add(p, "s", Vtype::Real);
    add_variable_locked(q, d.name, d.vtype, d.bounds).value();
    EXPECT_FALSE(environment_equal_contents(p, q));
  }
  auto c = EnvHandle::make();
  add(c, "x");
  EXPECT_FALSE(environment_equal_contents(c, fresh1));  // counts differ

  auto nan_env = EnvHandle::make();
  add(nan_env, "r", Vtype::Real, lazy(num(kNaN), std::nullopt));
  // A NaN bound compares unequal to itself, so an environment holding one is not equal in contents
  // to itself.
  EXPECT_FALSE(environment_equal_contents(nan_env, nan_env));
}

TEST(Environments, DeepCloneIsEqualIndependentAndKeepsIndices) {
  auto env = EnvHandle::make();
  add(env, "a");
  auto b = add(env, "b", Vtype::Integer, lazy(num(-1), num(9)));
  add(env, "c", Vtype::Real);
  ASSERT_TRUE(variable_invert(environment_get_variable(env, "a").value()).has_value());
  // Index 2 is c; ~a took index 3, so removing c leaves a gap between live indices.
  env.write()->remove_variable(VarIdx(0 + 2));  // "c": leaves a gap

  // The clone gets a new cell and identifier but keeps every index, the gap, the next index and
  // the link from ~a (3) to a (0).
  auto copy = environment_deep_clone(env);
  EXPECT_FALSE(copy.same_cell(env));
  EXPECT_NE(environment_id(copy), environment_id(env));
  EXPECT_TRUE(environment_equal_contents(env, copy));
  const uint32_t next = env.read()->next_index();
  EXPECT_EQ(copy.read()->next_index(), next);
  EXPECT_EQ(variable_name(VarRef{copy, b.idx}).value(), "b");
  EXPECT_EQ(copy.read()->find(VarIdx(3))->inverted, VarIdx(0));
  EXPECT_FALSE(copy.read()->contains(VarIdx(2)));

  // After an add to the copy, the source keeps 3 variables, which shows the clone shares no
  // storage.
  add(copy, "d");
  EXPECT_EQ(environment_num_variables(copy), 4u);
  EXPECT_EQ(environment_num_variables(env), 3u);
  EXPECT_FALSE(environment_equal_contents(env, copy));
}

TEST(Environments, SortNamesByIndexIsStable) {
  auto env = EnvHandle::make();
  // Adding c, a, b gives the indices 0, 1, 2, so sorting by index puts c before a before b.
  for (const char* n : {"c", "a", "b"}) add(env, n);
  std::vector<std::string> names = {"b", "a", "c", "b", "a"};
  sort_names_by_index(env, names);
  // Duplicates are kept and stay adjacent.
  EXPECT_EQ(names, (std::vector<std::string>{"c", "a", "a", "b", "b"}));
  std::vector<std::string> bad = {"a", "zz"};
  // A name that is not in the environment throws instead of being placed anywhere.
  EXPECT_THROW(sort_names_by_index(env, bad), InternalFailure);
}

// ---------------------------------------------------------------------------------------------

TEST(FallbackNames, TakenNamesGetTheSqidsCodeOfTheHolder) {
  // The holder's index decides the code; take it from the encoder's reference vectors.
  struct Case {
    uint32_t holder_index;
    const char* fallback;
  };
  const Case cases[] = {{0, "x_bM"}, {4, "x_Vq"}, {10, "x_98"}, {61, "x_Ukp"}, {15583, "x_rxzk"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fallback);
    auto env = EnvHandle::make();
    // Moving the next index places the holder of "x" at holder_index, which decides the suffix of
    // the fallback.
    env.write()->set_next_index(c.holder_index);
    EXPECT_EQ(add(env, "x").idx, VarIdx(c.holder_index));
    auto r = environment_add_variable_with_fallback(env, "x", Vtype::Binary, std::nullopt);
    ASSERT_TRUE(r.has_value()) << err_text(r);
    EXPECT_EQ(variable_name(*r).value(), c.fallback);
    // The fallback variable takes the index right after the holder.
    EXPECT_EQ(r->idx, VarIdx(c.holder_index + 1));
  }
}

TEST(FallbackNames, OneAttemptOnlyAndOrdinaryFailures) {
  auto env = EnvHandle::make();
  for (int i = 0; i < 4; ++i) add(env, "p" + std::to_string(i));
  // x lands at index 4, and its fallback x_Vq (the index-4 case above) is taken on the next line.
  add(env, "x");  // index 4
  add(env, "x_Vq");
  const uint32_t next = env.read()->next_index();
  struct Case {
    const char* name;
    Vtype vtype;
    std::optional<LazyBounds> bounds;
    const char* error;
  };
  // Only one fallback is tried: a taken fallback fails as a duplicate. A taken name with refused
  // bounds reports the bounds from that second attempt. Invalid names and the inverted type fail
  // before any fallback.
  const Case cases[] = {
      {"x", Vtype::Binary, std::nullopt, "variable exists: x_Vq"},
      // Taken name with refused bounds: the second attempt reports the bounds.
      {"p0", Vtype::Spin, lazy(num(0), std::nullopt),
       "invalid bounds: cannot set bounds for vtype Spin"},
      {"9x", Vtype::Binary, std::nullopt,
       "variable name '9x' invalid: must start with an alphabetic character."},
      {"x", Vtype::InvertedBinary, std::nullopt,
       "unsupported operation: cannot create an inverted binary variable directly. Use the "
       "'.inv` method or the '~' operator."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(err_text(environment_add_variable_with_fallback(env, c.name, c.vtype, c.bounds)),
              c.error);
  }
  // None of the failed calls consumed an index.
  EXPECT_EQ(env.read()->next_index(), next);
  auto fresh = environment_add_variable_with_fallback(env, "fresh", Vtype::Real, std::nullopt);
  EXPECT_EQ(variable_name(fresh.value()).value(), "fresh");
}

// ---------------------------------------------------------------------------------------------

TEST(Inversion, CreatesLinksAndReturnsThePartner) {
  auto env = EnvHandle::make();
  auto x = add(env, "x");
  add(env, "y", Vtype::Real);
  auto inv = variable_invert(x);
  ASSERT_TRUE(inv.has_value()) << err_text(inv);
  // The partner gets the next free index, 2, after y.
  EXPECT_EQ(inv->idx, VarIdx(2));
  EXPECT_TRUE(inv->env.same_cell(env));
  EXPECT_EQ(variable_name(*inv).value(), "~x");
  EXPECT_EQ(variable_vtype(*inv).value(), Vtype::InvertedBinary);
  EXPECT_EQ(variable_bounds(*inv).value(), (Bounds{num(0), num(1)}));
  // The link is stored on both records, each pointing at the other.
  EXPECT_EQ(env.read()->find(x.idx)->inverted, inv->idx);
  EXPECT_EQ(env.read()->find(inv->idx)->inverted, x.idx);

  // Inverting again returns the existing partner in either direction; the count and the next index
  // stay at 3.
  EXPECT_EQ(variable_invert(x)->idx, inv->idx);  // second time: the same partner
  EXPECT_EQ(variable_invert(*inv)->idx, x.idx);  // and back
  EXPECT_EQ(environment_num_variables(env), 3u);
  EXPECT_EQ(env.read()->next_index(), 3u);
}

TEST(Inversion, Refusals) {
  auto env = EnvHandle::make();
  for (Vtype t : {Vtype::Spin, Vtype::Integer, Vtype::Real}) {
    SCOPED_TRACE(std::string(vtype_text(t)));
    auto v = add(env, "v" + std::string(vtype_text(t)), t);
    // Only binary variables can be inverted; the other plain types get this error.
    EXPECT_EQ(err_text(variable_invert(v)), "unsupported operation: not");
  }
  // "~x" held by a decoded variable that is not x's partner.
  auto x = add(env, "x");
  // A real variable named "~x" blocks the partner's name, so inversion fails, x stays unlinked and
  // no index is consumed.
  ASSERT_TRUE(env.write()
                  ->insert_record(VarIdx(50),
                                  Variable{Bounds{num(0), num(1)}, "~x", std::nullopt, Vtype::Real})
                  .has_value());
  const uint32_t next = env.read()->next_index();
  EXPECT_EQ(err_text(variable_invert(x)), "variable exists: ~x");
  EXPECT_FALSE(env.read()->find(x.idx)->inverted.has_value());
  EXPECT_EQ(env.read()->next_index(), next);

  // A partner-less inverted variable (only decoding can make one).
  ASSERT_TRUE(env.write()
                  ->insert_record(VarIdx(51), Variable{Bounds{num(0), num(1)}, "~z", std::nullopt,
                                                       Vtype::InvertedBinary})
                  .has_value());
  EXPECT_EQ(err_text(variable_invert(VarRef{env, VarIdx(51)})),
            "invalid inversion: InvertedBinary variable ~z has no partner to invert to");

  auto gone = add(env, "gone");
  env.write()->remove_variable(gone.idx);
  // A removed variable cannot be inverted, and the error names its index.
  EXPECT_EQ(err_text(variable_invert(gone)),
            "variable does not exist: " + std::to_string(gone.idx.v));
}

TEST(Inversion, ConcurrentInversionsAgreeOnOnePartner) {
  for (int round = 0; round < 20; ++round) {
    auto env = EnvHandle::make();
    auto x = add(env, "x");
    constexpr int kThreads = 8;
    std::vector<uint32_t> got(kThreads, 0);
    std::vector<std::string> errors(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // Eight threads invert the same x at once; all must get index 1 and only two variables may
      // exist, so exactly one partner is created.
      threads.emplace_back([&, t] {
        auto r = variable_invert(x);
        if (r)
          got[t] = r->idx.v;
        else
          errors[t] = r.error().display();
      });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) {
      EXPECT_EQ(errors[t], "");
      EXPECT_EQ(got[t], 1u);
    }
    EXPECT_EQ(environment_num_variables(env), 2u);
  }
}

// ---------------------------------------------------------------------------------------------

TEST(IndexSpace, ExhaustionRefusesInsteadOfWrapping) {
  auto env = EnvHandle::make();
  // a and b take the last two indices below UINT32_MAX; once the next index reaches UINT32_MAX,
  // adding is refused.
  env.write()->set_next_index(UINT32_MAX - 2);
  auto a = add(env, "a");
  auto b = add(env, "b");
  EXPECT_EQ(a.idx, VarIdx(UINT32_MAX - 2));
  EXPECT_EQ(b.idx, VarIdx(UINT32_MAX - 1));
  const char* exhausted =
      "index out of bounds: every variable index of this environment has been handed out "
      "(indices are never reused)";
  EXPECT_EQ(err_text(add_variable_locked(env, "c", Vtype::Real, std::nullopt)), exhausted);
  EXPECT_EQ(err_text(environment_add_variable_with_fallback(env, "a", Vtype::Binary, std::nullopt)),
            exhausted);
  // Inversion needs a fresh index too, so it is refused and a stays unlinked.
  EXPECT_EQ(err_text(variable_invert(a)), exhausted);
  EXPECT_FALSE(env.read()->find(a.idx)->inverted.has_value());
  // Removing a variable frees no index.
  env.write()->remove_variable(a.idx);
  // Indices are never reused, so removing a frees none and b remains the only variable.
  EXPECT_EQ(err_text(add_variable_locked(env, "c", Vtype::Real, std::nullopt)), exhausted);
  EXPECT_EQ(environment_num_variables(env), 1u);
}

TEST(IndexSpace, DecodedRecordsNeverLetAnIndexBeReused) {
  // Built directly with a given identifier instead of through a handle.
  Environment env(u128{42});
  EXPECT_EQ(env.id(), u128{42});
  Variable rec{Bounds{num(0), num(1)}, "a", std::nullopt, Vtype::Binary};
  ASSERT_TRUE(env.insert_record(VarIdx(7), rec).has_value());
  // insert_record refuses a taken index or a taken name with decoding errors.
  EXPECT_EQ(env.insert_record(VarIdx(7), Variable{rec.bounds, "b", std::nullopt, Vtype::Binary})
                .error()
                .display(),
            "decoding failed: duplicate variable index 7");
  EXPECT_EQ(env.insert_record(VarIdx(8), rec).error().display(),
            "decoding failed: duplicate variable name a");
  // A stored next index at or below an index in use is raised to one past the highest, here 7 + 1
  // = 8, so add hands out 8.
  env.set_next_index(3);  // a stored next index below an index in use is not trusted
  EXPECT_EQ(env.next_index(), 8u);
  EXPECT_EQ(env.add_variable("b", Vtype::Binary, std::nullopt).value(), VarIdx(8));
  // A record at UINT32_MAX leaves no index to hand out, so the next add is refused with
  // IndexOutOfBounds.
  ASSERT_TRUE(env.insert_record(VarIdx(UINT32_MAX),
                                Variable{rec.bounds, "top", std::nullopt, Vtype::Binary})
                  .has_value());
  EXPECT_EQ(env.add_variable("c", Vtype::Binary, std::nullopt).error().kind(),
            ErrorKind::IndexOutOfBounds);
}

}  // namespace
}  // namespace om
