// Equality, sums, scaling, products by variable type, powers and separation.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/expression.h"
#include "core/float_text.h"
#include "expression_test_util.h"

namespace om {
namespace {

using namespace om::testing;

// The debug text shows part presence, term order and num_vars, so equal texts mean equal stored
// form up to float printing.
std::string dbg(const Expression& e) { return expression_debug(e); }

// ---------------------------------------------------------------------------------------------
// Equality

TEST(Equality, KernelTests) {
  Vars v;
  EnvHandle other_env = EnvHandle::make();
  VarRef ox = add_var(other_env, "x", Vtype::Binary);
  VarRef oy = add_var(other_env, "y", Vtype::Binary);
  Expression x = var(v.x);
  Expression x1 = sum(var(v.x), constant(v.env, 1.0));
  Expression x2 = sum(var(v.x), constant(v.env, 2.0));
  Expression xy = sum(var(v.x), var(v.y));
  Expression x_minus_x = ok(variable_sub_variable(v.x, v.x));
  Expression empty(v.env);
  Expression empty_quad = scaled(mul(var(v.x), var(v.y)), 0.0);
  Expression nan_x = scaled(var(v.x), kNaN);
  Expression other_x = var(ox);
  Expression other_xy = sum(var(ox), var(oy));
  struct Case {
    const char* name;
    const Expression& a;
    const Expression& b;
    bool is_equal;
    bool contents_ab;
    bool contents_ba;
  };
  // is_equal ignores offsets and treats NaN as unequal. It does not match a cancelled term or an
  // empty part against nothing, and it requires the same environment. equal_contents(a, b) asks
  // whether what a records is found in b. A zero offset or a 0.0 term is no record there, and
  // terms from another environment are matched by name.
  const Case cases[] = {
      {"offsets ignored by the strict test", x1, x2, true, false, false},
      {"zero offset yields no record", x, x2, true, true, false},
      {"extra term only in b", x, xy, false, true, false},
      {"cancelled term against empty", x_minus_x, empty, false, true, true},
      {"present empty quadratic vs absent", empty_quad, empty, false, true, true},
      {"NaN never equal", nan_x, nan_x, false, false, false},
      {"other environment, same names", x, other_x, false, true, true},
      {"other environment, missing name", other_xy, x, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(expression_is_equal(c.a, c.b), c.is_equal);
    EXPECT_EQ(expression_equal_contents(c.a, c.b), c.contents_ab);
    EXPECT_EQ(expression_equal_contents(c.b, c.a), c.contents_ba);
    // The two-way form must equal both one-way results taken together.
    EXPECT_EQ(expression_equal_contents_both(c.a, c.b), c.contents_ab && c.contents_ba);
  }
  // The offset-aware test separates x + 1 from x + 2 but accepts an expression against itself.
  EXPECT_FALSE(expression_is_equal_with_offset(x1, x2));
  EXPECT_TRUE(expression_is_equal_with_offset(x1, x1));
}

TEST(Equality, ZeroEntriesAndQuadraticBothWays) {
  Vars v;
  Expression a = sum(mul(var(v.i), var(v.j)), mul(var(v.r), var(v.q)));
  Expression b = a;
  // b is a copy of a with the bias of its first stored pair set to 0.0. c lacks that pair
  // altogether.
  b.quadratic->mutable_adj()[0].neighborhood.mutable_terms()[0].bias = 0.0;  // (i, j) at 0.0 in b
  Expression c = mul(var(v.r), var(v.q));                                    // (i, j) missing in c
  // Same stored pairs apart from a 0.0 one; the variable counts differ (4 vs 2).
  EXPECT_FALSE(expression_is_equal(b, c));
  // d reaches the same stored pairs as b by other steps, then has the same 0.0 written into its
  // first row's first term. It compares equal to b.
  Expression d = sum(mul(var(v.r), var(v.q)), scaled(var(v.i), 0.0));
  d = sum(d, scaled(mul(var(v.i), var(v.j)), 1.0));
  d.quadratic->mutable_adj()[0].neighborhood.mutable_terms()[0].bias = 0.0;
  EXPECT_TRUE(expression_is_equal(b, d));

  HigherOrder p;
  HigherOrder q;
  // Keys are index lists joined by dashes. An entry at 0.0 counts as absent in either direction,
  // but 0.5 makes the two differ.
  higher_order_entry_by_key(p, "1-2-3") = 1.0;
  higher_order_entry_by_key(q, "1-2-3") = 1.0;
  higher_order_entry_by_key(q, "1-2-4") = 0.0;
  EXPECT_TRUE(higher_order_equal(p, q));
  EXPECT_TRUE(higher_order_equal(q, p));
  higher_order_entry_by_key(q, "1-2-4") = 0.5;
  EXPECT_FALSE(higher_order_equal(p, q));
}

// ---------------------------------------------------------------------------------------------
// Sums and scaling

TEST(Sums, AddAssignPartRules) {
  Vars v;
  Expression with_q = mul(var(v.i), var(v.j));
  // with_q holds (i, j) at 1.0, an (r, q) pair at 0.0 and a row for index 50 with no partners.
  quadratic_entry(*with_q.quadratic, v.r.idx, v.q.idx);                   // a 0.0 pair
  with_q.quadratic->mutable_adj().push_back(TwoVarTerm{VarIdx(50), {}});  // a row without partners
  // Into an expression without a quadratic part: the whole part, zeros and empty rows included.
  Expression a = var(v.x);
  // When a has no quadratic part, it takes the whole part as it is: three rows, and both pairs
  // including the 0.0 one.
  ok(expression_add_assign(a, with_q));
  EXPECT_EQ(a.quadratic->adj().size(), 3u);
  EXPECT_EQ(quadratic_pairs(a).size(), 2u);
  // Into one that has a part: zero biases are skipped.
  Expression b = mul(var(v.x), var(v.y));
  // Into an existing part, only nonzero pairs are added. The result is (x, y) and (i, j), the
  // empty row leaves no trace, and (r, q) is dropped.
  ok(expression_add_assign(b, with_q));
  EXPECT_EQ(quadratic_pairs(b), (std::vector<Pair>{{0, 1, 1.0}, {4, 5, 1.0}}));
  // Higher-order: zero biases under new keys leave entries.
  Expression h1 = mul(mul(var(v.i), var(v.j)), var(v.r));
  Expression h2 = scaled(mul(mul(var(v.i), var(v.j)), var(v.q)), 0.0);
  h2.higher_order->entry("4-5-7") = 0.0;
  // Under a higher-order part the rule differs: h2's 0.0 entry under a key new to h1 is kept, so
  // h1 ends with two entries.
  ok(expression_add_assign(h1, h2));
  EXPECT_EQ(h1.higher_order->size(), 2u);
  // Self-sum doubles.
  Expression s = sum(var(v.x), constant(v.env, 1.5));
  // Adding an expression to itself must read the operand before writing. x goes to 2.0 and 1.5 to
  // 3.0.
  ok(expression_add_assign(s, s));
  EXPECT_EQ(linear_terms(s), (std::vector<std::pair<uint32_t, double>>{{0, 2.0}}));
  EXPECT_EQ(s.offset, 3.0);
}

// Whatever strategy a sum picks (append, in-place adds, merge), it equals adding term by term.
TEST(Sums, BulkAddsMatchTermByTerm) {
  EnvHandle env = EnvHandle::make();
  // Builds terms at indices first + k·step. With zeros set, every third k gets a signed zero: -0.0
  // for odd k, 0.0 for even. Other terms get -(k + 1) for odd k and k + 0.5 for even. For example,
  // k = 1 gives -2.0, k = 2 gives 2.5, and k = 3 with zeros gives -0.0.
  auto linear = [&](uint32_t first, uint32_t step, uint32_t count, bool zeros) {
    Expression e(env);
    for (uint32_t k = 0; k < count; ++k) {
      double bias = zeros && k % 3 == 0 ? (k % 2 ? -0.0 : 0.0) : (k % 2 ? -(k + 1.0) : k + 0.5);
      e.linear.biases.mutable_terms().push_back({VarIdx(first + k * step), bias});
    }
    return e;
  };
  struct Case {
    const char* name;
    Expression a;
    Expression b;
  };
  // The shapes steer the sum's strategy. Evens meet multiples of three. b's indices 60 to 69 all
  // lie past a's 0 to 49. b's indices 10, 17, … 45 are all already stored. b's 6 or 30 odd indices
  // are all absent from a's evens. Finally, a starts with no terms.
  const Case cases[] = {
      {"interleaved", linear(0, 2, 20, false), linear(0, 3, 14, true)},
      {"appended", linear(0, 1, 50, false), linear(60, 1, 10, true)},
      {"all stored", linear(0, 1, 400, false), linear(10, 7, 6, true)},
      {"few fresh", linear(0, 2, 400, false), linear(1, 40, 6, false)},
      {"many fresh", linear(0, 2, 400, false), linear(1, 10, 30, true)},
      {"into empty", Expression(env), linear(5, 1, 10, true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Expression slow = c.a;
    // The reference adds b's terms one at a time, in b's order.
    for (const auto& t : c.b.linear.biases.terms()) linear_add_term(slow.linear, t.idx, t.bias);
    // Bit patterns, so that a 0.0 where −0.0 belongs is caught (no variables: no dbg()).
    auto bits = [](const Expression& e) {
      std::string out;
      for (const auto& t : e.linear.biases.terms()) {
        out += std::to_string(t.idx.v) + ":";
        append_float_debug(out, t.bias);
        out += ",";
      }
      return out;
    };
    Expression fast = c.a;
    ok(expression_add_assign(fast, c.b));
    EXPECT_EQ(bits(fast), bits(slow));
    Expression owned = c.a;
    // The owned form receives a moved copy and must match the copying form.
    ok(expression_add_assign_owned(owned, Expression(c.b)));
    EXPECT_EQ(bits(owned), bits(slow));
  }
}

TEST(Sums, EnvironmentAndExistenceChecks) {
  Vars v;
  EnvHandle clone = environment_deep_clone(v.env);
  // cx has x's index but the cloned environment, so it refers to a different environment.
  VarRef cx{clone, v.x.idx};
  Expression e = sum(var(v.x), constant(v.env, 2.0));
  const std::string before = dbg(e);
  // Each mixed-environment call fails with DifferentEnvironments and leaves e exactly as it was.
  auto s1 = expression_add_assign(e, var(cx));
  ASSERT_FALSE(s1);
  EXPECT_EQ(s1.error().kind(), ErrorKind::DifferentEnvironments);
  EXPECT_EQ(dbg(e), before);
  EXPECT_FALSE(expression_add_variable_in_place(e, cx, 1.0));
  EXPECT_FALSE(expression_mul_variable(e, cx));
  EXPECT_FALSE(expression_mul_assign(e, var(cx)));
  EXPECT_EQ(dbg(e), before);

  ASSERT_TRUE(v.env.write()->remove_variable(v.y.idx));
  // With y removed, the failure message is y's index in decimal.
  auto r = expression_add_variable(e, v.y);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::VariableNotExisting);
  EXPECT_EQ(r.error().message(), std::to_string(v.y.idx.v));
  // Environment first, then existence; for two variables a before b.
  VarRef gone_other{clone, VarIdx(999)};
  EXPECT_EQ(expression_add_variable(e, gone_other).error().kind(),
            ErrorKind::DifferentEnvironments);
  // With both y and index 999 missing, the failure names y, the left operand.
  EXPECT_EQ(variable_sub_variable(v.y, VarRef{v.env, VarIdx(999)}).error().message(),
            std::to_string(v.y.idx.v));
  EXPECT_EQ(variable_mul_variable(v.x, v.y).error().kind(), ErrorKind::VariableNotExisting);
  EXPECT_FALSE(expression_add_variable_in_place(e, v.y, 1.0));
  EXPECT_EQ(dbg(e), before);
}

TEST(Sums, VariableTermsAndDifferences) {
  Vars v;
  // x - x keeps x as a 0.0 term rather than removing it.
  Expression x_minus_x = ok(variable_sub_variable(v.x, v.x));
  EXPECT_EQ(linear_terms(x_minus_x), (std::vector<std::pair<uint32_t, double>>{{0, 0.0}}));
  Expression e = sum(scaled(var(v.x), 3.0), mul(var(v.i), var(v.j)));
  e.offset = 5.0;
  // e - e zeroes every stored term but keeps it: x at 0.0 and (i, j) at 0.0, with offset 5 - 5 =
  // 0.
  Expression d = ok(expression_sub(e, e));
  EXPECT_EQ(linear_terms(d), (std::vector<std::pair<uint32_t, double>>{{0, 0.0}}));
  EXPECT_EQ(quadratic_pairs(d), (std::vector<Pair>{{4, 5, 0.0}}));
  EXPECT_EQ(d.offset, 0.0);
  // y - (3x + ij + 5) gives linear terms in index order, x at -3 and y at 1, with offset -5.
  Expression vs = ok(variable_sub_expression(v.y, e));
  EXPECT_EQ(linear_terms(vs), (std::vector<std::pair<uint32_t, double>>{{0, -3.0}, {1, 1.0}}));
  EXPECT_EQ(vs.offset, -5.0);
  Expression ax = ok(expression_add_variable(e, v.x));
  Expression sx = ok(expression_sub_variable(e, v.x));
  // e's x coefficient is 3. Adding x gives 4, and subtracting x gives 2.
  EXPECT_EQ(linear_get(ax.linear, v.x.idx), 4.0);
  EXPECT_EQ(linear_get(sx.linear, v.x.idx), 2.0);
  Expression in_place = e;
  for (int k = 0; k < 3; ++k) ok(expression_add_variable_in_place(in_place, v.r, 1.0));
  EXPECT_EQ(linear_get(in_place.linear, v.r.idx), 3.0);
  // Negating a variable leaves the offset at +0.0, not -0.0.
  Expression n = ok(variable_neg(v.x));
  EXPECT_EQ(linear_terms(n), (std::vector<std::pair<uint32_t, double>>{{0, -1.0}}));
  EXPECT_FALSE(std::signbit(n.offset));
}

TEST(Scaling, Rules) {
  Vars v;
  Expression ij = mul(var(v.i), var(v.j));
  // e is x + i·j + i·j·r with offset 2. Each row states the number of linear terms, pairs and
  // higher-order entries left after scaling by c, and the offset that results.
  Expression e = sum(sum(var(v.x), ij), mul(ij, var(v.r)));
  e.offset = 2.0;
  struct Case {
    const char* name;
    double c;
    size_t linear;
    size_t pairs;
    size_t ho;
    double offset;
  };
  const Case cases[] = {
      {"zero", 0.0, 0, 0, 0, 0.0},
      {"negative zero", -0.0, 0, 0, 0, -0.0},
      {"NaN keeps every term", kNaN, 1, 1, 1, kNaN},
      {"two", 2.0, 1, 1, 1, 4.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int form = 0; form < 3; ++form) {
      // All three scaling forms must give the same result for each factor.
      Expression r = form == 0   ? expression_scaled(e, c.c)
                     : form == 1 ? expression_scale_owned(e, c.c)
                                 : [&] {
                                     Expression t = e;
                                     expression_scale_in_place(t, c.c);
                                     return t;
                                   }();
      EXPECT_EQ(r.linear.biases.size(), c.linear);
      // Scaling by zero empties the quadratic and higher-order parts but keeps them present.
      ASSERT_TRUE(r.quadratic.has_value());  // parts keep their presence
      ASSERT_TRUE(r.higher_order.has_value());
      EXPECT_EQ(quadratic_pairs(r).size(), c.pairs);
      EXPECT_EQ(r.higher_order->size(), c.ho);
      // NaN has no fixed bit pattern to compare against, so two NaNs count as a match. Other
      // offsets must match bit for bit, which tells -0.0 from 0.0.
      EXPECT_TRUE(same_bits(r.offset, c.offset) || (std::isnan(r.offset) && std::isnan(c.offset)));
    }
  }
  // Scaling x by infinity multiplies the zero offset too, and 0 × inf is NaN.
  Expression inf_x = ok(variable_scaled(v.x, kInf));
  EXPECT_EQ(linear_terms(inf_x), (std::vector<std::pair<uint32_t, double>>{{0, kInf}}));
  EXPECT_TRUE(std::isnan(inf_x.offset));
  // A zero factor leaves no term and no quadratic part.
  Expression zero_x = ok(variable_scaled(v.x, 0.0));
  EXPECT_TRUE(zero_x.linear.biases.empty());
  EXPECT_FALSE(zero_x.quadratic.has_value());
  // Scaling never creates parts that were absent.
  Expression absent = expression_scaled(var(v.x), 0.0);
  EXPECT_FALSE(absent.quadratic.has_value());
  EXPECT_FALSE(absent.higher_order.has_value());
}

TEST(Negation, FlipsEverySign) {
  Vars v;
  // e holds x at 0.0 from x - x, plus i·j·r. Negation turns the 0.0 bias and the offset into -0.0,
  // the cubic bias into -1, and leaves the quadratic part absent.
  Expression e = sum(ok(variable_sub_variable(v.x, v.x)), mul(mul(var(v.i), var(v.j)), var(v.r)));
  Expression n = expression_neg(e);
  EXPECT_TRUE(std::signbit(n.linear.biases.terms()[0].bias));  // 0.0 became −0.0
  EXPECT_TRUE(std::signbit(n.offset));
  EXPECT_EQ(n.higher_order->entries()[0].bias, -1.0);
  EXPECT_FALSE(n.quadratic.has_value());
}

// ---------------------------------------------------------------------------------------------
// Products

TEST(Products, SquareByType) {
  Vars v;
  struct Case {
    const char* name;
    VarRef x;
    std::string want;  // linear / quadratic / constant summary
  };
  // The summary prints the offset, linear terms and pairs with std::to_string's six decimals, and
  // marks whether a higher-order part exists.
  auto summary = [](const Expression& e) {
    std::string s = "c=" + std::to_string(e.offset) + " l=";
    for (auto [i, b] : linear_terms(e)) s += std::to_string(i) + ":" + std::to_string(b) + ",";
    s += " q=";
    for (const Pair& p : quadratic_pairs(e))
      s += std::to_string(p.row) + "-" + std::to_string(p.partner) + ":" + std::to_string(p.bias) +
           ",";
    s += e.higher_order ? " ho" : "";
    return s;
  };
  // A binary squared is itself, and so is an inverted binary (index 8). A spin squared is the
  // constant 1. Integers and reals keep a diagonal pair such as 4-4.
  const Case cases[] = {
      {"binary", v.x, "c=0.000000 l=0:1.000000, q="},
      {"inverted binary", v.nx, "c=0.000000 l=8:1.000000, q="},
      {"spin", v.s, "c=1.000000 l= q="},
      {"integer", v.i, "c=0.000000 l= q=4-4:1.000000,"},
      {"real", v.r, "c=0.000000 l= q=6-6:1.000000,"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(summary(ok(variable_mul_variable(c.x, c.x))), c.want);
    EXPECT_EQ(summary(mul(var(c.x), var(c.x))), c.want);
    EXPECT_EQ(summary(ok(variable_pow(c.x, 2))), c.want);
    // The pair rule for a variable with itself passes the 1.0 coefficient through unchanged.
    Term t = variable_pair_term(c.x, c.x.idx, 1.0);
    EXPECT_EQ(t.coefficient, 1.0);
  }
}

TEST(Products, PartnersAnnihilate) {
  Vars v;
  // x·(1 - x) vanishes: no offset, no linear term, no quadratic part.
  Expression xnx = ok(variable_mul_variable(v.x, v.nx));
  EXPECT_EQ(xnx.offset, 0.0);
  EXPECT_TRUE(xnx.linear.biases.empty());
  EXPECT_FALSE(xnx.quadratic.has_value());
  // Once x and nx meet anywhere in a product, the whole monomial is gone, including the i between
  // them.
  Expression xinx = mul(mul(var(v.x), var(v.i)), var(v.nx));
  EXPECT_TRUE(xinx.linear.biases.empty());
  EXPECT_FALSE(xinx.quadratic.has_value());
  EXPECT_FALSE(xinx.higher_order.has_value());
  // The rule returns a Constant term of 0.0 instead of dropping the term.
  Term t = variable_pair_term(v.x, v.nx.idx, 5.0);
  EXPECT_EQ(t.kind, Term::Kind::Constant);
  EXPECT_EQ(t.coefficient, 0.0);
  Term m = monomial_mul_variable(v.nx, {v.i.idx, v.x.idx}, 5.0);
  EXPECT_EQ(m.kind, Term::Kind::Constant);
  EXPECT_EQ(m.coefficient, 0.0);
  // The annihilated term's 0.0 is still scaled by the outer factor: 0.0 × inf is NaN.
  Expression inf_x = scaled(var(v.x), kInf);
  Expression r = mul(inf_x, var(v.nx));
  EXPECT_TRUE(std::isnan(r.offset));
}

TEST(Products, RepeatedFactorByType) {
  Vars v;
  // (x·y)·x with x of each type and y a distinct real.
  struct Case {
    const char* name;
    VarRef x;
  };
  // Each case multiplies x·r by x again, for each type of x.
  const Case cases[] = {{"binary", v.x}, {"inverted", v.nx}, {"spin", v.s}, {"integer", v.i}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Expression e = mul(mul(var(c.x), var(v.r)), var(c.x));
    // Since s·s = 1, only r remains.
    if (c.x.idx == v.s.idx) {
      EXPECT_EQ(linear_terms(e), (std::vector<std::pair<uint32_t, double>>{{v.r.idx.v, 1.0}}));
      EXPECT_FALSE(e.quadratic.has_value());
    } else if (c.x.idx == v.i.idx) {
      ASSERT_TRUE(e.higher_order.has_value());
      ASSERT_EQ(e.higher_order->size(), 1u);
      EXPECT_EQ(e.higher_order->entries()[0].key, "4-4-6");
    } else {
      // A binary or inverted binary absorbs the repeat and leaves one pair with r, smaller index
      // first.
      EXPECT_EQ(quadratic_pairs(e),
                (std::vector<Pair>{{std::min(c.x.idx.v, 6u), std::max(c.x.idx.v, 6u), 1.0}}));
      EXPECT_FALSE(e.higher_order.has_value());
    }
  }
  // The rule brings i into [r, i, s, s, x, x]. The two s cancel to 1, the two x collapse to one,
  // and the new i sits beside the stored i. That leaves r, i, i, x in first-seen order.
  Term m = monomial_mul_variable(v.i, {v.r.idx, v.i.idx, v.s.idx, v.s.idx, v.x.idx, v.x.idx}, 2.0);
  EXPECT_EQ(m.kind, Term::Kind::HigherOrder);
  // First-seen order, before any key sorting.
  EXPECT_EQ(m.indices, (std::vector<VarIdx>{v.r.idx, v.i.idx, v.i.idx, v.x.idx}));
}

TEST(Products, SumsOfVariables) {
  Vars v;
  // For binaries, (x + y)² = x + y + 2xy, since x² = x and y² = y.
  Expression bin = mul(sum(var(v.x), var(v.y)), sum(var(v.x), var(v.y)));
  EXPECT_EQ(linear_terms(bin), (std::vector<std::pair<uint32_t, double>>{{0, 1.0}, {1, 1.0}}));
  EXPECT_EQ(quadratic_pairs(bin), (std::vector<Pair>{{0, 1, 2.0}}));
  Expression pow2 = sum(var(v.x), var(v.y));
  ok(expression_pow_assign(pow2, 2));
  EXPECT_EQ(dbg(pow2), dbg(bin));

  Expression diff = ok(variable_sub_variable(v.r, v.q));
  // (r - q)(r + q) gives r², -q² and an r·q pair whose 1 - 1 sums to 0.0 and stays stored.
  Expression real = mul(diff, sum(var(v.r), var(v.q)));
  EXPECT_EQ(quadratic_pairs(real), (std::vector<Pair>{{6, 6, 1.0}, {6, 7, 0.0}, {7, 7, -1.0}}));

  // Zero-coefficient higher-order terms stay only where the part already exists.
  EnvHandle env = EnvHandle::make();
  VarRef x = add_var(env, "x", Vtype::Binary), y = add_var(env, "y", Vtype::Binary);
  VarRef z = add_var(env, "z", Vtype::Binary), w = add_var(env, "w", Vtype::Binary);
  VarRef u = add_var(env, "u", Vtype::Binary), vv = add_var(env, "v", Vtype::Binary);
  VarRef t = add_var(env, "t", Vtype::Binary);
  Expression lhs = ok(variable_mul_variable(x, y));
  Expression rhs =
      sum(ok(variable_mul_variable(z, w)), mul(ok(variable_mul_variable(u, vv)), var(t)));
  // The rule-by-rule order explains the result. x·y times rhs's zero offset, and z·w times lhs's
  // zero offset, come before any part exists and vanish. x·y·z·w then creates the higher-order
  // part. u·v·t times lhs's zero offset comes in the last group and stays at 0.0.
  Expression p = mul(lhs, rhs);
  EXPECT_FALSE(p.quadratic.has_value());
  ASSERT_TRUE(p.higher_order.has_value());
  auto get = [&](std::vector<VarIdx> idx) { return higher_order_get(*p.higher_order, idx); };
  EXPECT_EQ(get({x.idx, y.idx, z.idx, w.idx}), 1.0);
  EXPECT_EQ(get({x.idx, y.idx, u.idx, vv.idx, t.idx}), 1.0);
  const double* zero =
      p.higher_order->find(higher_order_key(std::vector<VarIdx>{u.idx, vv.idx, t.idx}));
  ASSERT_NE(zero, nullptr);
  EXPECT_EQ(*zero, 0.0);
  EXPECT_EQ(p.higher_order->size(), 3u);
}

TEST(Products, ConstantsAndSelfProducts) {
  Vars v;
  Expression e = sum(var(v.i), constant(v.env, 3.0));
  Expression one = constant(v.env, 1.0);
  // Multiplying the constant 1 by x gives x with coefficient 1.
  ok(expression_mul_variable(one, v.x));
  EXPECT_EQ(linear_terms(one), (std::vector<std::pair<uint32_t, double>>{{0, 1.0}}));
  Expression sq = e;
  // Squaring by aliasing must equal mul(e, e). (i + 3)² gives offset 9, 6i and an i·i pair at 1.
  ok(expression_mul_assign(sq, sq));  // aliasing
  EXPECT_EQ(dbg(sq), dbg(mul(e, e)));
  EXPECT_EQ(sq.offset, 9.0);
  EXPECT_EQ(linear_terms(sq), (std::vector<std::pair<uint32_t, double>>{{4, 6.0}}));
  EXPECT_EQ(quadratic_pairs(sq), (std::vector<Pair>{{4, 4, 1.0}}));
  Expression prod(v.env);
  // The product written into a separate output must match.
  ok(expression_product(e, e, prod));
  EXPECT_EQ(dbg(prod), dbg(sq));
}

// The product written rule by rule: each pair of terms through the public rule units, the four
// lists gathered in full and inserted in order. Random operands over every variable type (zero,
// -0.0, NaN and infinite coefficients, partners, repeated indices) must give bit-identical
// results, term order included, for products, products by a variable and powers.
namespace rule_by_rule {

// Coefficient products keep one NaN operand's payload when both are NaN: the second factor's,
// except for a monomial rule's coefficient times its factor, which keeps the first.
double mul(double x, double y) { return std::isnan(y) ? y + 0.0 : x * y; }
// Both mul and mul_left return the chosen NaN plus 0.0 rather than the product, so the payload
// kept is decided here and not by the hardware.
double mul_left(double x, double y) { return std::isnan(x) ? x + 0.0 : x * y; }

// Scales a term produced by a rule, with the outer factor as the second operand of mul.
Term times(Term t, double f) {
  t.coefficient = mul(t.coefficient, f);
  return t;
}
Term times_left(Term t, double f) {
  t.coefficient = mul_left(t.coefficient, f);
  return t;
}

// Builds a term of the given kind directly, for products with a constant where no rule applies.
// Fields the kind does not use keep their defaults.
Term plain(Term::Kind kind, double c, VarIdx a = VarIdx(), VarIdx b = VarIdx(),
           std::vector<VarIdx> l = {}) {
  Term t;
  t.kind = kind;
  t.coefficient = c;
  t.first = a;
  t.second = b;
  t.indices = std::move(l);
  return t;
}

struct QuadTerm {
  VarIdx row, partner;
  double bias;
};

// Flattens an expression into lists in stored order. Pairs come from quadratic_pairs, and
// higher-order keys are parsed back into index lists.
struct Parts {
  std::vector<OneVarTerm> lin;
  std::vector<QuadTerm> quad;
  std::vector<std::pair<std::vector<VarIdx>, double>> ho;
  explicit Parts(const Expression& e) : lin(e.linear.biases.terms()) {
    for (const Pair& p : quadratic_pairs(e))
      quad.push_back(QuadTerm{VarIdx(p.row), VarIdx(p.partner), p.bias});
    if (e.higher_order)
      for (const auto& en : *e.higher_order)
        ho.emplace_back(parse_higher_order_key(en.key), en.bias);
  }
};

Expression product(const Expression& a, const Expression& b) {
  const EnvHandle& env = a.envidx;
  // Multiplies v into the monomial l through the public rule, which handles cancellation, collapse
  // and partners.
  auto rule = [&](VarIdx v, std::vector<VarIdx> l, double c) {
    return monomial_mul_variable(VarRef{env, v}, std::move(l), c);
  };
  auto plus = [](std::vector<VarIdx> l, VarIdx i) {
    l.push_back(i);
    return l;
  };
  const Parts A(a), B(b);
  const double ca = a.offset, cb = b.offset;
  using K = Term::Kind;
  // Each group gathers the terms that share a factor from b: g1 holds a's terms times b's
  // constant, with the constant product first. g2 holds terms times b's linear terms, g3 terms
  // times b's pairs, and g4 terms times b's higher-order terms.
  std::vector<Term> g1, g2, g3, g4;
  g1.push_back(plain(K::Constant, mul(ca, cb)));
  for (auto& t : A.lin) g1.push_back(plain(K::Linear, mul(t.bias, cb), t.idx));
  for (auto& q : A.quad) g1.push_back(plain(K::Quadratic, mul(q.bias, cb), q.row, q.partner));
  for (auto& [k, h] : A.ho) g1.push_back(plain(K::HigherOrder, mul(h, cb), {}, {}, k));
  for (auto& t : B.lin) g2.push_back(plain(K::Linear, mul(t.bias, ca), t.idx));
  for (auto& s : A.lin)
    for (auto& t : B.lin)
      g2.push_back(times(variable_pair_term(VarRef{env, s.idx}, t.idx, t.bias), s.bias));
  for (auto& t : B.lin)
    for (auto& q : A.quad)
      g2.push_back(times_left(rule(t.idx, {q.row, q.partner}, q.bias), t.bias));
  for (auto& t : B.lin)
    for (auto& [k, h] : A.ho) g2.push_back(times_left(rule(t.idx, k, h), t.bias));
  for (auto& q : B.quad) g3.push_back(plain(K::Quadratic, mul(q.bias, ca), q.row, q.partner));
  for (auto& s : A.lin)
    for (auto& q : B.quad)
      g3.push_back(times_left(rule(s.idx, {q.row, q.partner}, q.bias), s.bias));
  for (auto& p : A.quad)
    for (auto& q : B.quad)
      g3.push_back(rule(p.row, {p.partner, q.row, q.partner}, mul_left(q.bias, p.bias)));
  for (auto& q : B.quad)
    for (auto& [k, h] : A.ho) g3.push_back(rule(q.row, plus(k, q.partner), mul(h, q.bias)));
  for (auto& [k, h] : B.ho) g4.push_back(plain(K::HigherOrder, mul(h, ca), {}, {}, k));
  for (auto& s : A.lin)
    for (auto& [k, h] : B.ho) g4.push_back(times_left(rule(s.idx, k, h), s.bias));
  for (auto& p : A.quad)
    for (auto& [k, h] : B.ho) g4.push_back(rule(p.row, plus(k, p.partner), mul(h, p.bias)));
  for (auto& [k1, h1] : A.ho)
    for (auto& [k2, h2] : B.ho) {
      // For higher-order times higher-order, the list is k2 followed by all of k1 but its last
      // index, and k1's last index is the variable brought in.
      std::vector<VarIdx> l = k2;
      l.insert(l.end(), k1.begin(), k1.end() - 1);
      g4.push_back(rule(k1.back(), std::move(l), mul(h2, h1)));
    }
  Expression r(env);
  // Groups are inserted whole and in order. Since the insertion is what decides which zero terms
  // survive, this order has to match the product under test.
  for (auto* g : {&g1, &g2, &g3, &g4}) expression_insert_terms(r, std::move(*g));
  return r;
}

Expression times_variable(const Expression& e, const VarRef& v) {
  const Parts E(e);
  Expression r(e.envidx);
  // The offset becomes v's linear coefficient, and each stored term passes through the rule for v.
  linear_add_term(r.linear, v.idx, e.offset);
  std::vector<Term> terms;
  for (auto& t : E.lin) terms.push_back(variable_pair_term(v, t.idx, t.bias));
  for (auto& q : E.quad) terms.push_back(monomial_mul_variable(v, {q.row, q.partner}, q.bias));
  for (auto& [k, h] : E.ho) terms.push_back(monomial_mul_variable(v, k, h));
  expression_insert_terms(r, std::move(terms));
  return r;
}

}  // namespace rule_by_rule

// The stored form bit for bit: part presence, row and term order, NaN signs and payloads, -0.0.
::testing::AssertionResult same_stored(const Expression& got, const Expression& want) {
  // Doubles are compared as raw bits, so -0.0 differs from 0.0 and NaN payloads and signs must
  // match.
  auto bits = [](double d) {
    uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    return u;
  };
  // Returns an empty string on a match, or a description of the first differing term.
  auto terms = [&](const char* where, const std::vector<OneVarTerm>& a,
                   const std::vector<OneVarTerm>& b) -> std::string {
    if (a.size() != b.size()) return std::string(where) + ": term counts differ";
    for (size_t k = 0; k < a.size(); ++k)
      if (a[k].idx != b[k].idx || bits(a[k].bias) != bits(b[k].bias))
        return std::string(where) + ": term " + std::to_string(k) + " differs (index " +
               std::to_string(a[k].idx.v) + " vs " + std::to_string(b[k].idx.v) + ", bias " +
               std::to_string(bits(a[k].bias)) + " vs " + std::to_string(bits(b[k].bias)) + ")";
    return "";
  };
  if (bits(got.offset) != bits(want.offset)) return ::testing::AssertionFailure() << "offset";
  if (auto d = terms("linear", got.linear.biases.terms(), want.linear.biases.terms()); !d.empty())
    return ::testing::AssertionFailure() << d;
  if (got.quadratic.has_value() != want.quadratic.has_value())
    return ::testing::AssertionFailure() << "quadratic presence";
  if (got.quadratic) {
    const auto& a = got.quadratic->adj();
    const auto& b = want.quadratic->adj();
    if (a.size() != b.size()) return ::testing::AssertionFailure() << "row counts";
    for (size_t k = 0; k < a.size(); ++k) {
      if (a[k].idx != b[k].idx) return ::testing::AssertionFailure() << "row " << k;
      std::string where = "row " + std::to_string(a[k].idx.v);
      if (auto d = terms(where.c_str(), a[k].neighborhood.terms(), b[k].neighborhood.terms());
          !d.empty())
        return ::testing::AssertionFailure() << d;
    }
  }
  if (got.higher_order.has_value() != want.higher_order.has_value())
    return ::testing::AssertionFailure() << "higher-order presence";
  if (got.higher_order) {
    auto a = got.higher_order->entries();
    auto b = want.higher_order->entries();
    if (a.size() != b.size()) return ::testing::AssertionFailure() << "higher-order counts";
    for (size_t k = 0; k < a.size(); ++k)
      if (a[k].key != b[k].key || bits(a[k].bias) != bits(b[k].bias))
        return ::testing::AssertionFailure()
               << "higher-order entry " << k << " (" << a[k].key << ")";
  }
  return ::testing::AssertionSuccess();
}

TEST(Products, AgreeWithRuleByRuleForm) {
  Vars v;
  // The variables cover binary, spin, integer and real, two of each, plus nx so that partner
  // cancellation comes up.
  std::vector<VarRef> vars = {v.x, v.y, v.s, v.t, v.i, v.j, v.r, v.q, v.nx};
  std::mt19937 rng(7);
  // Each draw gives 0.0, -0.0, NaN or infinity with 1/20 chance each, and otherwise a uniform
  // value in [-3, 3).
  auto coef = [&]() -> double {
    switch (rng() % 20) {
      case 0:
        return 0.0;
      case 1:
        return -0.0;
      case 2:
        return kNaN;
      case 3:
        return kInf;
      default:
        return std::uniform_real_distribution<double>(-3, 3)(rng);
    }
  };
  auto pick = [&] { return vars[rng() % vars.size()].idx; };
  // The offset is 0.0 in about a third of draws. There are zero to three linear terms. Half the
  // time a quadratic part with zero to two entries, possibly present but empty, and half the time
  // a higher-order part with entries of 3 or 4 indices. Indices may repeat.
  auto random_expression = [&] {
    Expression e(v.env);
    e.offset = rng() % 3 == 0 ? 0.0 : coef();
    for (int k = rng() % 4; k > 0; --k) linear_add_term(e.linear, pick(), coef());
    if (rng() % 2) {
      e.quadratic.emplace();
      for (int k = rng() % 3; k > 0; --k) quadratic_entry(*e.quadratic, pick(), pick()) += coef();
    }
    if (rng() % 2) {
      e.higher_order.emplace();
      for (int k = rng() % 3; k > 0; --k) {
        std::vector<VarIdx> l(3 + rng() % 2);
        for (VarIdx& i : l) i = pick();
        higher_order_entry(*e.higher_order, l) += coef();
      }
    }
    return e;
  };
  for (int it = 0; it < 2000; ++it) {
    SCOPED_TRACE(it);
    const Expression a = random_expression(), b = random_expression();
    ASSERT_EQ(dbg(mul(a, b)), dbg(rule_by_rule::product(a, b)));
    // Debug text alone could hide NaN payloads and -0.0, so the bits are compared too.
    ASSERT_TRUE(same_stored(mul(a, b), rule_by_rule::product(a, b)));
    const VarRef w = vars[rng() % vars.size()];
    Expression by_var = a;
    ok(expression_mul_variable(by_var, w));
    ASSERT_EQ(dbg(by_var), dbg(rule_by_rule::times_variable(a, w)));
    // One iteration in ten checks a power. One in fifty uses an exponent from 9 to 20, and the
    // rest from 0 to 5. want is 1 for n = 0 and otherwise a multiplied into itself n - 1 times.
    if (it % 10 == 0) {
      const uint64_t n = it % 50 == 0 ? 9 + rng() % 12 : rng() % 6;
      Expression want = constant(v.env, 1.0);
      if (n > 0) want = a;
      for (uint64_t k = 1; k < n; ++k) want = rule_by_rule::product(want, a);
      Expression got = a;
      ok(expression_pow_assign(got, n));
      ASSERT_EQ(dbg(got), dbg(want)) << "n = " << n;
    }
  }
}

// Large linear parts over every variable type, inverted partners included, are multiplied row
// by row; the result must be the rule-by-rule one bit for bit. Shapes: squares (one operand, an
// equal copy, a power), overlapping and disjoint index sets, and a left operand whose stored
// pairs and higher-order terms the products land on (B's constant scales them first).
TEST(Products, LinearPartsAgreeBitForBitWithRuleByRuleForm) {
  EnvHandle env = EnvHandle::make();
  std::mt19937 rng(11);
  std::vector<VarIdx> all;
  // 60 variables of random types. A binary gets its inverted partner listed right after it about a
  // third of the time.
  for (int k = 0; k < 60; ++k) {
    const Vtype types[] = {Vtype::Binary, Vtype::Spin, Vtype::Integer, Vtype::Real};
    VarRef v = add_var(env, "v" + std::to_string(k), types[rng() % 4]);
    all.push_back(v.idx);
    if (rng() % 3 == 0 && ok(variable_vtype(v)) == Vtype::Binary)
      all.push_back(ok(variable_invert(v)).idx);
  }
  // This draw also includes -NaN and -infinity, so sign handling on NaN and on infinity is
  // exercised.
  auto coef = [&]() -> double {
    switch (rng() % 16) {
      case 0:
        return 0.0;
      case 1:
        return -0.0;
      case 2:
        return kNaN;
      case 3:
        return -kNaN;
      case 4:
        return kInf;
      case 5:
        return -kInf;
      default:
        return std::uniform_real_distribution<double>(-3, 3)(rng);
    }
  };
  // Each index with probability `density`; a constant, and optionally stored pairs and
  // higher-order terms.
  auto linear = [&](double density, bool extra) {
    Expression e(env);
    e.offset = rng() % 2 ? coef() : 0.0;
    for (VarIdx i : all)
      if (std::uniform_real_distribution<double>(0, 1)(rng) < density)
        linear_add_term(e.linear, i, coef());
    if (extra) {
      e.quadratic.emplace();
      for (int k = 0; k < 12; ++k)
        quadratic_entry(*e.quadratic, all[rng() % all.size()], all[rng() % all.size()]) += coef();
      e.higher_order.emplace();
      for (int k = 0; k < 2; ++k) {
        std::vector<VarIdx> l = {all[rng() % all.size()], all[rng() % all.size()],
                                 all[rng() % all.size()]};
        higher_order_entry(*e.higher_order, l) += coef();
      }
    }
    return e;
  };
  for (int it = 0; it < 150; ++it) {
    SCOPED_TRACE(it);
    // Every third iteration puts every index in the operands. Otherwise the density is 0.2 plus up
    // to 0.594.
    const double density = it % 3 == 0 ? 1.0 : 0.2 + 0.6 * (rng() % 100) / 100.0;
    const Expression a = linear(density, false);
    const Expression b = linear(density, false);
    const Expression with_pairs = linear(density, true);
    // All the square forms below are checked against this one reference.
    const Expression want_square = rule_by_rule::product(a, a);
    {
      SCOPED_TRACE("square by aliasing");
      Expression got = a;
      ok(expression_mul_assign(got, got));
      ASSERT_TRUE(same_stored(got, want_square));
    }
    {
      SCOPED_TRACE("square of one operand");
      Expression got(env);
      ok(expression_product(a, a, got));
      ASSERT_TRUE(same_stored(got, want_square));
    }
    {
      SCOPED_TRACE("power 2 and 3");
      Expression got = a;
      ok(expression_pow_assign(got, 2));
      ASSERT_TRUE(same_stored(got, want_square));
      if (it % 10 == 0) {
        // One iteration in ten also checks the cube against (a·a)·a.
        got = a;
        ok(expression_pow_assign(got, 3));
        ASSERT_TRUE(same_stored(got, rule_by_rule::product(want_square, a)));
      }
    }
    {
      SCOPED_TRACE("overlapping indices");
      ASSERT_TRUE(same_stored(mul(a, b), rule_by_rule::product(a, b)));
    }
    {
      SCOPED_TRACE("stored pairs under the products");
      // Both operand orders are checked, because the rule-by-rule product scales with_pairs's
      // stored terms differently depending on its side.
      ASSERT_TRUE(same_stored(mul(with_pairs, b), rule_by_rule::product(with_pairs, b)));
      ASSERT_TRUE(same_stored(mul(b, with_pairs), rule_by_rule::product(b, with_pairs)));
    }
  }
  // Disjoint halves: rows come from one side only.
  Expression lo(env), hi(env);
  // lo takes the first half of the indices and hi the second, so the two sides share no index.
  for (size_t k = 0; k < all.size(); ++k)
    linear_add_term(k < all.size() / 2 ? lo.linear : hi.linear, all[k], coef());
  EXPECT_TRUE(same_stored(mul(lo, hi), rule_by_rule::product(lo, hi)));
  EXPECT_TRUE(same_stored(mul(hi, lo), rule_by_rule::product(hi, lo)));
}

// Powers agree with n − 1 successive products, whatever shortcut computes them.
TEST(Powers, MatchSuccessiveProducts) {
  Vars v;
  std::vector<std::pair<const char*, Expression>> bases = {
      {"binary", var(v.x)},
      {"spin", var(v.s)},
      {"integer", var(v.i)},
      {"real with -0.0 offset",
       [&] {
         Expression e = var(v.r);
         e.offset = -0.0;
         return e;
       }()},
      {"spin sum", sum(var(v.s), var(v.t))},
      {"binary sum", sum(sum(var(v.x), var(v.y)), constant(v.env, 0.5))},
      {"mixed", sum(scaled(var(v.i), 2.0), mul(var(v.s), var(v.x)))},
      {"with partner", sum(var(v.x), var(v.nx))},
  };
  for (auto& [name, base] : bases) {
    // Exponent 0 must give the constant 1, and 1 the base itself.
    for (uint64_t n : {0, 1, 2, 3, 4, 7, 12, 13}) {
      SCOPED_TRACE(std::string(name) + "^" + std::to_string(n));
      Expression want = base;
      if (n == 0) want = constant(v.env, 1.0);
      for (uint64_t k = 1; k < n; ++k) ok(expression_mul_assign(want, base));
      Expression got = base;
      ok(expression_pow_assign(got, n));
      EXPECT_EQ(dbg(got), dbg(want));
      // For a base that is one variable with zero offset and no parts, the variable's own power
      // must also match repeated multiplication by that variable. A -0.0 offset passes the == 0.0
      // test.
      if (base.linear.biases.size() == 1 && base.offset == 0.0 && !base.quadratic &&
          !base.higher_order) {
        VarRef x{v.env, base.linear.biases.terms()[0].idx};
        Expression by_var = n == 0 ? constant(v.env, 1.0) : var(x);
        for (uint64_t k = 1; k < n; ++k) ok(expression_mul_variable(by_var, x));
        EXPECT_EQ(dbg(ok(variable_pow(x, n))), dbg(by_var));
      }
    }
  }
  // A power of a missing variable fails with VariableNotExisting rather than giving an expression.
  EXPECT_EQ(variable_pow(VarRef{v.env, VarIdx(999)}, 3).error().kind(),
            ErrorKind::VariableNotExisting);
}

TEST(Powers, HugeExponents) {
  Vars v;
  const uint64_t huge = (uint64_t{1} << 62);
  // A monomial with 2^62 indices cannot be stored.
  EXPECT_THROW(variable_pow(v.i, huge), std::bad_alloc);
  Expression i = var(v.i);
  // The throw must leave the operand as it was.
  EXPECT_THROW(expression_pow_assign(i, huge), std::bad_alloc);
  EXPECT_EQ(dbg(i), dbg(var(v.i)));  // unchanged
  // Repeating sequences end early with the value of the last step.
  EXPECT_EQ(dbg(ok(variable_pow(v.s, huge + 1))), dbg(var(v.s)));
  Expression s = var(v.s);
  ok(expression_pow_assign(s, huge));
  EXPECT_EQ(dbg(s), dbg(constant(v.env, 1.0)));
  Expression s2 = var(v.s);
  ok(expression_pow_assign(s2, huge + 1));
  EXPECT_EQ(dbg(s2), dbg(var(v.s)));
  Expression xy = sum(var(v.x), var(v.y));
  // (x + y)^n = x + y + c·xy with c growing to inf; then inf × the zero constant gives NaN.
  ok(expression_pow_assign(xy, huge));
  EXPECT_EQ(linear_terms(xy), (std::vector<std::pair<uint32_t, double>>{{0, 1.0}, {1, 1.0}}));
  ASSERT_EQ(quadratic_pairs(xy).size(), 1u);
  EXPECT_TRUE(std::isnan(quadratic_pairs(xy)[0].bias));
  // The early end gives what the full sequence of products gives.
  for (uint64_t n : {1100, 1101, 1500}) {
    SCOPED_TRACE(n);
    // The base mixes a spin, a binary and a constant, so the repeating stage is reached only after
    // many steps. These exponents are checked against the full loop of products.
    const Expression base = sum(sum(scaled(var(v.s), -1.5), var(v.x)), constant(v.env, 0.25));
    Expression want = base;
    for (uint64_t k = 1; k < n; ++k) ok(expression_mul_assign(want, base));
    Expression got = base;
    ok(expression_pow_assign(got, n));
    EXPECT_EQ(dbg(got), dbg(want));
  }
  // A moderate power of a single integer variable is one monomial.
  Expression big = ok(variable_pow(v.j, 100000));
  ASSERT_EQ(big.higher_order->size(), 1u);
  EXPECT_EQ(parse_higher_order_key(big.higher_order->entries()[0].key).size(), 100000u);
  EXPECT_EQ(expression_degree(big), 100000u);
}

// A variable removed from the environment (as a model substitution does) fails every product
// with VariableNotExisting and leaves the operand as it was.
TEST(Products, RemovedVariableIsReported) {
  Vars v;
  const Expression base = sum(sum(var(v.x), var(v.i)), scaled(var(v.r), 2.0));
  // The removed i is in base, so each product fails on it.
  ASSERT_TRUE(v.env.write()->remove_variable(v.i.idx));
  Expression a = base;
  EXPECT_EQ(expression_mul_assign(a, base).error().message(), std::to_string(v.i.idx.v));
  Expression b = base;
  EXPECT_EQ(expression_mul_variable(b, v.r).error().kind(), ErrorKind::VariableNotExisting);
  Expression c = base;
  EXPECT_EQ(expression_pow_assign(c, 3).error().kind(), ErrorKind::VariableNotExisting);
  Expression prod(v.env);
  EXPECT_EQ(expression_product(base, base, prod).error().kind(), ErrorKind::VariableNotExisting);
  // After each failure the operand still has base's linear terms and has gained no quadratic part.
  for (const Expression* e : {&a, &b, &c}) {
    EXPECT_EQ(linear_terms(*e), linear_terms(base));
    EXPECT_FALSE(e->quadratic.has_value());
  }
}

// Products read variable data under the environment's read lock while other threads add and
// invert variables under its write lock: no deadlock, and the results are those of a quiet run.
TEST(Products, WhileVariablesAreAdded) {
  Vars v;
  const Expression base = sum(sum(var(v.x), var(v.i)), mul(var(v.s), var(v.r)));
  Expression quiet = base;
  // quiet is computed before the writer starts, so it reflects an undisturbed environment.
  ok(expression_pow_assign(quiet, 3));
  // Each added variable is inverted as well, so both adding and inverting take the write lock
  // while products hold the read lock.
  std::thread writer([&] {
    for (int k = 0; k < 300; ++k) {
      VarRef b = add_var(v.env, "w" + std::to_string(k), Vtype::Binary);
      (void)variable_invert(b);
    }
  });
  for (int k = 0; k < 200; ++k) {
    Expression e = base;
    ok(expression_pow_assign(e, 3));
    ASSERT_EQ(dbg(e), dbg(quiet));
    ASSERT_TRUE(expression_equal_contents_both(e, quiet));
  }
  writer.join();
}

// ---------------------------------------------------------------------------------------------
// Separation

TEST(Separation, SplitsByVariables) {
  Vars v;
  // e is x + 2y + x·r + i·j·y + i·q, with s added and cancelled to 0.0 and an offset of 4.
  Expression e = sum(sum(var(v.x), scaled(var(v.y), 2.0)), mul(var(v.x), var(v.r)));
  e = sum(e, mul(mul(var(v.i), var(v.j)), var(v.y)));
  e = sum(e, mul(var(v.i), var(v.q)));
  linear_add_term(e.linear, v.s.idx, 1.0);
  linear_add_term(e.linear, v.s.idx, -1.0);  // s at 0.0: in neither result
  e.offset = 4.0;
  // Asking for y twice is the same as asking once. sel gets 2y and i·j·y, and a part appears only
  // where a term lands. rest gets x, the pairs (x, r) and (i, q), and the offset.
  auto [sel, rest] = ok(expression_separate(e, std::vector<VarRef>{v.y, v.y}));
  EXPECT_EQ(linear_terms(sel), (std::vector<std::pair<uint32_t, double>>{{1, 2.0}}));
  EXPECT_EQ(sel.offset, 0.0);
  EXPECT_FALSE(sel.quadratic.has_value());
  ASSERT_TRUE(sel.higher_order.has_value());
  EXPECT_EQ(sel.higher_order->size(), 1u);
  EXPECT_EQ(linear_terms(rest), (std::vector<std::pair<uint32_t, double>>{{0, 1.0}}));
  EXPECT_EQ(quadratic_pairs(rest), (std::vector<Pair>{{0, 6, 1.0}, {4, 7, 1.0}}));
  EXPECT_FALSE(rest.higher_order.has_value());
  EXPECT_EQ(rest.offset, 4.0);

  // With no variables selected, everything stays in rest.
  auto [none, all] = ok(expression_separate(e, {}));
  EXPECT_TRUE(none.linear.biases.empty());
  EXPECT_FALSE(none.quadratic || none.higher_order);
  EXPECT_EQ(quadratic_pairs(all).size(), 2u);
  EXPECT_EQ(all.higher_order->size(), 1u);

  // A present but empty quadratic part leaves no part behind; NaN goes somewhere.
  Expression z = scaled(mul(var(v.x), var(v.y)), 0.0);
  linear_add_term(z.linear, v.x.idx, kNaN);
  auto [zs, zr] = ok(expression_separate(z, std::vector<VarRef>{v.x}));
  EXPECT_FALSE(zs.quadratic || zr.quadratic);
  EXPECT_EQ(zs.linear.biases.size(), 1u);
}

TEST(Separation, Failures) {
  Vars v;
  EnvHandle clone = environment_deep_clone(v.env);
  Expression e = var(v.x);
  VarRef gone{v.env, VarIdx(999)};
  // gone lies in the same environment but does not exist, and the second variable belongs to a
  // clone. The environment failure is reported, so every variable's environment is checked before
  // any existence.
  auto r = expression_separate(e, std::vector<VarRef>{gone, VarRef{clone, v.x.idx}});
  EXPECT_EQ(r.error().kind(), ErrorKind::DifferentEnvironments);
  // With the environments matching, the missing index 999 is reported.
  auto g = expression_separate(e, std::vector<VarRef>{v.x, gone});
  EXPECT_EQ(g.error().kind(), ErrorKind::VariableNotExisting);
  EXPECT_EQ(g.error().message(), "999");
}

// ---------------------------------------------------------------------------------------------
// Debug forms

TEST(DebugForms, Texts) {
  // An empty expression prints every part. Absent parts print as None, and the environment number
  // prints in decimal.
  EnvHandle env7 = EnvHandle::make(u128{7});
  EXPECT_EQ(expression_debug(Expression(env7)),
            "Expression { envidx: 7, offset: 0.0, linear: Linear { biases: Neighborhood([]) }, "
            "quadratic: None, higher_order: None, num_vars: 0 }");
  EnvHandle env42 = EnvHandle::make(u128{42});
  VarRef x = add_var(env42, "x", Vtype::Binary);
  Expression e = scaled(var(x), 2.0);
  e.offset = 1.0;
  EXPECT_EQ(expression_debug(e),
            "Expression { envidx: 42, offset: 1.0, linear: Linear { biases: "
            "Neighborhood([OneVarTerm { idx: 0, bias: 2.0 }]) }, quadratic: None, higher_order: "
            "None, num_vars: 1 }");
  VarRef a = add_var(env42, "a", Vtype::Real);
  VarRef b = add_var(env42, "b", Vtype::Real);
  // Scaling a pair by 0.0 leaves a present but empty quadratic part, printed as Some with no rows.
  Expression q = scaled(mul(var(a), var(b)), 0.0);
  q.offset = 1e-5;
  EXPECT_EQ(expression_debug(q),
            "Expression { envidx: 42, offset: 1e-5, linear: Linear { biases: Neighborhood([]) }, "
            "quadratic: Some(Quadratic { adj: [] }), higher_order: None, num_vars: 0 }");
  // num_vars counts distinct variables across all parts: x, a and b make 3. Floats print in short
  // forms such as 1e16 and 12345.0, and a -0.0 bias keeps its sign.
  Expression h = scaled(mul(mul(var(x), var(a)), var(b)), 1.5);
  h.offset = 1e16;
  linear_add_term(h.linear, a.idx, 12345.0);
  quadratic_entry(h.quadratic.emplace(), a.idx, b.idx) = -0.0;
  EXPECT_EQ(expression_debug(h),
            "Expression { envidx: 42, offset: 1e16, linear: Linear { biases: "
            "Neighborhood([OneVarTerm { idx: 1, bias: 12345.0 }]) }, quadratic: Some(Quadratic { "
            "adj: [TwoVarTerm { idx: 1, neighborhood: Neighborhood([OneVarTerm { idx: 2, bias: "
            "-0.0 }]) }] }), higher_order: Some(HigherOrder { entries: {\"0-1-2\": 1.5} }), "
            "num_vars: 3 }");
  // The largest u128 environment number prints in full decimal.
  EnvHandle big = EnvHandle::make(~u128{0});
  EXPECT_EQ(expression_debug(Expression(big))
                .rfind("Expression { envidx: 340282366920938463463374607431768211455, ", 0),
            0u);
}

TEST(DebugForms, TextEscapes) {
  struct Case {
    std::string in;
    const char* out;
  };
  const Case cases[] = {
      {"c0", "\"c0\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"t\tn\nr\r", "\"t\\tn\\nr\\r\""},
      {std::string("z\0z", 3), "\"z\\0z\""},
      {"\x1b\x7f", "\"\\u{1b}\\u{7f}\""},
      {"\xc2\x85", "\"\\u{85}\""},
      {"\xc3\xa9", "\"\xc3\xa9\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    std::string s;
    append_debug_text(s, c.in);
    EXPECT_EQ(s, c.out);
  }
}

}  // namespace
}  // namespace om
