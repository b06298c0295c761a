/*
 * Checks how the pool delivers results, limits parallel work, names its workers and ends. Tests
 * that need a task to stay unfinished let it spin on a `release` flag, so the state they look at
 * is held in place and does not depend on sleeps. Waits for termination carry a deadline, so a
 * pool that fails to end fails the test and does not block at that point.
 */
#include "common/thread_pool.h"

#include <atomic>
#include <chrono>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/thread_name.h"

namespace marovex::common {
namespace {

TEST(ThreadPool, ResultsAndExceptionsArriveThroughFutures) {
  ThreadPool pool(3);
  auto six = pool.submit([] { return 6; });
  // The explicit return type is needed, as the body only throws.
  auto failing = pool.submit([]() -> int { throw std::runtime_error("day failed"); });
  EXPECT_EQ(six.get(), 6);
  EXPECT_THROW(failing.get(), std::runtime_error);
}

TEST(ThreadPool, NeverRunsMoreTasksAtOnceThanWorkers) {
  constexpr int kWorkers = 4;
  std::atomic<int> running{0};
  std::atomic<int> peak{0};
  std::atomic<int> started{0};
  std::atomic<bool> release{false};
  // Declared after the counters, so it is destroyed first and its workers are joined while the
  // counters still exist.
  ThreadPool pool(kWorkers);
  std::vector<std::future<void>> done;
  for (int i = 0; i < 3 * kWorkers; ++i) {
    done.push_back(pool.submit([&] {
      const int now = ++running;
      int seen = peak.load();
      // Raises peak to now unless it is already as high. A failed exchange reloads seen, so a
      // higher value from another task is never overwritten.
      while (seen < now && !peak.compare_exchange_weak(seen, now)) {
      }
      // Counted after peak is updated, so once started reaches 4 the peak of those four tasks is
      // recorded.
      ++started;
      while (!release.load()) std::this_thread::yield();
      --running;
    }));
  }
  // Every worker is busy before any task may finish.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (started.load() < kWorkers && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  // Exactly 4 of the 12 tasks can have started, because none can finish before the release.
  EXPECT_EQ(started.load(), kWorkers);
  release = true;
  for (auto& f : done) f.get();
  // More would break the limit; fewer would mean that the workers did not run side by side.
  EXPECT_EQ(peak.load(), kWorkers);
}

TEST(ThreadPool, DestructionRunsTheTasksStillQueued) {
  std::atomic<int> ran{0};
  std::vector<std::future<void>> done;
  {
    // One worker for 50 tasks makes it likely that many are still queued when the block ends. The
    // futures live outside it, so they can be read after the pool is gone.
    ThreadPool pool(1);
    for (int i = 0; i < 50; ++i) done.push_back(pool.submit([&] { ++ran; }));
  }
  EXPECT_EQ(ran.load(), 50);
  for (auto& f : done) EXPECT_NO_THROW(f.get());
}

TEST(ThreadPool, NamesItsWorkers) {
  ThreadPool named(1, "candle-download");
  EXPECT_EQ(named.submit([] { return currentThreadName(); }).get(), "candle-download-thread-1");
  ThreadPool unnamed(2);
  // The pool number depends on how many unnamed pools the process made before, and either worker
  // may take the task.
  EXPECT_TRUE(std::regex_match(unnamed.submit([] { return currentThreadName(); }).get(), std::regex("pool-\\d+-thread-[12]")));
}

TEST(ThreadPool, ZeroWorkersIsRefused) { EXPECT_THROW(ThreadPool(0), std::invalid_argument); }

TEST(ThreadPool, ShutDownRunsWhatIsQueuedTakesNothingNewAndEnds) {
  std::atomic<bool> release{false};
  std::atomic<int> ran{0};
  ThreadPool pool(2);
  std::vector<std::future<void>> done;
  for (int i = 0; i < 6; ++i) {
    done.push_back(pool.submit([&] {
      while (!release.load()) std::this_thread::yield();
      ++ran;
    }));
  }
  pool.shutdown();
  EXPECT_THROW(pool.submit([] {}), std::runtime_error);
  // A deadline of now makes this a check of the current state.
  EXPECT_FALSE(pool.awaitTermination(std::chrono::steady_clock::now()));  // tasks still held
  EXPECT_FALSE(pool.isTerminated());
  release = true;
  EXPECT_TRUE(pool.awaitTermination(std::chrono::steady_clock::now() + std::chrono::seconds(30)));
  EXPECT_TRUE(pool.isTerminated());
  EXPECT_EQ(ran.load(), 6);
}

TEST(ThreadPool, ShutDownNowDropsWhatIsQueued) {
  std::atomic<bool> started{false};
  std::atomic<bool> release{false};
  ThreadPool pool(1);
  auto running = pool.submit([&] {
    started = true;
    while (!release.load()) std::this_thread::yield();
  });
  std::vector<std::future<void>> queued;
  // The only worker is held by the first task, so these three cannot start.
  for (int i = 0; i < 3; ++i) queued.push_back(pool.submit([] {}));
  while (!started.load()) std::this_thread::yield();
  // The wait above matters: had the first task not left the queue yet, it would be dropped too and
  // the count would be 4.
  EXPECT_EQ(pool.shutdownNow(), 3u);
  release = true;
  EXPECT_TRUE(pool.awaitTermination(std::chrono::steady_clock::now() + std::chrono::seconds(30)));
  EXPECT_NO_THROW(running.get());
  // A dropped task never ran, so its future reports the broken promise.
  for (auto& f : queued) EXPECT_THROW(f.get(), std::future_error);
}

TEST(ThreadPool, NotShutDownIsNeverTerminated) {
  ThreadPool pool(1);
  EXPECT_FALSE(pool.awaitTermination(std::chrono::steady_clock::now() + std::chrono::milliseconds(1)));
}

}  // namespace
}  // namespace marovex::common
