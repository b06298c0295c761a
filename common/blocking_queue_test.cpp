/*
 * Pins down the order of items, the waiting on an empty queue, and that a requested stop wins over
 * items still queued. The waiting cases run `take` on a second thread, as it would block the test
 * itself.
 */
#include "common/blocking_queue.h"

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace marovex::common {
namespace {

using namespace std::chrono_literals;

TEST(BlockingQueue, HandsItemsOutOldestFirstAndWaitsForTheNext) {
  BlockingQueue<std::string> queue;
  queue.push("a");
  queue.push("b");
  EXPECT_EQ(queue.size(), 2u);
  EXPECT_EQ(queue.take(std::stop_token()), "a");
  EXPECT_EQ(queue.take(std::stop_token()), "b");

  auto taken = std::async(std::launch::async, [&] { return queue.take(std::stop_token()); });
  EXPECT_EQ(taken.wait_for(20ms), std::future_status::timeout);  // nothing to take yet
  queue.push("c");
  EXPECT_EQ(taken.get(), "c");
}

TEST(BlockingQueue, AStoppedTakeReturnsNothingAndLeavesTheItems) {
  BlockingQueue<int> queue;
  std::jthread waiter([&](std::stop_token stop) { EXPECT_EQ(queue.take(stop), std::nullopt); });
  // The stop may come before or after the waiter starts waiting; both ways must end in no item.
  waiter.request_stop();
  waiter.join();
  queue.push(7);
  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_EQ(queue.take(stopped.get_token()), std::nullopt);
  EXPECT_EQ(queue.size(), 1u);
}

}  // namespace
}  // namespace marovex::common
