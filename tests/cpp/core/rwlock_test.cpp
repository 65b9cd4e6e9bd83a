// Cell locks are writer-preferring (a waiting writer holds back new readers). They are set up by
// a static initializer: it must give the very lock an attribute of that kind gives.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstring>

#include "core/cell.h"

namespace om {
namespace {

TEST(RwLock, StartsAsTheLockOfTheWriterPreferringAttribute) {
  pthread_rwlockattr_t attr;
  ASSERT_EQ(pthread_rwlockattr_init(&attr), 0);
  ASSERT_EQ(pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP), 0);
  pthread_rwlock_t expected;
  ASSERT_EQ(pthread_rwlock_init(&expected, &attr), 0);
  pthread_rwlockattr_destroy(&attr);

  static_assert(sizeof(RwLock) == sizeof(pthread_rwlock_t));
  RwLock lock;
  EXPECT_EQ(std::memcmp(static_cast<const void*>(&lock), &expected, sizeof expected), 0);
  // Still usable in both modes.
  lock.lock_shared();
  lock.unlock();
  lock.lock();
  lock.unlock();
  pthread_rwlock_destroy(&expected);
}

}  // namespace
}  // namespace om
