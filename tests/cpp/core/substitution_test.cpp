// Substitution in expressions and models, including the all-or-nothing model rewrite and the
// removal rule of the replaced variable.
#include "core/substitution.h"

#include <gtest/gtest.h>

#include "core/evaluation.h"
#include "core/model_walks.h"
#include "core/specs.h"
#include "model_test_util.h"

namespace om {
namespace {

using testing::add_constraint;
using testing::constant;
using testing::linear_terms;
using testing::mul;
using testing::ok;
using testing::Pair;
using testing::quadratic_pairs;
using testing::scaled;
using testing::sum;
using testing::var;

using Lin = std::vector<std::pair<uint32_t, double>>;

class SubstituteTest : public ::testing::Test, public testing::Vars {
 protected:
  Expression sub(const Expression& e, const VarRef& v, const Expression& r) {
    return ok(expression_substitute(e, v, r));
  }
  Expression j_plus_1() { return sum(var(j), constant(env, 1.0)); }
};

TEST_F(SubstituteTest, ReplacesTermsOfEveryDegree) {
  // 2i + 3 with i := j + 1 gives 2j + 5.
  Expression e1 = sub(sum(scaled(var(i), 2.0), constant(env, 3.0)), i, j_plus_1());
  EXPECT_EQ(linear_terms(e1), (Lin{{j.idx.v, 2.0}}));
  EXPECT_EQ(e1.offset, 5.0);

  // Without i: the same non-zero terms; a cancelled term is not carried over.
  Expression cancelled = sum(scaled(var(j), 3.0), var(r));
  linear_add_term(cancelled.linear, r.idx, -1.0);
  cancelled.offset = 1.0;
  Expression e2 = sub(cancelled, i, j_plus_1());
  EXPECT_EQ(linear_terms(e2), (Lin{{j.idx.v, 3.0}}));
  EXPECT_EQ(e2.offset, 1.0);

  // x·y with the binary x := y reduces y·y to y.
  Expression e3 = sub(mul(var(x), var(y)), x, var(y));
  EXPECT_EQ(linear_terms(e3), (Lin{{y.idx.v, 1.0}}));
  EXPECT_TRUE(quadratic_pairs(e3).empty());

  // i·j with i := j + 1 gives j² + j; i² with i := j + 1 gives j² + 2j + 1.
  Expression e4 = sub(mul(var(i), var(j)), i, j_plus_1());
  EXPECT_EQ(linear_terms(e4), (Lin{{j.idx.v, 1.0}}));
  EXPECT_EQ(quadratic_pairs(e4), (std::vector<Pair>{{j.idx.v, j.idx.v, 1.0}}));
  Expression e5 = sub(scaled(mul(var(i), var(i)), 3.0), i, j_plus_1());
  EXPECT_EQ(linear_terms(e5), (Lin{{j.idx.v, 6.0}}));
  EXPECT_EQ(quadratic_pairs(e5), (std::vector<Pair>{{j.idx.v, j.idx.v, 3.0}}));
  EXPECT_EQ(e5.offset, 3.0);

  // A monomial: replaced inside, or carried over whole.
  Expression xyi = scaled(mul(mul(var(x), var(y)), var(i)), 2.0);
  Expression e6 = sub(xyi, i, var(r));
  const VarIdx xyr[] = {x.idx, y.idx, r.idx};
  ASSERT_TRUE(e6.higher_order.has_value());
  EXPECT_EQ(higher_order_get(*e6.higher_order, xyr), 2.0);
  Expression e7 = sub(xyi, j, var(r));
  const VarIdx xyi_idx[] = {x.idx, y.idx, i.idx};
  EXPECT_EQ(higher_order_get(*e7.higher_order, xyi_idx), 2.0);
}

TEST_F(SubstituteTest, ChecksInOrder) {
  testing::Vars other;
  Expression e = var(i);
  auto err = [&](const Expression& ex, const VarRef& v, const Expression& r) {
    Result<Expression> res = expression_substitute(ex, v, r);
    return res ? std::string("<ok>") : res.error().display();
  };
  EXPECT_EQ(err(e, other.i, var(other.j)), "different environments encountered");
  EXPECT_EQ(err(e, i, var(other.j)), "different environments encountered");

  Expression uses_q = sum(var(i), var(q));
  env.write()->remove_variable(r.idx);
  EXPECT_EQ(err(e, r, var(j)), "variable does not exist: " + std::to_string(r.idx.v));
  env.write()->remove_variable(q.idx);
  // A removed variable elsewhere in the expression or in the replacement is reported too.
  EXPECT_EQ(err(uses_q, i, var(j)), "variable does not exist: " + std::to_string(q.idx.v));
  EXPECT_EQ(err(var(j), i, uses_q), "variable does not exist: " + std::to_string(q.idx.v));
}

class ModelSubstituteTest : public SubstituteTest {
 protected:
  Model m = model_new("m", Sense::Min, env);
};

TEST_F(ModelSubstituteTest, RewritesAndRemovesTheVariable) {
  m.objective = scaled(var(i), 2.0);
  add_constraint(m, var(i), Comparator::Le, 4.0, "cap");
  ok(model_substitute(m, i, j_plus_1()));
  const Constraint& cap = *m.constraints.find("cap");
  EXPECT_EQ(linear_terms(cap.lhs), (Lin{{j.idx.v, 1.0}}));
  EXPECT_EQ(cap.lhs.offset, 1.0);  // the produced constant stays on the left
  EXPECT_EQ(cap.rhs, 4.0);
  EXPECT_EQ(m.objective.offset, 2.0);

  EXPECT_FALSE(environment_get_variable(env, "i").has_value());
  EXPECT_EQ(ok(environment_get_variable(env, "j")).idx, j.idx);
  const uint32_t next = env.read()->next_index();
  EXPECT_EQ(testing::add_var(env, "fresh", Vtype::Real).idx.v, next);
  EXPECT_GT(next, i.idx.v);
}

TEST_F(ModelSubstituteTest, KeepsAVariableThatTheModelStillUses) {
  m.objective = var(i);
  ok(model_substitute(m, i, sum(var(i), var(j))));
  EXPECT_TRUE(environment_get_variable(env, "i").has_value());
  // Named by the replacement alone, which the caller still holds.
  m.objective = var(j);
  ok(model_substitute(m, i, sum(var(i), constant(env, 1.0))));
  EXPECT_TRUE(environment_get_variable(env, "i").has_value());
  // A binary variable whose inverted partner is in the environment, named or not.
  m.objective = sum(var(nx), var(y));
  ok(model_substitute(m, x, sum(constant(env, 1.0), scaled(var(y), -1.0))));
  EXPECT_TRUE(environment_get_variable(env, "x").has_value());
  m.objective = var(y);
  ok(model_substitute(m, x, var(y)));
  EXPECT_TRUE(environment_get_variable(env, "x").has_value());

  // Also an inverted binary variable that the replacement contains.
  m.objective = var(nx);
  ok(model_substitute(m, nx, sum(var(nx), var(y))));
  EXPECT_TRUE(environment_get_variable(env, "~x").has_value());
  // Replaced by its complement, it goes.
  ok(model_substitute(m, nx, sum(constant(env, 1.0), scaled(var(x), -1.0))));
  EXPECT_FALSE(environment_get_variable(env, "~x").has_value());
}

TEST_F(ModelSubstituteTest, RemovesFromTheVariablesOwnEnvironment) {
  // An objective of another environment: the variable leaves that one, not the model's.
  testing::Vars other;
  m.objective = sum(var(other.i), var(other.j));
  ok(model_substitute(m, other.i, var(other.j)));
  EXPECT_FALSE(environment_get_variable(other.env, "i").has_value());
  EXPECT_EQ(env.read()->num_variables(), 9u);
}

TEST_F(ModelSubstituteTest, AllOrNothing) {
  m.objective = scaled(var(i), 2.0);
  add_constraint(m, var(i), Comparator::Le, 4.0, "first");
  testing::Vars other;
  Constraint foreign = ok(constraint_new(var(other.i), Comparator::Le, 1.0, "foreign"));
  ASSERT_TRUE(m.constraints.insert("foreign", std::move(foreign)));

  Status s = model_substitute(m, i, j_plus_1());
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().kind(), ErrorKind::DifferentEnvironments);
  EXPECT_EQ(linear_terms(m.objective), (Lin{{i.idx.v, 2.0}}));
  EXPECT_EQ(linear_terms(m.constraints.find("first")->lhs), (Lin{{i.idx.v, 1.0}}));
  EXPECT_TRUE(environment_get_variable(env, "i").has_value());
}

TEST_F(ModelSubstituteTest, RemovedIndexMetLaterIsReported) {
  m.objective = var(i);
  Model other = model_new("other", Sense::Min, env);  // shares the environment
  other.objective = sum(var(i), var(j));
  add_constraint(other, var(j), Comparator::Le, 1.0, "c");
  ok(model_substitute(m, i, var(j)));
  const std::string gone = "variable does not exist: " + std::to_string(i.idx.v);

  auto text = [](const auto& r) { return r ? std::string("<ok>") : r.error().display(); };
  EXPECT_EQ(text(model_variable_refs(other)), gone);
  EXPECT_EQ(text(model_specs(other)), gone);
  EXPECT_EQ(text(model_num_variables(other)), gone);
  EXPECT_EQ(text(model_substitute(other, j, var(r))), gone);
  EXPECT_EQ(linear_terms(other.constraints.find("c")->lhs), (Lin{{j.idx.v, 1.0}}));
  Solution sol;
  ok(solution_add_real_column(sol, "j", {1.0}));
  EXPECT_EQ(text(model_evaluate_solution(other, sol, std::nullopt)), gone);
}

}  // namespace
}  // namespace om
