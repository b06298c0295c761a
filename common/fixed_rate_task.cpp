/*
 * Checks the arguments, then starts a thread that alternates between waiting on the ticker and
 * running the task, until the destructor requests a stop and joins it.
 */
#include "common/fixed_rate_task.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

#include "common/logging.h"

namespace marovex::common {

FixedRateTask::FixedRateTask(std::string name, std::chrono::nanoseconds period, std::function<void()> task,
                             std::shared_ptr<const Ticker> ticker)
    : name_(std::move(name)), period_(period), task_(std::move(task)), ticker_(std::move(ticker)) {
  if (period_.count() <= 0) throw std::invalid_argument("A fixed-rate task needs a period above 0");
  if (!task_) throw std::invalid_argument("A fixed-rate task needs a task");
  if (!ticker_) throw std::invalid_argument("A fixed-rate task needs a ticker");
  // Started after the checks, so a refused argument leaves no thread behind.
  thread_ = std::jthread([this](std::stop_token stop) { loop(stop); });
}

FixedRateTask::~FixedRateTask() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

void FixedRateTask::loop(std::stop_token stop) {
  // With a period of 5 s, a run from 0 to 12 s makes the next start max(5, 12) = 12 s.
  int64_t next = ticker_->nanos();
  // A false answer is the only way out of the loop.
  while (ticker_->waitUntil(next, stop)) {
    try {
      task_();
    } catch (const std::exception& e) {
      getLogger("marovex.common.FixedRateTask")->error("Task {} failed: {}", name_, e.what());
    } catch (...) {
      getLogger("marovex.common.FixedRateTask")->error("Task {} failed", name_);
    }
    // A late run moves the schedule on: the next run starts now, not as many runs as were missed.
    next = std::max(next + period_.count(), ticker_->nanos());
  }
}

}  // namespace marovex::common
