// Constraint names, construction, the provisional-name counter and the collection.
#include "core/constraint.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <set>
#include <thread>
#include <vector>

#include "core/solution.h"
#include "expression_test_util.h"

namespace om {
namespace {

using testing::add_var;
using testing::ok;
using testing::var;

struct NameCase {
  const char* name;
  const char* error;  // nullptr: valid
};

// Each case pairs a name with its expected error text, where an empty text means the name is
// valid. The table shows the checks run in order: the empty check, then the inf/nan prefix, then
// the first-letter rule. The prefix check ignores case, so "Inf" is refused although it starts
// with a letter, while "in" and "na" are too short to match. The letter-rule message quotes only
// the first character ("1abc" shows "1"), but the inf/nan message quotes the whole name.
TEST(ConstraintNames, RulesInOrder) {
  const std::string inf_nan =
      "constraint name invalid: constraint names cannot start with one of 'inf, nan', is ";
  const std::string alpha =
      "constraint name invalid: constraint names must start with an alphabetical character, is ";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"in", ""},
      {"na", ""},
      {"x", ""},
      {"x 1-+.", ""},
      {"\xc3\xa9t\xc3\xa9", ""},         // é
      {"\xe6\x97\xa5\xe6\x9c\xac", ""},  // CJK letters
      {"Inf", inf_nan + "Inf"},
      {"infeasible", inf_nan + "infeasible"},
      {"NAN_1", inf_nan + "NAN_1"},
      {"nano", inf_nan + "nano"},
      {"1abc", alpha + "1"},
      {"_x", alpha + "_"},
      {" x", alpha + " "},
      {"\xe2\x82\xac"
       "x",
       alpha + "\xe2\x82\xac"},  // a currency sign is no letter
      {"\xff"
       "x",
       alpha + "\xef\xbf\xbd"},  // a malformed byte shows as U+FFFD
      {"", "constraint name invalid: constraint names cannot be empty strings"},
  };
  for (const auto& [name, error] : cases) {
    SCOPED_TRACE(name);
    Status s = validate_constraint_name(std::string_view(name));
    if (error.empty()) {
      EXPECT_TRUE(s.has_value()) << s.error().display();
    } else {
      ASSERT_FALSE(s.has_value());
      EXPECT_EQ(s.error().kind(), ErrorKind::ConstraintNameInvalid);
      EXPECT_EQ(s.error().display(), error);
    }
  }
  // An absent name passes validation; only a given string is checked.
  EXPECT_TRUE(validate_constraint_name(std::nullopt).has_value());
}

// Of the ASCII characters, exactly the letters start a name.
TEST(ConstraintNames, AsciiFirstCharacters) {
  // The loop starts at 1, so NUL is not tried. The trailing "x" makes the first character the only
  // one that varies.
  for (int c = 1; c < 0x80; ++c) {
    const std::string name = std::string(1, static_cast<char>(c)) + "x";
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    EXPECT_EQ(validate_constraint_name(std::string_view(name)).has_value(), letter) << c;
  }
}

TEST(ConstraintNew, MovesTheConstantAndNames) {
  auto env = EnvHandle::make();
  VarRef x = add_var(env, "x", Vtype::Integer);
  Expression lhs = var(x);
  lhs.offset = 2.0;
  // The constant moves across the comparator: offset 2 with Le 5 gives rhs 5 - 2 = 3, and the left
  // offset becomes 0.
  Constraint c = ok(constraint_new(std::move(lhs), Comparator::Le, 5.0, "cap"));
  EXPECT_EQ(c.lhs.offset, 0.0);
  EXPECT_EQ(c.rhs, 3.0);
  EXPECT_EQ(c.name, "cap");
  EXPECT_FALSE(c.auto_name);
  ASSERT_EQ(c.lhs.linear.biases.size(), 1u);

  // An infinite constant moves to the right and leaves a clean 0.0 (not NaN) on the left.
  for (double inf : {testing::kInf, -testing::kInf}) {
    Expression l = var(x);
    l.offset = inf;
    // Subtracting an infinite offset from itself would give NaN, so the left side must end at
    // exactly 0.0. For +inf the rhs becomes 5 - inf = -inf; for -inf it becomes +inf.
    Constraint ci = ok(constraint_new(std::move(l), Comparator::Ge, 5.0, std::nullopt));
    EXPECT_TRUE(testing::same_bits(ci.lhs.offset, 0.0));
    EXPECT_EQ(ci.rhs, 5.0 - inf);
  }

  // An invalid explicit name makes construction fail with the name error kind instead of returning
  // a constraint.
  Result<Constraint> bad = constraint_new(var(x), Comparator::Eq, 0.0, "1x");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind(), ErrorKind::ConstraintNameInvalid);
}

