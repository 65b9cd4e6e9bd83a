// The one-pass substitution against the kernel's one-variable-at-a-time substitution on seeded
// random models: every expression must come out bit for bit the same.
#include "transform/fresh_substitution.h"

#include <gtest/gtest.h>

#include <random>

#include "core/products.h"
#include "core/substitution.h"
#include "transform_test_util.h"

namespace om::testing {
namespace {

// Full text of an expression including stored zero terms and part presence, exact digits.
std::string exact(const Expression& e) { return show(e); }

// Picks one of eight cases: one each for +0.0, −0.0 and a whole number from −3 to 3 (rng() % 7 is
// 0..6, minus 3), and five for a uniform real in [−5, 5). Signed zeros and small whole numbers
// make exact cancellations common, which the bit-for-bit comparison then checks.
double random_bias(std::mt19937_64& rng) {
  switch (rng() % 8) {
    case 0:
      return 0.0;
    case 1:
      return -0.0;
    case 2:
      return static_cast<double>(static_cast<int>(rng() % 7) - 3);
    default:
      return std::uniform_real_distribution<double>(-5, 5)(rng);
  }
}

TEST(FreshSubstitution, MatchesSequentialSubstitution) {
  for (uint64_t seed = 1; seed <= 2000; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937_64 rng(seed);
    Model a = model_new_with_environment("m");
    // 2 to 7 variables, since rng() % 6 is 0..5, each binary or integer by a coin flip.
    const int nvars = 2 + static_cast<int>(rng() % 6);
    std::vector<VarRef> vars;
    for (int i = 0; i < nvars; ++i) {
      vars.push_back(add_var(a.environment, "v" + std::to_string(i),
                             rng() % 2 ? Vtype::Binary : Vtype::Integer, std::nullopt));
    }
    // A variable gets a linear term when rng() % 3 is nonzero, two times in three. A product is a
    // scaled single variable times an independently drawn one, so squares occur. Only the
    // objective and the first constraint (c == 0) get products, at most 7.
    auto random_expr = [&](bool with_products) {
      Expression e(a.environment);
      e.offset = random_bias(rng);
      for (const VarRef& v : vars)
        if (rng() % 3) e.linear.biases.add(v.idx, random_bias(rng));  // zero terms kept
      const int products = with_products ? static_cast<int>(rng() % 8) : 0;
      for (int k = 0; k < products; ++k) {
        Expression p = build(a.environment, {0.0, {{vars[rng() % vars.size()], random_bias(rng)}}});
        ok(expression_mul_assign(p,
                                 build(a.environment, {0.0, {{vars[rng() % vars.size()], 1.0}}})));
        ok(expression_add_assign(e, p));
      }
      return e;
    };
    a.objective = random_expr(true);
    const int ncons = static_cast<int>(rng() % 4);
    for (int c = 0; c < ncons; ++c) {
      ok(constraints_add(
          a.constraints,
          Constraint{random_expr(c == 0), 1.0, Comparator::Le, "c" + std::to_string(c), false},
          std::nullopt));
    }
    // b is cloned before any fresh variable exists, and the fresh ones are then added to both
    // environments in one order. That keeps names and indices equal, which lets vars[k].idx serve
    // for b and the final env_names comparison hold.
    Model b = model_deep_clone(a);

    // Replace a random subset, in a random order, each by offset + Σ w·fresh.
    std::vector<size_t> order(vars.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    // Keeps one to all of the shuffled indices: with 5 variables and rng() % 5 == 2, the first 3
    // are replaced.
    order.resize(1 + rng() % order.size());
    std::vector<FreshSubstitution> subs;
    std::vector<std::pair<VarRef, Expression>> sequential;
    for (size_t k : order) {
      const double offset = random_bias(rng);
      // 0 to 3 fresh binaries; with none, the replacement is only the constant.
      const int nfresh = static_cast<int>(rng() % 4);
      Expression ra(a.environment), rb(b.environment);
      ra.offset = rb.offset = offset;
      for (int f = 0; f < nfresh; ++f) {
        const std::string name = "f" + std::to_string(k) + "_" + std::to_string(f);
        VarRef fa = add_var(a.environment, name, Vtype::Binary);
        VarRef fb = add_var(b.environment, name, Vtype::Binary);
        const double w = 1.0 + static_cast<double>(rng() % 4);
        linear_add_term(ra.linear, fa.idx, w);
        linear_add_term(rb.linear, fb.idx, w);
      }
      subs.push_back({vars[k].idx, std::move(ra)});
      sequential.emplace_back(VarRef{b.environment, vars[k].idx}, std::move(rb));
    }
    // The batch gets the same replacements in the same order as the sequential loop below, so the
    // two results must agree term for term.
    ok(model_substitute_fresh(a, subs));
    for (const auto& [v, r] : sequential) ok(model_substitute(b, v, r));

    EXPECT_EQ(exact(a.objective), exact(b.objective));
    EXPECT_TRUE(same_bits(a.objective.offset, b.objective.offset));
    ASSERT_EQ(a.constraints.size(), b.constraints.size());
    for (size_t c = 0; c < a.constraints.size(); ++c) {
      const Expression& ea = a.constraints.at(c).constraint.lhs;
      const Expression& eb = b.constraints.at(c).constraint.lhs;
      EXPECT_EQ(exact(ea), exact(eb));
      EXPECT_TRUE(same_bits(ea.offset, eb.offset));
    }
    EXPECT_EQ(env_names(a.environment), env_names(b.environment));
  }
}

}  // namespace
}  // namespace om::testing

namespace om::testing {
namespace {

// A pair that cancels a linear term in the batch's last rebuild leaves a stored zero; in an
// earlier rebuild the later ones drop it.
TEST(FreshSubstitution, ZeroMadeByTheLastRebuildStays) {
  // The objective is o + z + x·o. Replacing x by y − 1 turns x·o into y·o − o, so o's coefficient
  // becomes 1 − 1 = 0. With last true, z goes first and x's rebuild leaves o:0; otherwise the
  // later rebuild for z drops it.
  for (bool last : {true, false}) {
    SCOPED_TRACE(last);
    Model a = model_new_with_environment("m");
    VarRef o = add_var(a.environment, "o", Vtype::Integer, range(0, 3));
    VarRef x = add_var(a.environment, "x", Vtype::Integer, range(0, 3));
    VarRef z = add_var(a.environment, "z", Vtype::Integer, range(0, 3));
    Expression xo = build(a.environment, {0.0, {{x, 1.0}}});
    ok(expression_mul_assign(xo, build(a.environment, {0.0, {{o, 1.0}}})));
    a.objective = build(a.environment, {0.0, {{o, 1.0}, {z, 1.0}}});
    ok(expression_add_assign(a.objective, xo));
    Model b = model_deep_clone(a);
    // y and w are added to both environments after the clone, in one order, so their indices
    // match.
    VarRef ya = add_var(a.environment, "y", Vtype::Binary);
    VarRef yb = add_var(b.environment, "y", Vtype::Binary);
    VarRef wa = add_var(a.environment, "w", Vtype::Binary);
    VarRef wb = add_var(b.environment, "w", Vtype::Binary);
    Expression rxa = build(a.environment, {-1.0, {{ya, 1.0}}});
    Expression rxb = build(b.environment, {-1.0, {{yb, 1.0}}});
    Expression rza = build(a.environment, {0.0, {{wa, 1.0}}});
    Expression rzb = build(b.environment, {0.0, {{wb, 1.0}}});
    std::vector<FreshSubstitution> subs;
    std::vector<std::pair<VarRef, Expression>> seq;
    if (last) {
      subs = {{z.idx, rza}, {x.idx, rxa}};
      seq = {{VarRef{b.environment, z.idx}, rzb}, {VarRef{b.environment, x.idx}, rxb}};
    } else {
      subs = {{x.idx, rxa}, {z.idx, rza}};
      seq = {{VarRef{b.environment, x.idx}, rxb}, {VarRef{b.environment, z.idx}, rzb}};
    }
    ok(model_substitute_fresh(a, subs));
    for (const auto& [v, r] : seq) ok(model_substitute(b, v, r));
    EXPECT_EQ(show(a.objective), show(b.objective));
    EXPECT_EQ(show(a.objective).find("o:0") != std::string::npos, last);
  }
}

}  // namespace
}  // namespace om::testing
