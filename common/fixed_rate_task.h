#pragma once
// Runs one task on a thread of its own at a fixed rate: the first run at once, then each run `period` after
// the start of the one before. A run that takes longer than the period delays the next, which then starts
// as soon as it ends: runs never overlap and none is made up twice. The task handles its own failures; one
// that escapes is logged and the schedule goes on. The destructor stops the schedule and waits for a run in
// progress, so the task must not destroy its own FixedRateTask.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "common/ticker.h"

namespace marovex::common {

class FixedRateTask {
 public:
  // `name` names the task in the log line of an escaped failure. Throws std::invalid_argument for a period
  // that is not above 0, an empty task or an absent ticker.
  FixedRateTask(std::string name, std::chrono::nanoseconds period, std::function<void()> task,
                std::shared_ptr<const Ticker> ticker = std::make_shared<SteadyTicker>());
  ~FixedRateTask();
  FixedRateTask(const FixedRateTask&) = delete;
  FixedRateTask& operator=(const FixedRateTask&) = delete;

 private:
  void loop(std::stop_token stop);

  std::string name_;
  std::chrono::nanoseconds period_;
  std::function<void()> task_;
  std::shared_ptr<const Ticker> ticker_;
  std::jthread thread_;  // last: started once everything above is set
};

}  // namespace marovex::common
