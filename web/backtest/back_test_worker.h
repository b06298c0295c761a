#pragma once
// The backtest worker: turns accepted requests into stored, queued backtests and works through them one at
// a time. The queue thread prepares each backtest's data once, uploads it to the bot (CreateBackTest), stores
// the candle file and hands every parameter combination to a pool of `numberWorker` threads of the
// backtest's own, shut down once all its runs are submitted. The saver stores every picked backtest at
// once and then every saver period; the run that ends a backtest's last stores it at once and lets it go.
// Every backtest ends FINISHED, ERROR or CANCEL: a failure while it is picked or prepared marks it ERROR
// with the failure in its note, and bot calls are bounded by MAROVEX_BOT_CALL_TIMEOUT_S.
//
// One object per program, made at start-up (making it starts the saver) and kept until the program ends;
// `startQueueThread` once the HTTP server listens; `shutDown` once at the end. `consume`, `holds` and
// `getHistoryBackTest` may be called from any thread at any time. Destroying the worker stops its threads,
// drops queued runs, cancels bot calls in flight and waits for the runs under way.
// Logger "marovex.web.service.backtest.BackTestWorker".

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/blocking_queue.h"
#include "common/fixed_rate_task.h"
#include "common/thread_pool.h"
#include "web/backtest/back_test_shutdown.h"
#include "web/backtest/bot_call_timeout.h"
#include "web/document/back_test.h"
#include "web/document/back_test_request.h"
#include "web/document/ordered_map.h"
#include "web/document/parameter_grid.h"
#include "web/store/held_idents.h"

namespace marovex::web {

// A request whose parameters make no valid grid; the submission fails and nothing is stored.
class ParameterGridError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// A request the worker refuses before anything is stored: its worker count, balance, fees, pre-fetch
// bars or dates.
class BackTestRequestError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

class BackTestWorker : public HeldIdents, public BackTestShutdown {
 public:
  // Larger grids are refused before any combination is built: more combinations, or more values in all
  // (combinations times parameters, each run line holding every parameter).
  static constexpr int64_t MAX_COMBINATIONS = 1'000'000;
  static constexpr int64_t MAX_COMBINATION_VALUES = 10'000'000;
  static constexpr int32_t MAX_NUMBER_WORKER = 256;
  static constexpr std::chrono::milliseconds SAVER_PERIOD{5000};
  static constexpr const char* BOT_CALL_TIMEOUT_SETTING = web::BOT_CALL_TIMEOUT_SETTING;
  static constexpr std::chrono::seconds DEFAULT_BOT_CALL_TIMEOUT = web::DEFAULT_BOT_CALL_TIMEOUT;

  struct Options {
    std::chrono::milliseconds saverPeriod = SAVER_PERIOD;
    // The wall clock in epoch milliseconds, for idents and priorities; the system's when empty.
    std::function<int64_t()> clock;
  };

  BackTestWorker();
  explicit BackTestWorker(Options options);
  ~BackTestWorker() override;
  BackTestWorker(const BackTestWorker&) = delete;
  BackTestWorker& operator=(const BackTestWorker&) = delete;

  // Every combination of one candidate value per parameter (values: the parameter's text cut at each ",",
  // blanks kept, empty pieces at the end dropped), in product order with the last parameter varying
  // fastest; each combination maps the parameters, in the request's order, to their chosen values. No
  // parameters, or one whose text is only commas, give no combination. Throws ParameterGridError for an
  // empty value (an empty text, or an empty piece between commas) naming the parameter, and for a grid of
  // more than MAX_COMBINATIONS combinations or MAX_COMBINATION_VALUES values.
  static ParameterGrid extractIndicatorParam(const OrderedMap& indicatorParam);

  // Stores the request as a WAITING backtest and queues it; answers its record. The ident joins bot name,
  // exchange, coin, the two dates and the submission minute ("yyyy-MM-dd-HH-mm", UTC) with "_", followed
  // by "_2", "_3", ... when a stored, held or queued backtest has it already. Throws, with nothing stored
  // or queued: BackTestRequestError for a worker count outside 1..MAX_NUMBER_WORKER, an initial balance
  // that is not a number above 0, a fee that is negative or no finite number, a negative `preFetchBar`, a
  // date that is absent or no "yyyy-MM-dd" date and an end date before the start date (also for local
  // files, whose dates name the backtest); ParameterGridError, std::invalid_argument for an ident that
  // cannot name a file, and the store's error.
  std::shared_ptr<BackTest> consume(std::shared_ptr<const BackTestRequest> request);

  // Starts the queue thread; later calls do nothing.
  void startQueueThread();

  // True for a backtest that is queued or picked and not yet let go (from before its first save).
  bool holds(std::string_view ident) const override;

  // The picked backtest of that ident that is not yet let go, or empty.
  std::shared_ptr<BackTest> getHistoryBackTest(std::string_view ident) const;

  // Stops the queue thread and the saver, drops the runs not yet started, cancels bot calls in flight,
  // cancels and saves every held backtest whose runs had not all ended when it was called (the others, and
  // failed ones, which stay ERROR, are saved as they are), waits for the pools until `deadline` and saves
  // the held backtests again. Runs the stop cuts off are not failures.
  void shutDown(spdlog::logger& log, std::chrono::steady_clock::time_point deadline) noexcept override;

 private:
  struct JobPool {
    std::string ident;
    std::shared_ptr<common::ThreadPool> pool;
    size_t dropped = 0;      // runs not started when the program stopped
    size_t unsubmitted = 0;  // runs the stop kept the queue thread from handing to the pool
  };

  void queueLoop();
  std::shared_ptr<BackTest> takeNext();
  // `submitted` counts the runs handed to the backtest's pool.
  void dispatch(const std::shared_ptr<BackTest>& job, int32_t& submitted);
  void failDispatch(const std::shared_ptr<BackTest>& job, int32_t submitted, const std::exception& failure);
  void savePass();
  // Saves and lets go a backtest whose runs have all ended, so that its record says so at once.
  void saveIfEnded(const std::shared_ptr<BackTest>& job) noexcept;
  std::vector<std::pair<std::string, std::shared_ptr<BackTest>>> historySnapshot() const;
  void release(const std::string& ident, const std::shared_ptr<BackTest>& job);
  std::string uniqueIdent(const std::string& base);
  int64_t now() const;
  // Triggers the stop of everything and drops the runs not yet started; answers the pools.
  std::vector<JobPool> beginStop();
  bool awaitQueueThreadEnd(std::chrono::steady_clock::time_point deadline);

  const Options options_;
  // Cancels the queue thread's and every run's bot calls; triggered at shut-down once `stopped_` is set and
  // the runs not started are dropped.
  std::stop_source stopping_;
  std::atomic<bool> stopped_{false};

  std::mutex submitMutex_;  // one ident chosen and reserved at a time

  common::BlockingQueue<std::shared_ptr<BackTest>> queue_;

  mutable std::mutex mutex_;  // guards everything below it
  std::condition_variable queueThreadEnded_;
  std::set<std::string, std::less<>> queuedIdents_;  // reserved by `consume` until picked
  std::map<std::string, std::shared_ptr<BackTest>, std::less<>> historyBackTest_;
  std::vector<JobPool> threadPoolExecutorMap_;  // in registration order; a pool goes once it has ended
  bool queueThreadRunning_ = false;

  // Last, so that they end before the state they use; touched by the owner's thread only.
  std::unique_ptr<common::FixedRateTask> scheduledExecutorService_;
  std::jthread queueThread_;
};

}  // namespace marovex::web
