// The lock-order rules of cells: values before their environment, two cells of one rank in
// address order (as `read_both` takes them), never a lock twice.
#include <gtest/gtest.h>

#include <functional>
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
  // check throws when the rule refuses. taken runs only after check passes, so a refused take
  // leaves `held` unchanged, which the count checks rely on.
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
  // Indices point into one array, so a lower index always has a lower address. That is why taking
  // 2 then 0 counts as out of address order.
  const std::vector<OrderCase> cases = {
      {"model then its environment", {{0, V, true}, {1, E, true}}},
      {"environment then a model", {{1, E, true}, {0, V, false}}},
      {"two values, then an environment", {{0, V, true}, {2, V, true}, {1, E, true}}},
      {"two environments", {{1, E, true}, {3, E, true}}},
      {"two values out of address order", {{2, V, true}, {0, V, false}}},
      {"two environments out of address order", {{3, E, true}, {1, E, false}}},
      {"a lower value once the higher is let go", {{2, V, true}, {-3, V, true}, {0, V, true}}},
      {"a lower value under a higher environment", {{2, V, true}, {1, E, true}}},
      {"a value twice", {{0, V, true}, {0, V, false}}},
      {"an environment twice", {{1, E, true}, {1, E, false}}},
      {"a value after the environment is let go", {{1, E, true}, {-2, E, true}, {0, V, true}}},
      {"released out of order", {{0, V, true}, {1, E, true}, {-1, V, true}, {0, V, false}}},
  };
  // Only the addresses of these ints serve as lock identities; their values are never read.
  int locks[4] = {};
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.name);
    HeldLocks held;
    size_t expected_count = 0;
    for (const Step& s : c.steps) {
      if (s.lock < 0) {
        // Lock k is released by -k-1, so -3 releases locks[2] and -1 releases locks[0]. The count
        // then drops by one.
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
  // One more slot than kCapacity, so the last take overflows the table. Once locks[0] is released,
  // the same take fits, and it is still in address order because locks[kCapacity] has the highest
  // address.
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
    // A model write, then a read of its environment, follows the value-before-environment order,
    // so both guards are counted.
    auto e = env.read();
    EXPECT_EQ(lock_checks::this_thread().count(), 2u);
    EXPECT_THROW(lock_checks::require_none_held("a test"), InternalFailure);
  }
  EXPECT_EQ(lock_checks::this_thread().count(), 0u);
  EXPECT_NO_THROW(lock_checks::require_none_held("a test"));
  {
    auto e = env.read();
    // With the environment read held, a model read breaks value-before-environment order, and a
    // write to the same environment would take it a second time. Both throw, and the count stays
    // 1.
    EXPECT_THROW(model.read(), InternalFailure);
    EXPECT_THROW(env.write(), InternalFailure);  // would wait for ever on its own reader
    EXPECT_EQ(lock_checks::this_thread().count(), 1u);
  }
  EXPECT_EQ(lock_checks::this_thread().count(), 0u);
  EXPECT_NO_THROW(model.read());
}

// Two cells of one rank read by nesting reads of one's own: refused in one of the two operand
// orders (the AB/BA pair that deadlocks behind waiting writers), while `read_both` passes in both.
TEST(CellLockOrder, NestedReadsOfOneRankAreRefusedOutOfAddressOrder) {
  if (!OM_LOCK_CHECKS_ACTIVE) GTEST_SKIP() << "lock checks are compiled out of this build";
  auto a = Shared<int>::make(1);
  auto b = Shared<int>::make(2);
  // Which order passes depends on the addresses, so the test sorts the two cells at run time;
  // std::less gives a total order over pointers.
  const bool a_low = std::less<const void*>()(a.lock_address(), b.lock_address());
  const Shared<int>& low = a_low ? a : b;
  const Shared<int>& high = a_low ? b : a;
  auto nested = [](const Shared<int>& x, const Shared<int>& y) {
    auto gx = x.read();
    auto gy = y.read();
    return *gx * 10 + *gy;
  };
  // Low then high passes: 1*10 + 2 = 12 when a is the lower, otherwise 2*10 + 1 = 21.
  EXPECT_EQ(nested(low, high), a_low ? 12 : 21);
  // The refused read throws inside the lambda; gx's guard unwinds with it, and the next line
  // checks that no lock stays counted.
  EXPECT_THROW(nested(high, low), InternalFailure);
  EXPECT_EQ(lock_checks::this_thread().count(), 0u);

  auto e1 = EnvHandle::make();
  auto e2 = EnvHandle::make();
  const bool e1_low = std::less<const void*>()(e1.lock_address(), e2.lock_address());
  // ge keeps the higher environment read until the test ends, so reading the lower one is refused.
  auto ge = (e1_low ? e2 : e1).read();
  EXPECT_THROW((e1_low ? e1 : e2).read(), InternalFailure);
}

TEST(CellLockOrder, ReadBothTakesEitherOperandOrderAndOneCellOnce) {
  auto a = Shared<int>::make(1);
  auto b = Shared<int>::make(2);
  struct Case {
    const char* name;
    const Shared<int>* x;
    const Shared<int>* y;
    int expected;
    size_t held;
  };
  const Case cases[] = {
      {"a, b", &a, &b, 12, 2},
      {"b, a", &b, &a, 21, 2},
      {"a, a", &a, &a, 11, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_both(*c.x, *c.y,
                        [&](int x, int y) {
                          if (OM_LOCK_CHECKS_ACTIVE) {
                            EXPECT_EQ(lock_checks::this_thread().count(), c.held);
                          }
                          return x * 10 + y;
                        }),
              c.expected);
    EXPECT_EQ(lock_checks::this_thread().count(), 0u);
  }
  // Two other cells, in both orders, and two environments.
  auto env = EnvHandle::make();
  auto model = ModelHandle::make(model_new(std::nullopt, Sense::Min, env));
  auto other = ModelHandle::make(model_new(std::nullopt, Sense::Max, env));
  EXPECT_TRUE(read_both(model, other, [](const Model& m, const Model& o) {
    return m.sense == Sense::Min && o.sense == Sense::Max;
  }));
  // The callback gets its operands in argument order, not address order: o is `other` here.
  EXPECT_TRUE(read_both(other, model, [](const Model& o, const Model& m) {
    return m.sense == Sense::Min && o.sense == Sense::Max;
  }));
  // A deep clone is a separate environment cell, so two environments of one rank are read together
  // without a throw.
  EXPECT_NO_THROW(read_both(env, environment_deep_clone(env),
                            [](const Environment&, const Environment&) { return 0; }));
}

}  // namespace
}  // namespace om
