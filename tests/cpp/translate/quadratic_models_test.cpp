/*
 * Tests conversion between models and QUBO matrices or BQM arrays. model_to_qubo and model_to_bqm
 * flatten an objective into indexed data. qubo_to_model and bqm_to_model rebuild a model and check
 * their sizes and indices, and mixed variable types or constraints are refused.
 */
#include "translate/quadratic_models.h"

#include <gtest/gtest.h>

#include "translate_test_util.h"

namespace om::testing {
namespace {

TEST(Qubo, MatrixInEnvironmentOrder) {
  EnvHandle env = EnvHandle::make();
  VarRef x = add_var(env, "x", Vtype::Binary);
  VarRef y = add_var(env, "y", Vtype::Binary);
  add_var(env, "z", Vtype::Binary);
  Model m = model_new("q", Sense::Min, env);
  m.objective = sum(lin(env, {{x, 2}}, 1.5), times(x, y, 3));
  QuboData q = ok(model_to_qubo(m));
  EXPECT_EQ(q.variable_names, (std::vector<std::string>{"x", "y", "z"}));
  // Row-major 3×3 matrix over x, y and z in environment order, with z included though unused: the
  // linear 2 sits on the diagonal and the pair coefficient 3 splits into 1.5 at (x, y) and at (y,
  // x).
  EXPECT_EQ(q.matrix, (std::vector<double>{2, 1.5, 0, 1.5, 0, 0, 0, 0, 0}));
  // The constant 1.5 becomes the offset, not a matrix cell.
  EXPECT_EQ(q.offset, 1.5);
  EXPECT_EQ(q.vtype, Vtype::Binary);

  Model back = ok(qubo_to_model(q.matrix, q.size, q.offset, q.variable_names, q.name, q.vtype));
  // The QUBO data rebuilds to the same objective.
  EXPECT_TRUE(expression_equal_contents_both(back.objective, m.objective));
}

TEST(Qubo, CellsToModel) {
  const std::vector<double> cells = {1, 2, 3, 4};
  // Without names the variables become x_0 and x_1, and the model is "unnamed".
  Model m = ok(qubo_to_model(cells, 2, 0.0, std::nullopt, std::nullopt, Vtype::Binary));
  EXPECT_EQ(m.name, "unnamed");
  VarRef a = ok(environment_get_variable(m.environment, "x_0"));
  VarRef b = ok(environment_get_variable(m.environment, "x_1"));
  // Diagonal cells 1 and 4 become linear terms; the off-diagonal cells 2 and 3 add to one pair
  // with 5.
  EXPECT_TRUE(expression_equal_contents_both(
      m.objective, sum(lin(m.environment, {{a, 1}, {b, 4}}), times(a, b, 5))));
  // Opposite cells that cancel create no pair.
  Model none = ok(qubo_to_model(std::vector<double>{0, 1, -1, 0}, 2, 0.0, std::nullopt,
                                std::nullopt, Vtype::Binary));
  EXPECT_FALSE(none.objective.quadratic.has_value());
  // Three variables with only two names is refused.
  auto r = qubo_to_model(std::vector<double>(9, 0.0), 3, 0.0, std::vector<std::string>{"a", "b"},
                         std::nullopt, Vtype::Binary);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(),
            "number of variable names does not match number of variables: is 2, expected 3");
}

TEST(Bqm, VariableOrderAndPositions) {
  EnvHandle env = EnvHandle::make();
  std::vector<VarRef> v;
  for (int k = 0; k < 4; ++k) v.push_back(add_var(env, "v" + std::to_string(k), Vtype::Binary));
  Model m = model_new("m", Sense::Min, env);
  m.objective = sum(sum(lin(env, {{v[3], 1}}), times(v[1], v[3], 1)), times(v[0], v[2], 2));
  BqmData d = ok(model_to_bqm(m));
  // v3 comes first as the only linear term, then v0, v2 and v1 as they are met in the pairs (v0,
  // v2) and (v1, v3); linears follows that order.
  EXPECT_EQ(d.names, (std::vector<std::string>{"v3", "v0", "v2", "v1"}));
  EXPECT_EQ(d.linears, (std::vector<double>{1, 0, 0, 0}));
  EXPECT_EQ(d.quads, (std::vector<double>{2, 1}));
  // Rows and columns are positions in names: pair (v0, v2) is (1, 2) with 2, and pair (v1, v3) is
  // (3, 0) with 1.
  EXPECT_EQ(d.quads_rows, (std::vector<uint64_t>{1, 3}));
  EXPECT_EQ(d.quads_cols, (std::vector<uint64_t>{2, 0}));

  const std::vector<std::string> names = {"a", "b"};
  const std::vector<double> one = {1.0};
  const std::vector<uint64_t> past = {2};
  const std::vector<uint64_t> zero = {0};
  // A linear index of 2 with only two names is out of bounds.
  auto r = bqm_to_model(names, Vtype::Binary, 0.0, one, past, {}, {}, {}, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::IndexOutOfBounds);
  r = bqm_to_model(names, Vtype::Binary, 0.0, one, zero, one, zero, past, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(),
            "index out of bounds: quads_cols[0] = 2 is not below the number of variables (2)");
  // Surplus entries of the longer array of a group are not read.
  Model ok_model = ok(bqm_to_model(names, Vtype::Spin, 1.0, one, std::vector<uint64_t>{0, 9}, one,
                                   zero, zero, std::nullopt));
  // Only index 0 is read for the one linear value; for Spin the square of variable 0 equals 1, so
  // the quad 1 on (0, 0) joins the offset 1 to give 2.
  EXPECT_EQ(ok_model.objective.offset, 2.0);
}

TEST(QuboAndBqm, Refusals) {
  EnvHandle env = EnvHandle::make();
  VarRef a = add_var(env, "a", Vtype::Binary);
  VarRef s = add_var(env, "s", Vtype::Spin);
  Model mixed = model_new("m", Sense::Min, env);
  mixed.objective = lin(env, {{a, 1}, {s, 1}});
  EXPECT_EQ(model_to_qubo(mixed).error().display(),
            "unexpected Vtype: model's variables must be a single vtype");
  EXPECT_EQ(model_to_bqm(mixed).error().display(),
            "unexpected Vtype: variables have different vtypes");
  // A model with no variables converts to QUBO but not to BQM, which gives the mixed-vtype
  // message.
  Model empty = model_new("e", Sense::Min, EnvHandle::make());
  EXPECT_TRUE(model_to_qubo(empty));
  EXPECT_EQ(model_to_bqm(empty).error().display(),
            "unexpected Vtype: variables have different vtypes");
  Model max = model_new("m", Sense::Max, env);
  add_named(max, lin(env, {{a, 1}}), Comparator::Le, 1, "c");
  // This model shares the environment holding both Binary a and Spin s, yet the error is about the
  // constraint, so that check comes first.
  EXPECT_EQ(model_to_qubo(max).error().kind(), ErrorKind::ModelNotUnconstrained);
}

}  // namespace
}  // namespace om::testing
