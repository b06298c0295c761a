/*
 * Checks that `lockFor` gives every caller of one key the same mutex, even when eight threads ask
 * at once.
 */
#include "common/key_locks.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace marovex::common {
namespace {

TEST(KeyLocks, OneLockPerKeySharedByAllCallers) {
  KeyLocks<> locks;
  std::vector<std::shared_ptr<std::mutex>> seen(8);
  {
    // A jthread joins when the block ends, so `seen` is complete before it is read.
    std::vector<std::jthread> threads;
    for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = locks.lockFor("k"); });
  }
  for (const auto& lock : seen) EXPECT_EQ(lock, seen.front());
  EXPECT_NE(locks.lockFor("other"), seen.front());
  EXPECT_EQ(locks.size(), 2u);
}

}  // namespace
}  // namespace marovex::common
