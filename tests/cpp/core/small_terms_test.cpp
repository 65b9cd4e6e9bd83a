// The small-expression operations against the general ones they stand in for: every result
// identical in its stored form, bit for bit, and every error the same.
#include "core/small_terms.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/expression_builder.h"
#include "expression_test_util.h"

namespace om::testing {
namespace {

// kBiases covers both signed zeros, both infinities, quiet NaNs of either sign, a signaling NaN
// and the subnormal 1e-310, so sign and payload handling show up in the stored bits.
const double kSNaN = std::numeric_limits<double>::signaling_NaN();
const double kBiases[] = {1.5, -2.0, 0.0, -0.0, kInf, -kInf, kNaN, -kNaN, kSNaN, 1e-310};

// Prints the raw bit pattern in decimal. Two forms then compare equal only when every bias matches
// bit for bit: 0.0 and -0.0 differ, and a NaN equals itself.
std::string bits(double d) {
  uint64_t u;
  std::memcpy(&u, &d, sizeof u);
  return std::to_string(u);
}

std::string terms_form(const std::vector<OneVarTerm>& terms) {
  std::string out;
  for (const OneVarTerm& t : terms) out += std::to_string(t.idx.v) + ":" + bits(t.bias) + " ";
  return out;
}

// The stored form: constant, terms, the presence of each part, empty rows, entry order.
std::string stored_form(const Expression& e) {
  // Rows and terms print in stored order, so a result with the same values in another order still
  // fails.
  std::string out = "offset " + bits(e.offset) + " linear " + terms_form(e.linear.biases.terms());
  // The part's presence prints even when it has no rows, so an empty part and an absent one are
  // told apart.
  if (e.quadratic) {
    out += " quadratic";
    for (const TwoVarTerm& row : e.quadratic->adj())
      out += " [" + std::to_string(row.idx.v) + ": " + terms_form(row.neighborhood.terms()) + "]";
  }
  if (e.higher_order) {
    out += " higher-order";
    for (const auto& entry : *e.higher_order) out += " " + entry.key + ":" + bits(entry.bias);
  }
  return out;
}

template <class T>
std::string outcome(const Result<T>& r) {
  // Failures compare by their displayed text, so both paths must fail with the same message, not
  // just both fail.
  return r ? "ok" : r.error().display();
}
std::string outcome(const Status& s) { return s ? "ok" : s.error().display(); }

// An expression of a constant and at most one stored linear term (a zero bias stays stored).
Expression monomial(const EnvHandle& env, double offset, const VarRef* v, double bias) {
  Expression e(env);
  e.offset = offset;
  // Pushes straight into the term list, so the term keeps exactly the given index and bias.
  if (v != nullptr) e.linear.biases.mutable_terms().push_back(OneVarTerm{v->idx, bias});
  return e;
}

void expect_product_matches(const Expression& e, const VarRef& v) {
  Expression general = clone_expression(e);
  Status g = expression_mul_variable(general, v);
  auto m = as_linear_monomial(e);
  // An expression made by monomial has at most one linear term and no optional parts, so its
  // monomial form must exist.
  ASSERT_TRUE(m.has_value());
  Result<Expression> fast = linear_monomial_mul_variable(e.envidx, *m, v);
  // The outcomes are compared before the forms; the fast result's form is only checked when it
  // succeeded.
  ASSERT_EQ(outcome(fast), outcome(g));
  if (fast) {
    EXPECT_EQ(stored_form(*fast), stored_form(general));
  }
}

// Every ordered pair of the nine variables, with each of the ten biases and five offsets: 9 × 9 ×
// 10 × 5 = 4050 products.
TEST(LinearMonomialProduct, EveryTypePairAndBiasMatchesTheGeneralProduct) {
  Vars vs;
  const VarRef* all[] = {&vs.x, &vs.y, &vs.s, &vs.t, &vs.i, &vs.j, &vs.r, &vs.q, &vs.nx};
  for (const VarRef* a : all) {
    for (const VarRef* v : all) {
      for (double bias : kBiases) {
        for (double offset : {0.0, -0.0, 2.5, kNaN, -kInf}) {
          SCOPED_TRACE("term " + std::to_string(a->idx.v) + " times " + std::to_string(v->idx.v) +
                       ", bias " + bits(bias) + ", offset " + bits(offset));
          expect_product_matches(monomial(vs.env, offset, a, bias), *v);
        }
      }
    }
  }
  // Constant-only expressions (no term), with each special value as the constant.
  for (const VarRef* v : all) {
    for (double offset : kBiases) {
      SCOPED_TRACE("constant " + bits(offset) + " times " + std::to_string(v->idx.v));
      expect_product_matches(monomial(vs.env, offset, nullptr, 0.0), *v);
    }
  }
}

TEST(LinearMonomialProduct, ErrorsComeInTheGeneralOrder) {
  Vars vs;
  Vars other;
  VarRef gone = add_var(vs.env, "gone", Vtype::Integer);
  VarRef gone_too = add_var(vs.env, "gone_too", Vtype::Binary);
  // The refs kept in gone and gone_too remain, but their variables no longer exist in the
  // environment.
  ASSERT_TRUE(vs.env.write()->remove_variable(gone.idx));
  ASSERT_TRUE(vs.env.write()->remove_variable(gone_too.idx));
  struct Case {
    const char* name;
    const VarRef* term;
    const VarRef* v;
  };
  const Case cases[] = {
      {"other environment", &vs.x, &other.y},
      {"other environment, removed term variable", &gone, &other.y},
      {"removed factor", &vs.x, &gone},
      {"removed term variable", &gone, &vs.x},
      {"both removed", &gone_too, &gone},
      {"constant, removed factor", nullptr, &gone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Expression e = monomial(vs.env, 1.0, c.term, 3.0);
    Expression general = clone_expression(e);
    Status g = expression_mul_variable(general, *c.v);
    // Each case must fail in the general product. Several cases break two rules at once, so
    // matching messages show the fast path checks in the same order.
    ASSERT_FALSE(g);
    Result<Expression> fast = linear_monomial_mul_variable(e.envidx, *as_linear_monomial(e), *c.v);
    EXPECT_EQ(outcome(fast), outcome(g));
  }
}

TEST(LinearMonomialProduct, OtherFormsAreNotMonomials) {
  Vars vs;
  Expression two = monomial(vs.env, 0.0, &vs.x, 1.0);
  linear_add_term(two.linear, vs.y.idx, 1.0);
  Expression empty_quadratic = monomial(vs.env, 0.0, &vs.x, 1.0);
  empty_quadratic.quadratic.emplace();
  Expression empty_higher = monomial(vs.env, 0.0, nullptr, 0.0);
  empty_higher.higher_order.emplace();
  // Each disqualifier is enough on its own: a second linear term, or an optional part that is
  // present but empty.
  for (const Expression* e : {&two, &empty_quadratic, &empty_higher}) {
    EXPECT_FALSE(as_linear_monomial(*e).has_value()) << stored_form(*e);
  }
}

// Random expressions over a few indices: optional parts absent, present and empty, or filled
// (empty rows and zero biases included), linear terms waiting in the pending buffer.
class Shapes {
 public:
  Shapes(const EnvHandle& env, uint32_t seed) : env_(env), rng_(seed) {}

  // pick spans 0 to 19, so a value k below 10 (half the draws) takes one of the special biases;
  // the rest are uniform in [-4, 4].
  double bias() {
    std::uniform_int_distribution<int> pick(0, 2 * std::size(kBiases) - 1);
    int k = pick(rng_);
    if (k < static_cast<int>(std::size(kBiases))) return kBiases[k];
    return std::uniform_real_distribution<double>(-4.0, 4.0)(rng_);
  }
  // Only ten indices, so terms and rows repeat often and additions land on existing entries.
  VarIdx index() { return VarIdx(std::uniform_int_distribution<uint32_t>(0, 9)(rng_)); }
  int count(int hi) { return std::uniform_int_distribution<int>(0, hi)(rng_); }

  // shape 0 leaves the quadratic part absent, 1 makes it present and empty, and 2 fills it with
  // rows.
  Expression make(int max_linear, int max_rows, int max_partners, bool higher_order) {
    Expression e(env_);
    e.offset = bias();
    for (int k = count(max_linear); k > 0; --k) e.linear.biases.add(index(), bias());
    int shape = count(2);
    if (shape >= 1) e.quadratic.emplace();
    if (shape == 2) {
      for (int k = count(max_rows); k > 0; --k) {
        VarIdx row = index();
        auto& adj = e.quadratic->mutable_adj();
        // lower_bound keeps the rows sorted by index; an index already present is skipped at the
        // next line instead of giving a duplicate row.
        auto it = std::lower_bound(adj.begin(), adj.end(), row,
                                   [](const TwoVarTerm& r, VarIdx i) { return r.idx < i; });
        if (it != adj.end() && it->idx == row) continue;
        // The row goes in before its partners are drawn, so a partner count of zero leaves an
        // empty row.
        it = adj.insert(it, TwoVarTerm{row, {}});
        for (int p = count(max_partners); p > 0; --p) {
          // Partners run from the row's own index to five above it, so diagonal pairs occur too.
          VarIdx partner(row.v + static_cast<uint32_t>(count(5)));
          it->neighborhood.add(partner, bias());
        }
      }
    }
    // One time in three the higher-order part appears; half of those times it stays empty. Indices
    // 20 and 21 lie outside index()'s 0 to 9.
    if (higher_order && count(2) == 0) {
      e.higher_order.emplace();
      VarIdx key[3] = {index(), VarIdx(20), VarIdx(21)};
      if (count(1) == 1) higher_order_entry(*e.higher_order, key) += bias();
    }
    return e;
  }

 private:
  EnvHandle env_;
  std::mt19937 rng_;
};

TEST(SmallExpressionAdd, RandomSumsAndDifferencesMatchTheGeneralOnes) {
  Vars vs;
  Shapes shapes(vs.env, 20261214);
  int fast_cases = 0;
  for (int n = 0; n < 20000; ++n) {
    Expression self = shapes.make(6, 6, 6, true);
    Expression o = shapes.make(5, 5, 3, n % 4 == 0);
    SCOPED_TRACE("self " + stored_form(self) + "\noperand " + stored_form(o));
    auto small = as_small_expression(o);
    // The fit rule is restated here: as_small_expression must accept exactly the operands with no
    // higher-order part and at most kCapacity linear terms, quadratic rows and pairs.
    const bool fits = !o.higher_order && o.linear.biases.size() <= SmallExpression::kCapacity &&
                      (!o.quadratic || (o.quadratic->adj().size() <= SmallExpression::kCapacity &&
                                        quadratic_pairs(o).size() <= SmallExpression::kCapacity));
    ASSERT_EQ(small.has_value(), fits);
    if (!small) continue;
    // Odd cases subtract: the general form adds the negated copy.
    const bool subtract = n % 2 == 1;
    Expression general = clone_expression(self);
    Status g = expression_add_assign_owned(
        general, subtract ? expression_neg(clone_expression(o)) : clone_expression(o));
    // The small form is negated in place, to mirror the general side adding the negated copy.
    if (subtract) small_expression_neg(*small);
    Expression fast = clone_expression(self);
    std::optional<Status> f = expression_add_small(fast, *small);
    // An empty result means the fast path declined. This may only happen when the operand has
    // quadratic terms and self has no quadratic part, and self must be left as it was.
    if (!f) {
      EXPECT_TRUE(o.quadratic && !self.quadratic);
      EXPECT_EQ(stored_form(fast), stored_form(self));
      continue;
    }
    ++fast_cases;
    ASSERT_EQ(outcome(*f), outcome(g));
    EXPECT_EQ(stored_form(fast), stored_form(general));
  }
  // At least a quarter of the 20000 draws must go through the fast path, so the comparison is not
  // mostly skipped.
  EXPECT_GT(fast_cases, 5000);
}

TEST(SmallExpressionAdd, OtherEnvironmentFailsAndChangesNothing) {
  Vars vs;
  Vars other;
  Expression self = monomial(vs.env, 1.0, &vs.x, 2.0);
  // Self gets an empty quadratic part, so a change to the part's presence would also show in the
  // form.
  self.quadratic.emplace();
  Expression o = monomial(other.env, 1.0, &other.x, 2.0);
  auto small = as_small_expression(o);
  ASSERT_TRUE(small.has_value());
  Expression general = clone_expression(self);
  Status g = expression_add_assign_owned(general, clone_expression(o));
  std::string before = stored_form(self);
  std::optional<Status> f = expression_add_small(self, *small);
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(outcome(*f), outcome(g));
  // The fast path must answer rather than decline, fail with the general message, and leave self's
  // stored form unchanged.
  EXPECT_FALSE(*f);
  EXPECT_EQ(stored_form(self), before);
}

// ---------------------------------------------------------------------------------------------
// One-term values against the general operations they stand in for

TEST(TermValue, ScaledVariableMatchesTheGeneralScaling) {
  Vars vs;
  VarRef gone = add_var(vs.env, "gone", Vtype::Real);
  ASSERT_TRUE(vs.env.write()->remove_variable(gone.idx));
  // The removed variable is included, so the error path is compared as well as the results.
  const VarRef* all[] = {&vs.x, &vs.s, &vs.i, &vs.r, &vs.nx, &gone};
  for (const VarRef* v : all) {
    for (double c : kBiases) {
      SCOPED_TRACE("variable " + std::to_string(v->idx.v) + " times " + bits(c));
      Result<Expression> general = variable_scaled(*v, c);
      Result<TermValue> term = variable_scaled_term(*v, c);
      ASSERT_EQ(outcome(term), outcome(general));
      if (term) {
        EXPECT_EQ(stored_form(term_expression(*term)), stored_form(*general));
      }
    }
  }
}

TEST(TermValue, ProductOfTwoVariablesMatchesTheGeneralProduct) {
  Vars vs;
  Vars other;
  VarRef gone = add_var(vs.env, "gone", Vtype::Integer);
  VarRef gone_too = add_var(vs.env, "gone_too", Vtype::Binary);
  ASSERT_TRUE(vs.env.write()->remove_variable(gone.idx));
  ASSERT_TRUE(vs.env.write()->remove_variable(gone_too.idx));
  // Thirteen refs, including two removed ones and two from another environment: 169 ordered pairs,
  // covering the error cases of both operands.
  const VarRef* all[] = {&vs.x, &vs.y,  &vs.s, &vs.t,     &vs.i,    &vs.j,   &vs.r,
                         &vs.q, &vs.nx, &gone, &gone_too, &other.x, &other.i};
  for (const VarRef* a : all) {
    for (const VarRef* b : all) {
      SCOPED_TRACE(std::to_string(a->idx.v) + " times " + std::to_string(b->idx.v));
      Result<Expression> general = variable_mul_variable(*a, *b);
      Result<TermValue> term = variable_mul_variable_term(*a, *b);
      ASSERT_EQ(outcome(term), outcome(general));
      if (term) {
        EXPECT_EQ(stored_form(term_expression(*term)), stored_form(*general));
      }
    }
  }
}

// The terms a Python loop makes: c·x, x·y and (c·x)·y over every type pair and bias.
std::vector<TermValue> loop_terms(const Vars& vs) {
  // Seven variables: for each one, 10 scaled terms, 70 scaled-times-variable terms and 7 products,
  // so 609 terms in all.
  const VarRef* all[] = {&vs.x, &vs.y, &vs.s, &vs.t, &vs.i, &vs.r, &vs.nx};
  std::vector<TermValue> out;
  for (const VarRef* a : all) {
    for (double c : kBiases) {
      TermValue scaled = ok(variable_scaled_term(*a, c));
      out.push_back(scaled);
      for (const VarRef* b : all) {
        out.push_back(
            ok(linear_monomial_mul_variable_term(vs.env, *as_linear_monomial(scaled), *b)));
      }
    }
    for (const VarRef* b : all) out.push_back(ok(variable_mul_variable_term(*a, *b)));
  }
  return out;
}

TEST(TermValue, SumsAndDifferencesMatchTheGeneralOnes) {
  Vars vs;
  Shapes shapes(vs.env, 20261215);
  const std::vector<TermValue> terms = loop_terms(vs);
  int fast_cases = 0;
  // There are 609 terms, an odd count, so n and n + 609 differ in parity: across the six passes
  // each term is both added and subtracted.
  for (size_t n = 0; n < 6 * terms.size(); ++n) {
    const TermValue& t = terms[n % terms.size()];
    Expression self = shapes.make(6, 6, 6, true);
    const bool subtract = n % 2 == 1;
    SCOPED_TRACE("self " + stored_form(self) + "\nterm " + stored_form(term_expression(t)) +
                 (subtract ? ", subtracted" : ""));
    Expression general = clone_expression(self);
    Status g = expression_add_assign_owned(
        general, subtract ? expression_neg(term_expression(t)) : term_expression(t));
    TermValue added = t;
    if (subtract) term_neg(added);
    Expression fast = clone_expression(self);
    std::optional<Status> f = expression_add_term(fast, added);
    if (!f) {
      // The fast path may only decline for a term with quadratic terms when self has no quadratic
      // part, and it must then leave self as it was.
      EXPECT_TRUE(t.has_quadratic && !self.quadratic);
      EXPECT_EQ(stored_form(fast), stored_form(self));
      continue;
    }
    ++fast_cases;
    ASSERT_EQ(outcome(*f), outcome(g));
    EXPECT_EQ(stored_form(fast), stored_form(general));
  }
  // More fast cases than terms means the fast path took well over a sixth of the 3654 cases.
  EXPECT_GT(fast_cases, static_cast<int>(terms.size()));
}

TEST(TermValue, MonomialFormMatchesTheExpressionsOwn) {
  Vars vs;
  for (const TermValue& t : loop_terms(vs)) {
    auto from_term = as_linear_monomial(t);
    auto from_expression = as_linear_monomial(term_expression(t));
    ASSERT_EQ(from_term.has_value(), from_expression.has_value());
    if (!from_term) continue;
    // Offsets and biases compare by bits, so signed zeros and NaN payloads must come through
    // unchanged.
    EXPECT_TRUE(same_bits(from_term->offset, from_expression->offset));
    ASSERT_EQ(from_term->term.has_value(), from_expression->term.has_value());
    if (from_term->term) {
      EXPECT_EQ(from_term->term->idx, from_expression->term->idx);
      EXPECT_TRUE(same_bits(from_term->term->bias, from_expression->term->bias));
    }
  }
}

TEST(TermValue, AddingFromAnotherEnvironmentFailsAndChangesNothing) {
  Vars vs;
  Vars other;
  Expression self = monomial(vs.env, 1.0, &vs.x, 2.0);
  self.quadratic.emplace();
  TermValue t = ok(variable_mul_variable_term(other.x, other.y));
  std::string before = stored_form(self);
  std::optional<Status> f = expression_add_term(self, t);
  ASSERT_TRUE(f.has_value());
  // The message is checked as literal text, besides checking that self is unchanged.
  EXPECT_EQ(outcome(*f), "different environments encountered");
  EXPECT_EQ(stored_form(self), before);
}

TEST(TermValue, BuilderAdditionMatchesAddingItsExpression) {
  Vars vs;
  Vars other;
  Shapes shapes(vs.env, 20261216);
  std::vector<TermValue> terms = loop_terms(vs);
  // A term from another environment is added, so the builder's error path is compared as well.
  terms.push_back(ok(variable_mul_variable_term(other.x, other.i)));
  for (size_t n = 0; n < 4 * terms.size(); ++n) {
    const TermValue& t = terms[n % terms.size()];
    Expression start = shapes.make(6, 6, 6, true);
    SCOPED_TRACE("start " + stored_form(start) + "\nterm " + stored_form(term_expression(t)));
    ExpressionBuilder general(clone_expression(start));
    ExpressionBuilder fast(clone_expression(start));
    // A pair of a new row below the last waits in the builder: add one before, sometimes.
    if (n % 3 == 0) {
      general.add_quadratic(VarIdx(0), VarIdx(1), 0.5);
      fast.add_quadratic(VarIdx(0), VarIdx(1), 0.5);
    }
    Status g = general.add_expression(term_expression(t));
    Status f = fast.add_term(t);
    ASSERT_EQ(outcome(f), outcome(g));
    // The forms compare only after finish, so the two builders may hold pending pairs differently
    // as long as their final expressions agree.
    EXPECT_EQ(stored_form(fast.finish()), stored_form(general.finish()));
  }
}

}  // namespace
}  // namespace om::testing
