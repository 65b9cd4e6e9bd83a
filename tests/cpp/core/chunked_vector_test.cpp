// The block array behind variable records: elements stay put while it grows across blocks,
// copies are deep, and every constructed element is destroyed once.
#include "core/chunked_vector.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace om {
namespace {

TEST(ChunkedVector, ElementsStayPutAcrossBlocksAndCopiesAreDeep) {
  ChunkedVector<std::string, 3> v;  // blocks of 8: growth crosses many of them
  std::vector<const std::string*> addresses;
  for (int i = 0; i < 100; ++i) {
    addresses.push_back(&v.emplace_back("name number " + std::to_string(i)));
  }
  ASSERT_EQ(v.size(), 100u);
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(&v[i], addresses[i]) << i;
    ASSERT_EQ(v[i], "name number " + std::to_string(i));
  }
  ChunkedVector<std::string, 3> copy = v;
  copy[5] = "changed";
  copy.emplace_back("extra");
  EXPECT_EQ(v[5], "name number 5");
  EXPECT_EQ(v.size(), 100u);
  EXPECT_EQ(copy.size(), 101u);
  EXPECT_EQ(copy.back(), "extra");
  ChunkedVector<std::string, 3> moved = std::move(copy);
  EXPECT_EQ(moved.size(), 101u);
  EXPECT_EQ(moved[5], "changed");
  EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): moved-from is empty
}

TEST(ChunkedVector, EveryElementIsDestroyedOnce) {
  auto counter = std::make_shared<int>(0);
  {
    ChunkedVector<std::shared_ptr<int>, 2> v;
    v.reserve(10);
    for (int i = 0; i < 10; ++i) v.emplace_back(counter);
    ChunkedVector<std::shared_ptr<int>, 2> other;
    other.emplace_back(counter);
    other = v;  // the old element goes, ten copies come
    EXPECT_EQ(counter.use_count(), 21);
    v.clear();
    EXPECT_EQ(counter.use_count(), 11);
    v.emplace_back(counter);  // usable again after clear
    EXPECT_EQ(counter.use_count(), 12);
  }
  EXPECT_EQ(counter.use_count(), 1);
}

}  // namespace
}  // namespace om