// Unnamed constraints get "c" followed by a number from a counter shared by the whole process.
TEST(ConstraintNew, ProvisionalNamesCountUpProcessWide) {
  auto env = EnvHandle::make();
  Constraint a = ok(constraint_new(Expression(env), Comparator::Eq, 0.0, std::nullopt));
  ok(constraint_new(Expression(env), Comparator::Eq, 0.0, "named"));  // leaves the counter
  Constraint b = ok(constraint_new(Expression(env), Comparator::Eq, 0.0, std::nullopt));
  ASSERT_EQ(a.name.substr(0, 1), "c");
  EXPECT_TRUE(a.auto_name && b.auto_name);
  // Only the numeric parts are compared, so the test holds whatever numbers earlier tests drew.
  EXPECT_EQ(std::stoull(b.name.substr(1)), std::stoull(a.name.substr(1)) + 1);

  // Concurrent callers always get distinct numbers.
  std::vector<std::vector<uint64_t>> got(4);
  std::vector<std::thread> threads;
  for (auto& g : got) {
    // Each thread appends only to its own vector, so the threads share no container and nothing is
    // read before join.
    threads.emplace_back([&g] {
      for (int i = 0; i < 2000; ++i) g.push_back(next_provisional_constraint_number());
    });
  }
  for (auto& t : threads) t.join();
  std::set<uint64_t> all;
  for (const auto& g : got) all.insert(g.begin(), g.end());
  // 4 threads × 2000 draws give 8000 numbers, and all must be distinct for the set to reach that
  // size.
  EXPECT_EQ(all.size(), 8000u);
}

// Both helpers build constraints with an empty expression and Le 1.0 on the fixture's environment.
// auto_named passes no name, so its constraint carries a provisional one.
class CollectionTest : public ::testing::Test {
 protected:
  EnvHandle env = EnvHandle::make();
  Constraint auto_named() {
    return ok(constraint_new(Expression(env), Comparator::Le, 1.0, std::nullopt));
  }
  Constraint named(std::string n) {
    return ok(constraint_new(Expression(env), Comparator::Le, 1.0, n));
  }
  // Returns the keys in the collection's iteration order, which the tests treat as insertion
  // order.
  static std::vector<std::string> keys(const ConstraintCollection& cc) {
    std::vector<std::string> out;
    for (const auto& e : cc) out.push_back(e.key);
    return out;
  }
};

// The final key is the explicit argument when one is given, else the constraint's own name, unless
// that name is automatic. An automatic name is "c" plus the collection size at the time: two
// entries already present give "c2".
TEST_F(CollectionTest, FinalNames) {
  ConstraintCollection cc;
  EXPECT_EQ(ok(constraints_add(cc, named("a"), std::nullopt)), "a");
  EXPECT_EQ(ok(constraints_add(cc, named("b"), "given")), "given");
  // An automatic name counts the collection, whatever the provisional name was.
  EXPECT_EQ(ok(constraints_add(cc, auto_named(), std::nullopt)), "c2");
  EXPECT_EQ(ok(constraints_add(cc, auto_named(), "explicit")), "explicit");
  EXPECT_EQ(keys(cc), (std::vector<std::string>{"a", "given", "c2", "explicit"}));
  for (const auto& e : cc) {
    EXPECT_EQ(e.constraint.name, e.key);
    EXPECT_FALSE(e.constraint.auto_name);
  }
}

// The duplicate check runs before the name rule: "1bad" is invalid, yet the error reported is the
// duplicate.
TEST_F(CollectionTest, DuplicateBeforeNameRuleAndNothingChanges) {
  ConstraintCollection cc;
  ASSERT_TRUE(cc.insert("1bad", named("z")));  // decoders store under their own names
  Result<std::string> dup = constraints_add(cc, named("q"), "1bad");
  ASSERT_FALSE(dup.has_value());
  EXPECT_EQ(dup.error().display(), "duplicate constraint name: 1bad");
  Result<std::string> bad = constraints_add(cc, named("q"), "2bad");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind(), ErrorKind::ConstraintNameInvalid);
  // Neither failure changed the collection.
  EXPECT_EQ(cc.size(), 1u);
  // A valid name already present: refused, and the stored constraint and order are kept.
  ok(constraints_add(cc, named("a"), "good"));
  Result<std::string> again = constraints_add(cc, named("b"), "good");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().display(), "duplicate constraint name: good");
  EXPECT_EQ(keys(cc), (std::vector<std::string>{"1bad", "good"}));
  EXPECT_EQ(cc.find("good")->name, "good");
  EXPECT_EQ(cc.position("good"), 1u);
}

// Three automatic additions get c0, c1 and c2 from sizes 0, 1 and 2. After c0 is removed the size
// is 2 again, so the next automatic name is c2, which is taken.
TEST_F(CollectionTest, AutomaticNameCanCollideAfterRemoval) {
  ConstraintCollection cc;
  for (int i = 0; i < 3; ++i) ok(constraints_add(cc, auto_named(), std::nullopt));
  ok(constraints_remove(cc, "c0"));
  EXPECT_EQ(keys(cc), (std::vector<std::string>{"c1", "c2"}));
  Result<std::string> r = constraints_add(cc, auto_named(), std::nullopt);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "duplicate constraint name: c2");
}

