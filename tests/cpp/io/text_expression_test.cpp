// Expression text: cases derived by hand from the term, list, assembly and clean-up rules;
// numbers as Python's repr-based positional form.
#include "io/text_expression.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "io/text_common.h"

namespace om {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// x = 0, y = 1, z = 2 (real variables, so nothing is reduced).
EnvHandle xyz_env() {
  EnvHandle env = EnvHandle::make();
  for (const char* name : {"x", "y", "z"}) {
    EXPECT_TRUE(env.write()->add_variable(name, Vtype::Real, std::nullopt).has_value());
  }
  return env;
}

// Builds expressions straight into storage, so zero biases and absent parts are under test
// control. Linear terms must be given in ascending index order.
struct Ex {
  // Ex writes the parts of the expression directly, bypassing linear_add_term, so zero and
  // negative-zero biases stay as stored terms.
  Expression e;
  explicit Ex(EnvHandle env) : e(std::move(env)) {}
  Ex& lin(uint32_t i, double b) {
    // The term is appended with no merging or sorting, which is why callers must give indices in
    // ascending order.
    e.linear.biases.mutable_terms().push_back(OneVarTerm{VarIdx(i), b});
    return *this;
  }
  Ex& quad(uint32_t i, uint32_t j, double b) {
    // The quadratic part is created on first use, so an Ex without quad calls has no quadratic
    // part at all rather than an empty one.
    if (!e.quadratic) e.quadratic.emplace();
    quadratic_entry(*e.quadratic, VarIdx(i), VarIdx(j)) = b;
    return *this;
  }
  Ex& ho(std::vector<uint32_t> idx, double b) {
    // The higher-order part is created on first use, like the quadratic part. The indices go to
    // higher_order_entry as given; the "x y x" case expects the output x^2 y for {0, 1, 0}.
    if (!e.higher_order) e.higher_order.emplace();
    std::vector<VarIdx> v;
    for (uint32_t i : idx) v.push_back(VarIdx(i));
    higher_order_entry(*e.higher_order, v) = b;
    return *this;
  }
  Ex& off(double c) {
    e.offset = c;
    return *this;
  }
};

std::string text_of(const Expression& e) {
  auto r = expression_text(e);
  EXPECT_TRUE(r.has_value());
  return r.has_value() ? *r : std::string();
}

TEST(ExpressionText, Cases) {
  EnvHandle env = xyz_env();
  struct Case {
    const char* what;
    Ex ex;
    const char* text;
  };
  // base is never changed, and each case starts from its own copy made with Ex(base).
  const Ex base(env);
  // Groups are written higher order, then quadratic, then linear, then the constant. A coefficient
  // of exactly 1 is left out and -1 becomes a bare sign; zero and negative-zero terms are skipped.
  // When nothing is left, the text is "0".
  std::vector<Case> cases = {
      {"linear and constant", Ex(base).lin(0, 1).lin(1, 2).lin(2, -1).off(5), "x + 2 y - z + 5"},
      {"negative first term", Ex(base).lin(0, -1).off(0.5), "-x + 0.5"},
      {"negative constant", Ex(base).lin(0, 1).off(-2), "x - 2"},
      {"square and pair", Ex(base).quad(0, 0, 2).quad(0, 1, 1).off(-3), "2 x^2 + x y - 3"},
      {"higher order then quadratic", Ex(base).ho({0, 0, 1}, 3).quad(1, 2, -2), "3 x^2 y - 2 y z"},
      {"fractional negative", Ex(base).lin(0, 1).lin(1, -1.5), "x - 1.5 y"},
      {"NaN coefficient", Ex(base).lin(0, 1).lin(1, kNaN), "x + NaN y"},
      {"constant only", Ex(base).off(-4), "-4"},
      {"positive constant only", Ex(base).off(5), "5"},
      {"NaN constant only", Ex(base).off(kNaN), "NaN"},
      {"infinite constant only", Ex(base).off(kInf), "inf"},
      {"negative infinite constant only", Ex(base).off(-kInf), "-inf"},
      {"nothing", Ex(base), "0"},
      {"zero terms only", Ex(base).lin(0, 0.0).quad(0, 1, -0.0).ho({0, 1, 2}, 0.0), "0"},
      {"zero terms and a constant", Ex(base).lin(0, 0.0).off(5), "5"},
      {"negative zero constant", Ex(base).off(-0.0), "0"},
      {"negative zero term skipped", Ex(base).lin(0, -0.0).lin(1, 1), "y"},
      {"negative term of a later group", Ex(base).quad(0, 1, 1).lin(2, -1), "x y - z"},
      {"minus one later in a list", Ex(base).lin(0, 2).lin(1, -1), "2 x - y"},
      {"only exactly one is bare", Ex(base).lin(0, 1.0000000000000002), "1.0000000000000002 x"},
      {"huge coefficient", Ex(base).lin(0, 1e21), "1000000000000000000000 x"},
      {"tiny constant", Ex(base).lin(0, 1).off(1e-7), "x + 0.0000001"},
      {"infinities", Ex(base).lin(0, kInf).off(-kInf), "inf x - inf"},
      {"negative infinite first", Ex(base).lin(0, -kInf), "-inf x"},
      {"cube", Ex(base).ho({0, 0, 0}, 1), "x^3"},
      {"negative cube", Ex(base).ho({0, 0, 0}, -1), "-x^3"},
      {"x y x stored ascending", Ex(base).ho({0, 1, 0}, 1), "x^2 y"},
      {"all groups", Ex(base).ho({0, 1, 2}, 1).quad(0, 0, -1).lin(1, -2.5).off(1),
       "x y z - x^2 - 2.5 y + 1"},
      {"higher order and linear", Ex(base).ho({0, 1, 2}, 2).lin(0, 1), "2 x y z + x"},
      {"quadratic rows and partners", Ex(base).quad(0, 1, 1).quad(0, 2, -1).quad(1, 2, 3),
       "x y - x z + 3 y z"},
      {"higher-order in map order", Ex(base).ho({1, 1, 2}, 1).ho({0, 1, 2}, -4), "y^2 z - 4 x y z"},
      {"quadratic empty row", Ex(base).quad(0, 1, 0.0).lin(2, 1), "z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(text_of(c.ex.e), c.text);
  }
}

TEST(ExpressionText, LinearTermsFollowIndexNotName) {
  EnvHandle env = EnvHandle::make();
  ASSERT_TRUE(env.write()->add_variable("b", Vtype::Real, std::nullopt).has_value());
  ASSERT_TRUE(env.write()->add_variable("a", Vtype::Real, std::nullopt).has_value());
  Expression e(env);
  // Index 1 is added before index 0, yet b, at index 0, is written first.
  linear_add_term(e.linear, VarIdx(1), 1.0);
  linear_add_term(e.linear, VarIdx(0), -3.0);
  EXPECT_EQ(text_of(e), "-3 b + a");
}

TEST(ExpressionText, NamesAreWrittenUnchanged) {
  EnvHandle env = EnvHandle::make();
  // Parentheses, commas and underscores in names are copied verbatim.
  ASSERT_TRUE(env.write()->add_variable("w(1,2)", Vtype::Real, std::nullopt).has_value());
  ASSERT_TRUE(env.write()->add_variable("v_3", Vtype::Real, std::nullopt).has_value());
  Ex ex(env);
  ex.quad(0, 1, -2).lin(1, 1);
  EXPECT_EQ(text_of(ex.e), "-2 w(1,2) v_3 + v_3");
}

TEST(ExpressionText, VanishedVariableIsAnError) {
  EnvHandle env = xyz_env();
  Ex ex(env);
  ex.lin(0, 1).lin(2, 1);
  // Removing z makes the lookup of index 2 fail with VariableNotExisting.
  ASSERT_TRUE(env.write()->remove_variable(VarIdx(2)));
  auto r = expression_text(ex.e);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), ErrorKind::VariableNotExisting);
  EXPECT_EQ(r.error().display(), "variable does not exist: 2");

