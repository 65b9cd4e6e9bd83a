// The expression builder against item-by-item addition: random terms and expressions in every
// order, bit-identical results (NaN payloads, signed zeros, infinities), and its refusals.
#include "core/expression_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <random>
#include <string>
#include <vector>

#include "expression_test_util.h"

namespace om {
namespace {

using testing::kInf;
using testing::kNaN;
using testing::same_bits;

// Every stored detail, biases as bit patterns: equal text means bit-identical values, iteration
// orders and part presence.
std::string stored_form(const Expression& e) {
  auto bits = [](double b) { return std::to_string(std::bit_cast<uint64_t>(b)); };
  std::string out = "offset " + bits(e.offset) + "\nlinear";
  for (const OneVarTerm& t : e.linear.biases.terms())
    out += " " + std::to_string(t.idx.v) + ":" + bits(t.bias);
  if (e.quadratic) {
    out += "\nquadratic";
    for (const TwoVarTerm& row : e.quadratic->adj()) {
      out += " [" + std::to_string(row.idx.v);
      for (const OneVarTerm& t : row.neighborhood.terms())
        out += " " + std::to_string(t.idx.v) + ":" + bits(t.bias);
      out += "]";
    }
  }
  if (e.higher_order) {
    out += "\nhigher";
    for (const auto& entry : *e.higher_order) out += " " + entry.key + ":" + bits(entry.bias);
  }
  return out;
}

// The reference: each addition applied at once, in place, by the kernel's single-term rules.
void reference_pair(Expression& e, VarIdx i, VarIdx j, double bias) {
  if (bias == 0.0) return;
  if (!e.quadratic) e.quadratic.emplace();
  double& slot = quadratic_entry(*e.quadratic, i, j);
  slot = bias_add(slot, bias);
}

void reference_monomial(Expression& e, std::vector<VarIdx> indices, double bias) {
  if (bias == 0.0) return;
  if (!e.higher_order) e.higher_order.emplace();
  double& slot = higher_order_entry(*e.higher_order, indices);
  slot = bias_add(slot, bias);
}

// Quiet NaNs only: a signalling NaN is quieted by some paths of the kernel and kept by others
// (a part taken over whole), which no sum of user input can tell apart.
const double kSpecial[] = {1.0,
                           -1.0,
                           0.5,
                           0.0,
                           -0.0,
                           kInf,
                           -kInf,
                           1e300,
                           -1e300,
                           5e-324,
                           kNaN,
                           std::bit_cast<double>(0x7ff8000000000123ULL),
                           std::bit_cast<double>(0xfff8000000000456ULL),
                           0.1,
                           -0.3};

struct Case {
  const char* name;
  int steps;
  uint32_t range;  // indices below this
  int order;       // 0 random, 1 descending, 2 ascending
  int read_every;  // a read of the sum so far every so many steps; 0: none
};

TEST(ExpressionBuilder, MatchesAddingEachTermInPlace) {
  const Case cases[] = {
      {"few indices, many repeats", 400, 6, 0, 7},
      {"random", 30000, 3000, 0, 0},
      {"random over few indices, no reads", 40000, 40, 0, 0},
      {"random, frequent reads", 3000, 500, 0, 5},
      {"descending", 40000, 1u << 16, 1, 0},
      {"ascending, rare reads", 12000, 1u << 16, 2, 3001},
  };
  std::mt19937 rng(5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::Vars vars;  // only the environment is used: indices are trusted by the builder
    EnvHandle env = vars.env;
    Expression ref(env);
    ExpressionBuilder builder(env);
    uint32_t run = c.order == 1 ? c.range : 0;
    auto next_index = [&] {
      if (c.order == 0 || rng() % 40 == 0) return VarIdx(static_cast<uint32_t>(rng() % c.range));
      run = c.order == 1 ? (run == 0 ? c.range - 1 : run - 1) : (run + 1) % c.range;
      return VarIdx(run);
    };
    auto next_bias = [&] {
      if (rng() % 3 == 0) return kSpecial[rng() % std::size(kSpecial)];
      return std::ldexp(static_cast<double>(rng() % 2001) - 1000.0,
                        static_cast<int>(rng() % 16) - 8);
    };
    for (int step = 0; step < c.steps; ++step) {
      const double bias = next_bias();
      switch (rng() % 8) {
        case 0:
        case 1:
        case 2: {
          VarIdx i = next_index();
          builder.add_linear(i, bias);
          linear_add_term(ref.linear, i, bias);
          break;
        }
        case 3:
        case 4: {
          VarIdx i = next_index(), j = next_index();
          builder.add_quadratic(i, j, bias);
          reference_pair(ref, i, j, bias);
          break;
        }
        case 5: {
          std::vector<VarIdx> m{next_index(), next_index(), next_index()};
          if (rng() % 2) m.push_back(m[0]);  // repeats are kept
          builder.add_higher(m, bias);
          reference_monomial(ref, m, bias);
          break;
        }
        case 6: {
          builder.add_constant(bias);
          expression_add_constant(ref, bias);
          break;
        }
        default: {
          // A small expression, sometimes scaled: stored zero terms and whole parts travel too.
          Expression item(env);
          item.offset = next_bias();
          linear_add_term(item.linear, next_index(), next_bias());
          if (rng() % 2) {
            item.quadratic.emplace();
            quadratic_entry(*item.quadratic, next_index(), next_index()) = next_bias();
          }
          if (rng() % 3 == 0) {
            item.higher_order.emplace();
            std::vector<VarIdx> m{next_index(), next_index(), next_index()};
            higher_order_entry(*item.higher_order, m) = next_bias();
          }
          const double coefficient = rng() % 3 == 0 ? next_bias() : 1.0;
          testing::ok(builder.add_expression(item, coefficient));
          testing::ok(expression_add_assign(
              ref, coefficient == 1.0 ? item : expression_scaled(item, coefficient)));
          break;
        }
      }
      if (c.read_every != 0 && step % c.read_every == 0) {
        ASSERT_EQ(stored_form(builder.current()), stored_form(ref)) << "step " << step;
        if (rng() % 4 == 0) {  // the sum so far added onto itself
          testing::ok(builder.add_expression(builder.current()));
          testing::ok(expression_add_assign(ref, ref));
        }
      }
    }
    ASSERT_EQ(stored_form(builder.finish()), stored_form(ref));
  }
}

// The reference of the reference: in-place sums of small expressions, in any order, against
// insertion into a plain sorted vector.
TEST(ExpressionAddAssign, SmallOperandsInAnyOrderMatchInsertion) {
  std::mt19937 rng(9);
  for (int order = 0; order < 3; ++order) {
    SCOPED_TRACE(order);
    testing::Vars vars;
    Expression sum(vars.env);
    std::vector<OneVarTerm> want;
    uint32_t run = 5000;
    for (int step = 0; step < 20000; ++step) {
      Expression item(vars.env);
      const size_t terms = 1 + rng() % 6;
      for (size_t k = 0; k < terms; ++k) {
        uint32_t idx = order == 0 ? static_cast<uint32_t>(rng() % 5000)
                                  : (order == 1 ? run-- % 5000 : static_cast<uint32_t>(step % 97));
        double bias = rng() % 3 == 0 ? kSpecial[rng() % std::size(kSpecial)]
                                     : static_cast<double>(rng() % 7) - 3.0;
        linear_add_term(item.linear, VarIdx(idx), bias);
      }
      for (const OneVarTerm& t : item.linear.biases.terms()) {
        if (t.bias == 0.0) continue;
        auto it = std::lower_bound(want.begin(), want.end(), t.idx,
                                   [](const OneVarTerm& a, VarIdx i) { return a.idx < i; });
        if (it == want.end() || it->idx != t.idx) it = want.insert(it, OneVarTerm{t.idx, 0.0});
        it->bias = bias_add(it->bias, t.bias);
      }
      if (rng() % 2)
        testing::ok(expression_add_assign(sum, item));
      else
        testing::ok(expression_add_assign_owned(sum, std::move(item)));
    }
    const auto& got = sum.linear.biases.terms();
    ASSERT_EQ(got.size(), want.size());
    for (size_t k = 0; k < got.size(); ++k) {
      ASSERT_EQ(got[k].idx, want[k].idx);
      ASSERT_TRUE(same_bits(got[k].bias, want[k].bias)) << "index " << got[k].idx.v;
    }
  }
}

TEST(ExpressionBuilder, PartsComeWholeOrTermByTermAsInPlaceAddition) {
  testing::Vars v;
  // A quadratic part holding a stored zero pair and an empty row is taken whole by a sum
  // without one, then only its non-zero pairs are added.
  Expression item(v.env);
  item.quadratic.emplace();
  quadratic_entry(*item.quadratic, v.x.idx, v.y.idx) = 0.0;
  quadratic_entry(*item.quadratic, v.s.idx, v.t.idx) = 2.0;
  item.quadratic->mutable_adj().push_back(TwoVarTerm{v.r.idx, {}});
  item.higher_order.emplace();
  std::vector<VarIdx> m{v.x.idx, v.s.idx, v.i.idx};
  higher_order_entry(*item.higher_order, m) = 0.0;

  struct Step {
    const char* name;
    bool owned;
    double coefficient;
  };
  const Step steps[] = {{"copied", false, 1.0},
                        {"owned", true, 1.0},
                        {"scaled", false, -2.0},
                        {"scaled by zero", false, 0.0}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    Expression ref(v.env);
    ExpressionBuilder builder(v.env);
    for (int k = 0; k < 2; ++k) {
      Expression operand = s.coefficient == 1.0 ? item : expression_scaled(item, s.coefficient);
      testing::ok(expression_add_assign(ref, operand));
      if (s.owned)
        testing::ok(builder.add_expression_owned(Expression(item)));
      else
        testing::ok(builder.add_expression(item, s.coefficient));
    }
    EXPECT_EQ(stored_form(builder.finish()), stored_form(ref));
  }
}

TEST(ExpressionBuilder, RefusedOperandsAddNothing) {
  testing::Vars v;
  testing::Vars other;
  ExpressionBuilder builder(v.env);
  builder.add_linear(v.x.idx, 1.5);
  const std::string before = stored_form(builder.current());

  Status st = builder.add_expression(testing::var(other.x), 1.0);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().kind(), ErrorKind::DifferentEnvironments);
  st = builder.add_variable(other.x);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().kind(), ErrorKind::DifferentEnvironments);
  ASSERT_TRUE(v.env.write()->remove_variable(v.q.idx));
  st = builder.add_variable(v.q, 2.0);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().kind(), ErrorKind::VariableNotExisting);
  EXPECT_EQ(stored_form(builder.current()), before);

  testing::ok(builder.add_variable(v.y, -1.0));
  Expression want(v.env);
  linear_add_term(want.linear, v.x.idx, 1.5);
  linear_add_term(want.linear, v.y.idx, -1.0);
  EXPECT_EQ(stored_form(builder.finish()), stored_form(want));
}

// A builder continues its start; monomials of fewer than three indices land in the lower parts.
TEST(ExpressionBuilder, StartAndShortMonomials) {
  testing::Vars v;
  Expression start = testing::constant(v.env, -0.0);
  linear_add_term(start.linear, v.y.idx, 1.0);
  ExpressionBuilder builder(std::move(start));
  std::vector<VarIdx> none;
  std::vector<VarIdx> one{v.y.idx};
  std::vector<VarIdx> two{v.s.idx, v.x.idx};
  builder.add_higher(none, 0.0);  // a zero term changes nothing, not even the sign of zero
  builder.add_higher(one, 2.0);
  builder.add_higher(two, 3.0);
  Expression got = builder.finish();
  EXPECT_TRUE(same_bits(got.offset, -0.0));
  EXPECT_EQ(testing::linear_terms(got),
            (std::vector<std::pair<uint32_t, double>>{{v.y.idx.v, 3.0}}));
  EXPECT_EQ(testing::quadratic_pairs(got),
            (std::vector<testing::Pair>{{v.x.idx.v, v.s.idx.v, 3.0}}));
  EXPECT_FALSE(got.higher_order.has_value());
}

}  // namespace
}  // namespace om
