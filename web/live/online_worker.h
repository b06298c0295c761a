#pragma once
// The entry of live trading. A submitted request becomes a stored live-run record and joins the queue; the
// queue thread takes the records in order into `historyOnline` and hands each to a pool of 3 threads that
// start the runs (OnlineRunnable); a saver writes every record of `historyOnline` every 5 seconds, the
// first pass at once. A started run goes on on its candle stream until the bot ends it or the program
// stops; the worker keeps each run until its stream has ended. Nothing stops a live run on purpose.
//
// One worker is made at start-up; it owns its queue, pool, saver, records and runs. `startQueueThread`
// starts taking records.
//
// Stopping, when the program stops: `beginStop` returns at once; from then on no submission is taken, no
// start-up opens a stream (one waiting for `CreateOnlineRun` is cancelled: no order exists yet), and no
// run's candle starts an order step, while a run already placing orders finishes that step (see
// OnlineService). `stop` then waits for every run's stream to end, as long as that step may take (its call
// deadlines and retry waits), logging which runs it waits for and what each leaves at the exchange, and
// for the start-ups; the records of runs that did not start say so; last, every record is saved once more,
// so the files tell how the runs ended. Positions stay open at the exchange with their protective orders.
// The destructor stops the same way when `stop` was not called. Every member function is thread-safe.

#include <atomic>
#include <chrono>
#include <cstddef>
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
#include <vector>

#include "common/blocking_queue.h"
#include "common/fixed_rate_task.h"
#include "common/thread_pool.h"
#include "online/live_run_settings.h"
#include "online/online_service.h"
#include "web/document/online_request.h"
#include "web/document/responses.h"
#include "web/live/held_online.h"
#include "web/store/held_idents.h"

namespace spdlog {
class logger;
}

namespace marovex::web {

// A live-run request that cannot be run; nothing was stored or queued.
class OnlineRequestError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

class OnlineWorker : public HeldIdents {
 public:
  static constexpr size_t POOL_SIZE = 3;
  static constexpr std::chrono::seconds SAVE_PERIOD{5};

  explicit OnlineWorker(online::LiveRunSettings settings = {});
  ~OnlineWorker() override;
  OnlineWorker(const OnlineWorker&) = delete;
  OnlineWorker& operator=(const OnlineWorker&) = delete;

  // Stores the request as a new record and queues it; answers its ident at once. The ident joins the bot
  // name, the coin, the exchange and the wall clock's millisecond with "-" ("-2", "-3" ... added when that
  // ident was given already). Throws OnlineRequestError for a request without `preFetchBar` (a null one
  // included), `initBalance`, `makerFee` or `takerFee`, with a balance not above 0, a negative or
  // non-finite fee or a negative `preFetchBar`, with LIMIT_ORDER entries, or whose ident would not be a plain file name, and
  // once the worker is stopping; a failed save reaches the caller. Nothing is queued then.
  OnlineCreateResponse consumeOnlineRequest(OnlineRequest request);

  // Starts the queue thread; later calls do nothing.
  void startQueueThread();

  // See Stopping above. Later calls do nothing; `stop` begins the stop when need be.
  void beginStop() noexcept;
  void stop();

  // True for every ident submitted during this process, from before its record was first saved.
  bool holds(std::string_view ident) const override;
  // The record the queue thread took under that ident (`historyOnline`); empty when none.
  std::shared_ptr<HeldOnline> getHeldOnline(std::string_view ident) const;

 private:
  // A started run: its record and the service that drives it.
  struct Run {
    std::shared_ptr<HeldOnline> record;
    std::shared_ptr<online::OnlineService> service;
  };

  std::string giveIdent(const std::string& wanted);
  void queueLoop(std::stop_token stop);
  void startRun(const std::shared_ptr<HeldOnline>& record);
  void savePass();
  void waitForRun(const Run& run);

  const online::LiveRunSettings settings_;
  std::shared_ptr<spdlog::logger> logger_;
  mutable std::mutex mutex_;
  std::set<std::string, std::less<>> givenIdents_;
  std::map<std::string, std::shared_ptr<HeldOnline>, std::less<>> historyOnline_;
  std::vector<Run> runs_;
  std::vector<Run> runsToStop_;  // the runs still streaming when the stop began
  common::BlockingQueue<std::shared_ptr<HeldOnline>> onlineQueue_;
  bool stopping_ = false;  // under `mutex_`
  bool stopped_ = false;   // under `mutex_`
  std::stop_source startUps_;
  std::unique_ptr<common::ThreadPool> executorService_;
  std::unique_ptr<common::FixedRateTask> scheduledExecutorService_;
  std::jthread queueThread_;
};

}  // namespace marovex::web
