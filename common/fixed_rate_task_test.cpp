/*
 * Drives the schedule with a clock the tests move by hand, so that simulated seconds pass without
 * real waiting. The task's thread records the clock at each run, and the test thread waits for
 * those records before it moves the clock on. The last test checks the real ticker with a 20 ms
 * wait.
 */
#include "common/fixed_rate_task.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

namespace marovex::common {
namespace {

using namespace std::chrono_literals;

// The ticker's millisecond at each run; the task may move the clock on (a slow run) or throw.
class RunLog {
 public:
  explicit RunLog(std::shared_ptr<ManualTicker> ticker) : ticker_(std::move(ticker)) {}

  // Runs on the task's thread. The start is recorded before the clock moves, so a slow run is
  // logged at its beginning.
  void run(std::chrono::milliseconds takes, bool fail) {
    {
      std::lock_guard lock(mutex_);
      starts_.push_back(ticker_->millis());
    }
    changed_.notify_all();
    if (takes.count() > 0) ticker_->advance(takes);
    if (fail) throw std::runtime_error("disk full");
  }
  // Gives up after 10 s of real time and answers what was recorded, so a missing run fails the
  // caller's comparison instead of hanging the test.
  std::vector<int64_t> waitForRuns(size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10s, [&] { return starts_.size() >= count; });
    return starts_;
  }

 private:
  std::shared_ptr<ManualTicker> ticker_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int64_t> starts_;
};

TEST(FixedRateTask, RunsAtOnceThenEveryPeriodFromTheStartOfTheRunBefore) {
  auto ticker = std::make_shared<ManualTicker>();
  // Declared before the task, so it outlives the task's thread, which uses it through the lambda.
  RunLog log(ticker);
  FixedRateTask task("saver", 5s, [&] { log.run(0ms, false); }, ticker);
  EXPECT_EQ(log.waitForRuns(1), (std::vector<int64_t>{0}));
  ticker->advance(4999ms);
  ticker->advance(1ms);
  EXPECT_EQ(log.waitForRuns(2), (std::vector<int64_t>{0, 5000}));
  ticker->advance(5000ms);
  EXPECT_EQ(log.waitForRuns(3), (std::vector<int64_t>{0, 5000, 10000}));
}

TEST(FixedRateTask, ASlowRunDelaysTheNextOneWhichStartsWhenItEnds) {
  auto ticker = std::make_shared<ManualTicker>();
  RunLog log(ticker);
  // Changed only on the task's thread, so it needs no lock.
  int runs = 0;
  // The first run takes 12 s: the second starts at 12 s, the third 5 s after that, none made up.
  FixedRateTask task("saver", 5s, [&] { log.run(runs++ == 0 ? 12s : 0s, false); }, ticker);
  EXPECT_EQ(log.waitForRuns(2), (std::vector<int64_t>{0, 12000}));
  ticker->advance(5s);
  EXPECT_EQ(log.waitForRuns(3), (std::vector<int64_t>{0, 12000, 17000}));
}

TEST(FixedRateTask, AFailureThatEscapesTheTaskKeepsTheSchedule) {
  auto ticker = std::make_shared<ManualTicker>();
  RunLog log(ticker);
  FixedRateTask task("saver", 5s, [&] { log.run(0ms, true); }, ticker);
  // Without this wait the clock could move before the first run, which would then be recorded at
  // 5000 instead of 0.
  log.waitForRuns(1);
  ticker->advance(5s);
  EXPECT_EQ(log.waitForRuns(2), (std::vector<int64_t>{0, 5000}));
}

TEST(FixedRateTask, StopsWhileWaitingAndRefusesBadArguments) {
  auto ticker = std::make_shared<ManualTicker>();
  RunLog log(ticker);
  { FixedRateTask task("saver", 1h, [&] { log.run(0ms, false); }, ticker); }  // returns without the clock moving
  // The task's thread has been joined, so this count is final.
  EXPECT_EQ(log.waitForRuns(1).size(), 1u);
  EXPECT_THROW(FixedRateTask("x", 0s, [] {}, ticker), std::invalid_argument);
  EXPECT_THROW(FixedRateTask("x", 1s, {}, ticker), std::invalid_argument);
  EXPECT_THROW(FixedRateTask("x", 1s, [] {}, nullptr), std::invalid_argument);
}

TEST(SteadyTicker, WaitsForTheDeadlineOrTheStop) {
  const SteadyTicker ticker;
  const int64_t start = ticker.nanos();
  EXPECT_TRUE(ticker.waitUntil(start + 20'000'000, std::stop_token()));
  EXPECT_GE(ticker.nanos() - start, 20'000'000);
  std::stop_source stop;
  stop.request_stop();
  // The deadline lies an hour after the start, so the stop has to end this wait.
  EXPECT_FALSE(ticker.waitUntil(start + 3'600'000'000'000, stop.get_token()));
}

}  // namespace
}  // namespace marovex::common
