#pragma once
// The backtest worker's half of shutting the program down, called once by the shut-down procedure on the
// thread that received the stop signal, while every other thread still runs.

#include <chrono>

#include <spdlog/logger.h>

namespace marovex::web {

class BackTestShutdown {
 public:
  virtual ~BackTestShutdown() = default;

  // In this order: stops the backtest queue thread, waiting for it at most until `deadline`; stops the
  // record saver; marks every backtest it still holds CANCEL (a failed one stays ERROR) and saves it,
  // logging "Cancelling backtest <ident>" for each one cancelled and, for a failing save, "Error when try
  // to persit backTest in shutdown hook" followed by the failure's summary, with the failure (and goes
  // on); then shuts down each backtest's pool, logging "Shutting down <ident> workers", and waits for its
  // runs until `deadline`. Every line goes to `log`, the shut-down procedure's own logger. Returns when
  // done or at the deadline; never throws.
  virtual void shutDown(spdlog::logger& log, std::chrono::steady_clock::time_point deadline) noexcept = 0;
};

// For a program that holds no backtests.
class NoBackTestShutdown final : public BackTestShutdown {
 public:
  void shutDown(spdlog::logger&, std::chrono::steady_clock::time_point) noexcept override {}
};

}  // namespace marovex::web
