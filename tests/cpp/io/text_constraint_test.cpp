// Constraint and collection texts, derived by hand from their templates over the expression
// text.
#include "io/text_constraint.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace om {
namespace {

// Used as a right side, to check that a NaN constant is written "NaN".
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Each Fixture owns a fresh environment in which x is index 0 and y is index 1, in the order they
// are added.
struct Fixture {
  EnvHandle env = EnvHandle::make();
  Fixture() {
    for (const char* name : {"x", "y"}) {
      EXPECT_TRUE(env.write()->add_variable(name, Vtype::Real, std::nullopt).has_value());
    }
  }
  // coefficient_x · x + coefficient_y · y (zero coefficients leave the term out).
  Expression lhs(double cx, double cy) const {
    Expression e(env);
    linear_add_term(e.linear, VarIdx(0), cx);
    linear_add_term(e.linear, VarIdx(1), cy);
    return e;
  }
  Constraint constraint(double cx, double cy, Comparator cmp, double rhs,
                        const char* name = "c") const {
    // The fields are left side, right side, comparator, name and a final flag, which is left
    // false.
    return Constraint{lhs(cx, cy), rhs, cmp, name, false};
  }
};

// On an error, the expectation fails and an empty string is returned, so the caller's comparison
// also fails without reading an empty result.
std::string text_of(const Constraint& c) {
  auto r = constraint_text(c);
  EXPECT_TRUE(r.has_value());
  return r.has_value() ? *r : std::string();
}

TEST(ConstraintText, Cases) {
  Fixture f;
  struct Case {
    Constraint c;
    const char* text;
  };
  // A negative-zero right side is written "0", and 1e-7 is written in positional form, not as an
  // exponent.
  const Case cases[] = {
      {f.constraint(1, 1, Comparator::Le, 3), "x + y <= 3"},
      {f.constraint(-1, 0, Comparator::Le, -3), "-x <= -3"},
      {f.constraint(0, 0, Comparator::Le, 0), "0 <= 0"},
      {f.constraint(2, -1, Comparator::Eq, 0.5), "2 x - y == 0.5"},
      {f.constraint(1, 0, Comparator::Ge, kNaN), "x >= NaN"},
      {f.constraint(1, 0, Comparator::Ge, -0.0), "x >= 0"},
      {f.constraint(1, 0, Comparator::Eq, 0.0), "x == 0"},
      {f.constraint(1, 0, Comparator::Le, 1e-7), "x <= 0.0000001"},
      {f.constraint(1, 0, Comparator::Le, -std::numeric_limits<double>::infinity()), "x <= -inf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(text_of(c.c), c.text);
  }
  // A constant left on the left side (substitution can leave one) is part of its text.
  Constraint with_constant = f.constraint(1, 0, Comparator::Le, 2);
  with_constant.lhs.offset = -1;
  EXPECT_EQ(text_of(with_constant), "x - 1 <= 2");
}

TEST(CollectionText, Layouts) {
  Fixture f;
  ConstraintCollection cc;
  // An empty collection is "{}" and a single item stays on one line. Two or more items go one per
  // line, indented two spaces, each with a trailing comma.
  EXPECT_EQ(*collection_text(cc), "{}");
  ASSERT_TRUE(cc.insert("c0", f.constraint(1, 0, Comparator::Le, 1, "c0")));
  EXPECT_EQ(*collection_text(cc), "{c0: x <= 1}");
  ASSERT_TRUE(cc.insert("c1", f.constraint(1, -1, Comparator::Eq, 0, "c1")));
  EXPECT_EQ(*collection_text(cc), "{\n  c0: x <= 1,\n  c1: x - y == 0,\n}");
  // Items are labelled by their keys, in insertion order.
  ASSERT_TRUE(cc.insert("a", f.constraint(0, 1, Comparator::Ge, -2, "b")));
  EXPECT_EQ(*collection_text(cc), "{\n  c0: x <= 1,\n  c1: x - y == 0,\n  a: y >= -2,\n}");
}

TEST(ConstraintText, VanishedVariableIsAnError) {
  Fixture f;
  ConstraintCollection cc;
  ASSERT_TRUE(cc.insert("c0", f.constraint(1, 0, Comparator::Le, 1)));
  ASSERT_TRUE(cc.insert("c1", f.constraint(0, 1, Comparator::Le, 1)));
  // Removing y leaves c1 pointing at index 1, which no longer exists.
  ASSERT_TRUE(f.env.write()->remove_variable(VarIdx(1)));
  auto r = collection_text(cc);
  ASSERT_FALSE(r.has_value());
  // One item that cannot be written makes the whole collection text fail, while c0 on its own
  // still formats.
  EXPECT_EQ(r.error().display(), "variable does not exist: 1");
  EXPECT_FALSE(constraint_text(*cc.find("c1")).has_value());
  EXPECT_EQ(text_of(*cc.find("c0")), "x <= 1");
}

TEST(ConstraintText, TableModesAreRefused) {
  Fixture f;
  ConstraintCollection cc;
  const Constraint c = f.constraint(1, 0, Comparator::Le, 1);
  // Row and column modes are refused by throwing InternalFailure rather than returning an error
  // value, both for a single constraint and for an empty collection.
  for (RenderMode mode : {RenderMode::row(PrintOptions{}), RenderMode::column(PrintOptions{})}) {
    try {
      (void)constraint_text(c, mode);
      ADD_FAILURE() << "constraint accepted a table mode";
    } catch (const InternalFailure& e) {
      EXPECT_STREQ(e.what(), "cannot format Constraint for PySol opts");
    }
    try {
      (void)collection_text(cc, mode);
      ADD_FAILURE() << "collection accepted a table mode";
    } catch (const InternalFailure& e) {
      EXPECT_STREQ(e.what(), "cannot format ConstraintCollection for PySol opts");
    }
  }
}

}  // namespace
}  // namespace om
