// Batch insertion of prepared constraints and deep copies of constraints and collections.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/constraint.h"
#include "core/environment.h"
#include "core/expression.h"

namespace om {
namespace {

class ConstraintBatchTest : public ::testing::Test {
 protected:
  EnvHandle env = EnvHandle::make();
  VarRef x = add_variable_locked(env, "x", Vtype::Binary, std::nullopt).value();

  // Builds coefficient·x ≤ 1 in the fixture's environment, named or not.
  Constraint make(std::optional<std::string> name, double coefficient = 1.0) {
    Expression lhs(env);
    linear_add_term(lhs.linear, x.idx, coefficient);
    return constraint_new(std::move(lhs), Comparator::Le, 1.0, std::move(name)).value();
  }
  static std::vector<std::string> keys(const ConstraintCollection& cc) {
    std::vector<std::string> out;
    for (const auto& e : cc) out.push_back(e.key);
    return out;
  }
};

TEST_F(ConstraintBatchTest, NamesFollowTheSingleInsertionRule) {
  ConstraintCollection cc;
  std::vector<PendingConstraint> batch;
  batch.push_back({make(std::nullopt), std::nullopt});  // automatic: counts the collection
  batch.push_back({make("own"), std::nullopt});         // its own name
  batch.push_back({make("own2"), std::string("given")});
  batch.push_back({make(std::nullopt), std::nullopt});
  auto names = constraints_add_all(cc, std::move(batch));
  ASSERT_TRUE(names.has_value());
  // Automatic names count the collection at insertion: the first entry gets c0, and the fourth
  // gets c3 once three entries are stored.
  EXPECT_EQ(names.value(), (std::vector<std::string>{"c0", "own", "given", "c3"}));
  EXPECT_EQ(keys(cc), names.value());
  for (const auto& e : cc) {
    EXPECT_EQ(e.constraint.name, e.key);
    // Stored constraints carry their key as their name and a false auto_name, including the
    // automatically named ones.
    EXPECT_FALSE(e.constraint.auto_name);
  }
}

TEST_F(ConstraintBatchTest, StopsAtTheFirstFailureKeepingEarlierInsertions) {
  struct Case {
    const char* second;
    ErrorKind kind;
  };
  // The second entry fails each time, first as a duplicate of "a", then with two names
  // constraints_add_all refuses as invalid.
  const Case cases[] = {{"a", ErrorKind::DuplicateConstraintName},
                        {"inflow", ErrorKind::ConstraintNameInvalid},
                        {"", ErrorKind::ConstraintNameInvalid}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.second);
    ConstraintCollection cc;
    std::vector<PendingConstraint> batch;
    batch.push_back({make("a"), std::nullopt});
    batch.push_back({make("b"), std::string(c.second)});
    batch.push_back({make("z"), std::nullopt});
    auto r = constraints_add_all(cc, std::move(batch));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), c.kind);
    // Only "a" remains: the first insertion is kept and "z" is never inserted.
    EXPECT_EQ(keys(cc), (std::vector<std::string>{"a"}));
  }
}

TEST_F(ConstraintBatchTest, ClonesAreDeepAndKeepEveryField) {
  ConstraintCollection cc;
  cc.insert("k", make(std::nullopt, 2.0));  // stored without renaming: the key differs
  cc.insert("m", make("m", 3.0));
  ConstraintCollection copy = clone_constraint_collection(cc);
  EXPECT_EQ(keys(copy), (std::vector<std::string>{"k", "m"}));
  const Constraint& k = *copy.find("k");
  // insert stores the constraint as made, so auto_name stays true and the name differs from the
  // key.
  EXPECT_TRUE(k.auto_name);
  EXPECT_EQ(k.name, cc.find("k")->name);
  EXPECT_TRUE(k.lhs.envidx.same_cell(env));
  EXPECT_TRUE(expression_is_equal(k.lhs, cc.find("k")->lhs));
  // Changing the original leaves the copy as it was.
  linear_add_term(cc.constraint_at(0).lhs.linear, x.idx, 5.0);
  cc.constraint_at(0).rhs = 9.0;
  EXPECT_EQ(linear_get(copy.find("k")->lhs.linear, x.idx), 2.0);
  EXPECT_EQ(copy.find("k")->rhs, 1.0);
  // The clone keeps insertion order: "m" is still second.
  EXPECT_EQ(copy.position("m"), 1u);
}

}  // namespace
}  // namespace om
