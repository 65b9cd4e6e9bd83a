// The lock-order rule of cells: values before their environment, never a lock twice.
#include <gtest/gtest.h>

#include <vector>

#include "core/cell.h"
#include "core/environment.h"
#include "core/model.h"

namespace om {
namespace {

using lock_checks::HeldLocks;
using lock_checks::Rank;

// Takes `lock` through the check, as a guard does; false when the rule refuses it.
bool take(HeldLocks& held, const void* lock, Rank rank) {
  try {
    held.check(lock, rank);
  } catch (const InternalFailure&) {
    return false;
  }
  held.taken(lock, rank);
  return true;
}

struct Step {
  int lock;  // index into the test's lock table; negative: release lock -lock-1
  Rank rank;
  bool allowed;
};

struct OrderCase {
  const char* name;
  std::vector<Step> steps;
};

TEST(CellLockOrder, RanksAreTakenInOrderAndNeverTwice) {
  const Rank V = Rank::Value, E = Rank::Environment;
  const std::vector<OrderCase> cases = {
      {"model then its environment", {{0, V, true}, {1, E, true}}},
      {"environment then a model", {{1, E, true}, {0, V, false}}},
      {"two values, then an environment", {{0, V, true}, {2, V, true}, {1, E, true}}},
      {"two environments", {{1, E, true}, {3, E, true}}},
      {"a value twice", {{0, V, true}, {0, V, false}}},
      {"an environment twice", {{1, E, true}, {1, E, false}}},
      {"a value after the environment is let go", {{1, E, true}, {-2, E, true}, {0, V, true}}},
      {"released out of order", {{0, V, true}, {1, E, true}, {-1, V, true}, {0, V, false}}},
  };
  int locks[4] = {};
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.name);
    HeldLocks held;
    size_t expected_count = 0;
    for (const Step& s : c.steps) {
      if (s.lock < 0) {
        held.released(&locks[-s.lock - 1]);
        --expected_count;
      } else {
        EXPECT_EQ(take(held, &locks[s.lock], s.rank), s.allowed);
        if (s.allowed) ++expected_count;
      }
      EXPECT_EQ(held.count(), expected_count);
    }
  }
}

TEST(CellLockOrder, TooManyHeldLocksAreRefused) {
  HeldLocks held;
  int locks[HeldLocks::kCapacity + 1] = {};
  for (size_t i = 0; i < HeldLocks::kCapacity; ++i) {
    ASSERT_TRUE(take(held, &locks[i], Rank::Value));
  }
  EXPECT_FALSE(take(held, &locks[HeldLocks::kCapacity], Rank::Value));
  held.released(&locks[0]);
  EXPECT_TRUE(take(held, &locks[HeldLocks::kCapacity], Rank::Value));
}

TEST(CellLockOrder, EnvironmentsRankAboveOtherValues) {
  static_assert(lock_checks::kRankOf<Environment> == Rank::Environment);
  static_assert(lock_checks::kRankOf<Model> == Rank::Value);
}

// The guards themselves, where the checks are compiled in.
TEST(CellLockOrder, GuardsFollowTheRule) {
  if (!OM_LOCK_CHECKS_ACTIVE) GTEST_SKIP() << "lock checks are compiled out of this build";
  auto env = EnvHandle::make();
  auto model = ModelHandle::make(model_new(std::nullopt, Sense::Min, env));
  EXPECT_EQ(lock_checks::this_thread().count(), 0u);
  {
    auto m = model.write();
    auto e = env.read();
    EXPECT_EQ(lock_checks::this_thread().count(), 2u);
    EXPECT_THROW(lock_checks::require_none_held("a test"), InternalFailure);
  }
  EXPECT_EQ(lock_checks::this_thread().count(), 0u);
  EXPECT_NO_THROW(lock_checks::require_none_held("a test"));
  {
    auto e = env.read();
    EXPECT_THROW(model.read(), InternalFailure);
    EXPECT_THROW(env.write(), InternalFailure);  // would wait for ever on its own reader
    EXPECT_EQ(lock_checks::this_thread().count(), 1u);
  }
  EXPECT_EQ(lock_checks::this_thread().count(), 0u);
  EXPECT_NO_THROW(model.read());
}

}  // namespace
}  // namespace om
