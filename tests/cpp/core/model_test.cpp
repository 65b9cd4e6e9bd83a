// Models, their copies, and the model walks.
#include "core/model.h"

#include <gtest/gtest.h>

#include "core/model_walks.h"
#include "model_test_util.h"

namespace om {
namespace {

using testing::add_constraint;
using testing::add_var;
using testing::names_of;
using testing::ok;
using testing::sum;
using testing::var;

// A missing name gives "unnamed", but an empty string is kept as it is; the objective is bound to
// the same environment cell that was passed in.
TEST(Model, Construction) {
  auto env = EnvHandle::make();
  Model m = model_new(std::nullopt, Sense::Max, env);
  EXPECT_EQ(m.name, "unnamed");
  EXPECT_EQ(m.sense, Sense::Max);
  EXPECT_TRUE(m.constraints.empty());
  EXPECT_EQ(m.objective.offset, 0.0);
  EXPECT_TRUE(m.objective.linear.biases.empty());
  EXPECT_TRUE(m.objective.envidx.same_cell(env));
  EXPECT_EQ(model_new(std::string(), Sense::Min, env).name, "");

  // This model gets its own new environment and defaults to Min.
  Model own = model_new_with_environment("q");
  EXPECT_EQ(own.sense, Sense::Min);
  EXPECT_EQ(own.name, "q");
  EXPECT_NE(environment_id(own.environment), environment_id(env));
  EXPECT_EQ(sense_text(Sense::Min), "Minimize");
  EXPECT_EQ(sense_text(Sense::Max), "Maximize");
}

TEST(Model, DeepCloneSharesNothingPlainCopySharesTheEnvironment) {
  auto env = EnvHandle::make();
  VarRef x = add_var(env, "x", Vtype::Binary);
  VarRef y = add_var(env, "y", Vtype::Integer);
  Model m = model_new("m", Sense::Max, env);
  m.objective = sum(var(x), var(y));
  add_constraint(m, var(x), Comparator::Le, 1.0, "b");
  add_constraint(m, var(y), Comparator::Ge, 2.0, "a");

  // The deep clone keeps the constraints' insertion order ("b" before "a") and binds every
  // expression to a new environment. A variable added there leaves the original's count at 2.
  Model clone = model_deep_clone(m);
  EXPECT_EQ(clone.name, "m");
  EXPECT_EQ(clone.sense, Sense::Max);
  ASSERT_EQ(clone.constraints.size(), 2u);
  EXPECT_EQ(clone.constraints.at(0).key, "b");
  EXPECT_EQ(clone.constraints.at(1).key, "a");
  EXPECT_EQ(clone.constraints.at(1).constraint.rhs, 2.0);
  EXPECT_EQ(clone.constraints.at(1).constraint.comparator, Comparator::Ge);
  EXPECT_NE(environment_id(clone.environment), environment_id(env));
  EXPECT_TRUE(clone.objective.envidx.same_cell(clone.environment));
  EXPECT_TRUE(clone.constraints.at(0).constraint.lhs.envidx.same_cell(clone.environment));
  EXPECT_TRUE(expression_equal_contents_both(clone.objective, m.objective));
  add_var(clone.environment, "z", Vtype::Real);
  EXPECT_EQ(environment_num_variables(env), 2u);

  // A plain copy shares the environment, so w added to the copy raises the original's count to 3.
  Model copy = m;
  add_var(copy.environment, "w", Vtype::Real);
  EXPECT_EQ(environment_num_variables(m.environment), 3u);
}

// Variables are added in the order w, z, y, x, so their indices rise in that order; nw is w's
// inverted partner, making five in all.
class WalkTest : public ::testing::Test {
 protected:
  EnvHandle env = EnvHandle::make();
  VarRef w = add_var(env, "w", Vtype::Binary);
  VarRef z = add_var(env, "z", Vtype::Binary);
  VarRef y = add_var(env, "y", Vtype::Integer);
  VarRef x = add_var(env, "x", Vtype::Integer);
  VarRef nw = ok(variable_invert(w));
  Model m = model_new("m", Sense::Min, env);
};

TEST_F(WalkTest, VariablesInOrderOfFirstOccurrence) {
  // Within one expression the walk goes in index order: x + y gives y, then x. c1 then adds z, c2
  // adds w, and the inverted nw is skipped. Among the constraints alone, c1 gives z and y, and c2
  // adds w.
  m.objective = sum(var(x), var(y));
  add_constraint(m, sum(var(y), var(z)), Comparator::Le, 1.0, "c1");
  add_constraint(m, sum(sum(var(z), var(w)), var(nw)), Comparator::Ge, 0.0, "c2");
  EXPECT_EQ(names_of(ok(model_variable_refs(m))), (std::vector<std::string>{"y", "x", "z", "w"}));
  EXPECT_EQ(names_of(ok(constraint_variable_refs(m))), (std::vector<std::string>{"z", "y", "w"}));

  // The lazy walk yields the same and stays ended.
  ModelVariables walk(m);
  std::vector<VarRef> lazy;
  while (auto v = ok(model_variables_next(walk))) lazy.push_back(*v);
  EXPECT_EQ(names_of(lazy), (std::vector<std::string>{"y", "x", "z", "w"}));
  EXPECT_FALSE(ok(walk.next()).has_value());

  // Types are listed once each, in the order they first occur: y's Integer, then z's Binary.
  EXPECT_EQ(ok(model_vtype_list(m)), (std::vector<Vtype>{Vtype::Integer, Vtype::Binary}));
  ModelVtypes types(m);
  std::vector<Vtype> lazy_types;
  while (auto t = ok(model_vtypes_next(types))) lazy_types.push_back(*t);
  EXPECT_EQ(lazy_types, (std::vector<Vtype>{Vtype::Integer, Vtype::Binary}));

  // The raw index walk sees the inverted variable too.
  EXPECT_EQ(model_all_variable_indices(m).size(), 5u);
}

TEST_F(WalkTest, EmptyAndInvertedOnlyModelsYieldNothing) {
  EXPECT_TRUE(ok(model_variable_refs(m)).empty());
  EXPECT_TRUE(ok(model_vtype_list(m)).empty());
  // An objective made only of the inverted partner yields no variables and no types.
  m.objective = var(nw);
  EXPECT_TRUE(ok(model_variable_refs(m)).empty());
  EXPECT_TRUE(ok(model_vtype_list(m)).empty());
}

TEST_F(WalkTest, RemovedVariableIsReportedNotUndefined) {
  m.objective = sum(var(x), var(y));
  // x's index is removed while the objective still refers to it, so the eager walk fails and names
  // that index.
  env.write()->remove_variable(x.idx);
  Result<std::vector<VarRef>> r = model_variable_refs(m);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "variable does not exist: " + std::to_string(x.idx.v));
  ModelVtypes types(m);
  Result<std::optional<Vtype>> first = types.next();
  ASSERT_TRUE(first.has_value());  // y (the lower index) comes first
  // The second step reaches the removed x and returns an error, not a type.
  EXPECT_FALSE(types.next().has_value());
}

}  // namespace
}  // namespace om
