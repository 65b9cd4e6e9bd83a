// Long products poll the installed interrupt check: a request stops them with Interrupted and
// leaves the operands as they were; a check that never asks to stop changes no result.
#include "core/interrupt.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "core/expression.h"
#include "expression_test_util.h"
#include "interrupt_test_util.h"

namespace om {
namespace {

using namespace om::testing;

TEST(Interrupt, LongProductsStopWithOperandsUnchanged) {
  EnvHandle env = EnvHandle::make();
  std::vector<VarRef> xs;
  for (int k = 0; k < 400; ++k)
    xs.push_back(add_var(env, "x" + std::to_string(k), k % 3 ? Vtype::Integer : Vtype::Binary));
  // 400 linear terms (80,200 pairs in the square); 20 terms squared (210 pairs, whose square
  // forms 44,100 monomials).
  Expression linear(env), small(env);
  for (int k = 0; k < 400; ++k) linear_add_term(linear.linear, xs[k].idx, 1.0 + k);
  for (int k = 0; k < 20; ++k) linear_add_term(small.linear, xs[k].idx, 1.0 + k);
  Expression quadratic = mul(small, small);
  Expression big_quadratic = mul(linear, small);  // 7,790 pairs

  struct Case {
    const char* name;
    const Expression& operand;
    std::function<Status(Expression&)> run;
  };
  const Case cases[] = {
      {"square of a linear part", linear,
       [](Expression& e) { return expression_pow_assign(e, 2); }},
      {"product of linear parts", linear,
       [&](Expression& e) { return expression_mul_assign(e, linear); }},
      {"product into a result", linear,
       [](Expression& e) {
         Expression result(e.envidx);
         return expression_product(e, e, result);
       }},
      {"power of a quadratic part", quadratic,
       [](Expression& e) { return expression_pow_assign(e, 2); }},
      {"quadratic times linear", quadratic,
       [&](Expression& e) { return expression_mul_assign(e, linear); }},
      {"product by a variable", big_quadratic,
       [&](Expression& e) { return expression_mul_variable(e, xs[7]); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Expression want = c.operand;
    ok(c.run(want));  // no check installed
    {
      // Asked at every poll, never stopping: the same result.
      CountingCheck check(INT_MAX);
      Expression got = c.operand;
      ok(c.run(got));
      EXPECT_GT(check.calls(), 0);
      EXPECT_EQ(expression_debug(got), expression_debug(want));
    }
    for (int stop_at : {1, 2}) {
      CountingCheck check(stop_at);
      Expression e = c.operand;
      Status st = c.run(e);
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().kind(), ErrorKind::Interrupted);
      EXPECT_EQ(check.calls(), stop_at);
      EXPECT_EQ(expression_debug(e), expression_debug(c.operand));
    }
  }
}

}  // namespace
}  // namespace om