TEST_F(CollectionTest, RemovalKeepsOrderAndLookups) {
  ConstraintCollection cc;
  for (const char* n : {"a", "b", "c", "d"}) ok(constraints_add(cc, named(n), std::nullopt));
  ok(constraints_remove(cc, "b"));
  EXPECT_EQ(keys(cc), (std::vector<std::string>{"a", "c", "d"}));
  // Removing "b" shifts the later entries down, so "d" moves from position 3 to 2.
  EXPECT_EQ(cc.position("d"), 2u);
  EXPECT_EQ(cc.find("c")->name, "c");
  EXPECT_EQ(cc.find("b"), nullptr);
  Status missing = constraints_remove(cc, "b");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().display(), "no constraint for key: b");
}

TEST_F(CollectionTest, BulkAdditionWithPrefix) {
  ConstraintCollection src;
  ok(constraints_add(src, named("a"), std::nullopt));
  ok(constraints_add(src, named("b"), std::nullopt));
  ConstraintCollection cc;
  // The prefix is prepended to each source key: "p" + "a" gives "pa".
  EXPECT_EQ(ok(constraints_add_many(cc, src, "p")), (std::vector<std::string>{"pa", "pb"}));
  EXPECT_EQ(ok(constraints_add_many(cc, src, std::nullopt)), (std::vector<std::string>{"a", "b"}));

  // Stops at the first failure; earlier entries stay.
  ConstraintCollection target;
  ok(constraints_add(target, named("pb"), std::nullopt));
  // "pa" is added, then "pb" collides. "pa" stays, after the existing "pb", and no rollback
  // occurs.
  Result<std::vector<std::string>> r = constraints_add_many(target, src, "p");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "duplicate constraint name: pb");
  EXPECT_EQ(keys(target), (std::vector<std::string>{"pb", "pa"}));
}

// If each bulk addition cost time in proportion to the target's size, 20000 of them would grow
// quadratically and break the bound of ten times the single-addition time plus 50 ms.
TEST_F(CollectionTest, BulkAdditionsOfSmallBatchesStayLinear) {
  // Many one-entry bulk additions cost about as much as as many single additions.
  constexpr int kN = 20000;
  auto timed = [&](bool bulk) {
    ConstraintCollection cc;
    const auto began = std::chrono::steady_clock::now();
    for (int i = 0; i < kN; ++i) {
      std::string name = "k" + std::to_string(i);
      if (bulk) {
        ConstraintCollection one;
        one.insert(name, named(name));
        ok(constraints_add_many(cc, std::move(one), std::nullopt));
      } else {
        ok(constraints_add(cc, named(name), std::nullopt));
      }
    }
    EXPECT_EQ(cc.size(), static_cast<size_t>(kN));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  };
  const double single = timed(false);
  EXPECT_LT(timed(true), 10 * single + 0.05);
}

}  // namespace
}  // namespace om

namespace om {
namespace {

// Debug forms: the constraint record around the expression form, and the collection as a map.
TEST(ConstraintDebug, RecordAndMapForms) {
  // The environment id 42 appears as envidx 42 in the expression's debug form.
  EnvHandle env = EnvHandle::make(Environment(u128{42}));
  VarRef x = add_var(env, "x", Vtype::Binary);
  Expression lhs = var(x);
  lhs.offset = 1.0;
  // Offset 1 moves to the rhs: 2 - 1 gives "rhs: 1.0". The quote inside the name is escaped as \"
  // in the debug text.
  Constraint c = ok(constraint_new(std::move(lhs), Comparator::Le, 2.0, std::string("cap\"1")));
  const std::string expr =
      "Expression { envidx: 42, offset: 0.0, linear: Linear { biases: Neighborhood([OneVarTerm { "
      "idx: 0, bias: 1.0 }]) }, quadratic: None, higher_order: None, num_vars: 1 }";
  const std::string form = "Constraint { lhs: " + expr +
                           ", rhs: 1.0, comparator: Le, name: \"cap\\\"1\", auto_name: false }";
  EXPECT_EQ(constraint_debug(c), form);
  ConstraintCollection cc;
  EXPECT_EQ(collection_debug(cc), "{}");
  ASSERT_TRUE(cc.insert("a", Constraint(c)));
  ASSERT_TRUE(cc.insert("b", Constraint(c)));
  // The map form lists entries in insertion order, each key quoted and followed by ": " and the
  // record form, with entries joined by ", ".
  EXPECT_EQ(collection_debug(cc), "{\"a\": " + form + ", \"b\": " + form + "}");
  // Each value source maps to a fixed text label.
  EXPECT_EQ(value_source_text(ValueSource::Raw), "raw_energies");
  EXPECT_EQ(value_source_text(ValueSource::Obj), "obj_values");
}

}  // namespace
}  // namespace om