  // A zero term of the vanished variable is skipped, so nothing is looked up.
  Ex zero(env);
  zero.lin(0, 1).lin(2, 0.0);
  EXPECT_EQ(text_of(zero.e), "x");

  std::string out = "kept";
  // On an error, the target string keeps its earlier contents and gets no partial text.
  EXPECT_FALSE(append_expression_text(out, ex.e).has_value());
  EXPECT_EQ(out, "kept");
}

TEST(ExpressionText, CleanUpRules) {
  struct Case {
    const char* raw;
    const char* clean;
  };
  // "+ -" collapses to "- ", but "-+" only gains spaces. Runs of white space, including Unicode
  // spaces, become one space.
  constexpr Case kCases[] = {
      {"x +2 y -z +5", "x + 2 y - z + 5"},
      {"3 x^2 y + -2 y z", "3 x^2 y - 2 y z"},
      {"a\t\n b", "a b"},
      {"a\xC2\xA0\xE3\x80\x80"
       "b",
       "a b"},  // U+00A0, U+3000
      {"a\xE2\x80\x8A\xE2\x80\xA9"
       "b",
       "a b"},  // U+200A, U+2029
      {"a\xE2\x80\x8B"
       "b",
       "a\xE2\x80\x8B"
       "b"},  // U+200B is not white space
      {"x -+y", "x - + y"},
      {"", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(clean_expression_text(c.raw), c.clean);
  }
}

TEST(NumberText, PositionalShortest) {
  struct Case {
    double value;
    const char* text;
  };
  // number_text keeps the sign of -0.0, which the expression and constraint texts drop. It never
  // uses an exponent, so 1e21 is written in full.
  const Case kCases[] = {
      {1.0, "1"},
      {2.5, "2.5"},
      {-3.0, "-3"},
      {0.1, "0.1"},
      {1e21, "1000000000000000000000"},
      {1e-7, "0.0000001"},
      {kNaN, "NaN"},
      {kInf, "inf"},
      {-kInf, "-inf"},
      {-0.0, "-0"},
      {0.0, "0"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(number_text(c.value), c.text);
  }
}

}  // namespace
}  // namespace om
