#include "web/backtest/back_test_worker.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "common/date_time_util.h"
#include "common/free_memory.h"
#include "common/logging.h"
#include "common/number_text.h"
#include "common/required.h"
#include "common/text_or_null.h"
#include "common/thread_name.h"
#include "common/utc_time.h"
#include "engine/back_test_data_service.h"
#include "engine/back_test_grpc_bot.h"
#include "engine/back_test_grpc_client.h"
#include "web/backtest/back_test_runnable.h"
#include "web/document/candle_dto.h"
#include "web/store/back_test_collection.h"
#include "web/store/ident_guard.h"

namespace marovex::web {

namespace {

spdlog::logger& logger() {
  static const auto log = common::getLogger("marovex.web.service.backtest.BackTestWorker");
  return *log;
}


void requireFee(double fee, const char* name) {
  if (!std::isfinite(fee)) {
    throw BackTestRequestError(fmt::format("The {} must be a number, not {}", name, common::shortestText(fee)));
  }
  if (fee < 0) throw BackTestRequestError(fmt::format("The {} must not be negative, not {}", name, common::shortestText(fee)));
}

// Epoch ms of the day a request's date names; BackTestRequestError naming the key when it names none.
int64_t requestDay(const std::optional<std::string>& text, const char* key) {
  if (!text) throw BackTestRequestError(fmt::format("{} is missing: a date as yyyy-MM-dd is needed", key));
  try {
    return common::DateTimeUtil::parseDate(*text);
  } catch (const std::invalid_argument&) {
    throw BackTestRequestError(fmt::format("{} \"{}\" is not a date as yyyy-MM-dd", key, text->substr(0, 40)));
  }
}

// Settings with which no run could mean anything: they would be stored and run, and every figure be 0 or
// the fees turn into income.
void requireSoundSettings(const BackTestRequest& request) {
  const double balance = request.getInitBalance();
  if (!(std::isfinite(balance) && balance > 0)) {
    throw BackTestRequestError(
        fmt::format("The initial balance must be a number above 0, not {}", common::shortestText(balance)));
  }
  requireFee(request.getMakerFee(), "maker fee");
  requireFee(request.getTakerFee(), "taker fee");
  if (request.getPreFetchBar() < 0) {
    throw BackTestRequestError(fmt::format("preFetchBar must not be negative, not {}", request.getPreFetchBar()));
  }
  const int64_t start = requestDay(request.getStarDateStr(), "starDateStr");
  const int64_t end = requestDay(request.getEndDateStr(), "endDateStr");
  if (end < start) {
    throw BackTestRequestError(fmt::format("The end date {} is before the start date {}", *request.getEndDateStr(),
                                           *request.getStarDateStr()));
  }
}

// Mind the order of the candle's arguments: close comes straight after open, before high and low.
// The times are epoch milliseconds.
std::vector<CandleDto> candleList(const market::BaseBarSeries& series) {
  std::vector<CandleDto> candles;
  candles.reserve(series.getBarData().size());
  for (const market::Bar& bar : series.getBarData()) {
    candles.emplace_back(bar.getBeginTime().toEpochMilli(), bar.getEndTime().toEpochMilli(),
                         market::requiredDouble(bar.openPtr(), "open price"),
                         market::requiredDouble(bar.closePtr(), "close price"),
                         market::requiredDouble(bar.highPtr(), "high price"),
                         market::requiredDouble(bar.lowPtr(), "low price"),
                         market::requiredDouble(bar.volumePtr(), "volume"));
  }
  return candles;
}

// The two counters are read one after the other, but both only grow, so a run ending in between
// can delay a true answer to the next call and cannot cause an early one. A total of 0 counts as
// ended at once.
bool allRunsEnded(const BackTest& job) {
  return job.getTotalBackTestRunDone().load() + job.getTotalBackTestRunFailed().load() >= job.getTotalBackTestRun();
}

// Cut at every ","; pieces keep their blanks, empty pieces at the end are dropped, a text without a
// comma is one piece (even when empty).
std::vector<std::string> commaSplit(std::string_view text) {
  // For example, "10,20,," is cut into "10", "20", "" and "", and the two empty ends are dropped.
  // In "10,,20" the empty piece in the middle stays, for the caller to refuse.
  std::vector<std::string> pieces;
  size_t from = 0;
  while (true) {
    const size_t comma = text.find(',', from);
    if (comma == std::string_view::npos) {
      pieces.emplace_back(text.substr(from));
      break;
    }
    pieces.emplace_back(text.substr(from, comma - from));
    from = comma + 1;
  }
  // The size check keeps an empty text as one empty piece, which `extractIndicatorParam` refuses.
  // A lone "," gives two empty pieces, loses both and ends as an empty list, which makes the grid
  // empty without an error.
  if (pieces.size() > 1) {
    while (!pieces.empty() && pieces.back().empty()) pieces.pop_back();
  }
  return pieces;
}

}  // namespace

ParameterGrid BackTestWorker::extractIndicatorParam(const OrderedMap& indicatorParam) {
  std::vector<std::string> names;
  std::vector<std::vector<std::string>> valueLists;
  names.reserve(indicatorParam.size());
  valueLists.reserve(indicatorParam.size());
  int64_t count = indicatorParam.empty() ? 0 : 1;
  bool overflow = false;
  for (const auto& [name, text] : indicatorParam) {
    std::vector<std::string> values = commaSplit(text);
    for (const std::string& value : values) {
      if (value.empty()) {
        throw ParameterGridError(fmt::format("Indicator parameter \"{}\" has an empty value in \"{}\"", name, text));
      }
    }
    overflow = overflow || __builtin_mul_overflow(count, static_cast<int64_t>(values.size()), &count);
    names.push_back(name);
    valueLists.push_back(std::move(values));
  }
  if (overflow || count > MAX_COMBINATIONS) {
    throw ParameterGridError(fmt::format("The indicator parameters make {} combinations; at most {} are allowed",
                                         overflow ? "more than 9223372036854775807" : std::to_string(count),
                                         MAX_COMBINATIONS));
  }
  // Every run line carries every parameter: many parameters times many combinations is a run list no one
  // can store or read.
  const int64_t values = count * static_cast<int64_t>(names.size());
  if (values > MAX_COMBINATION_VALUES) {
    throw ParameterGridError(fmt::format(
        "The indicator parameters make {} combinations of {} parameters, {} values; at most {} are allowed", count,
        names.size(), values, MAX_COMBINATION_VALUES));
  }
  return ParameterGrid(std::move(names), std::move(valueLists));
}


BackTestWorker::BackTestWorker() : BackTestWorker(Options()) {}

// The saver may call `savePass` as soon as it is made. The state that pass uses is declared before
// the saver, and so is already constructed.
BackTestWorker::BackTestWorker(Options options)
    : options_(std::move(options)),
      scheduledExecutorService_(std::make_unique<common::FixedRateTask>("backtest saver", options_.saverPeriod,
                                                                        [this] { savePass(); })) {}

// The stop is requested first so that the joins below can end. The queue thread is joined before
// the pools are taken, as it may still be submitting to one. This also works after `shutDown`: a
// second stop request and resetting an empty pointer do nothing.
BackTestWorker::~BackTestWorker() {
  beginStop();
  scheduledExecutorService_.reset();
  if (queueThread_.joinable()) queueThread_.join();
  std::vector<JobPool> pools;
  {
    std::lock_guard lock(mutex_);
    pools.swap(threadPoolExecutorMap_);
  }
  pools.clear();  // waits for the runs under way, whose bot calls are cancelled
}

int64_t BackTestWorker::now() const { return options_.clock ? options_.clock() : common::currentEpochMilli(); }

void BackTestWorker::startQueueThread() {
  std::lock_guard lock(mutex_);
  if (queueThread_.joinable() || stopped_) return;
  queueThreadRunning_ = true;
  queueThread_ = std::jthread([this] {
    common::setCurrentThreadName("backtest-queue");
    queueLoop();
    std::lock_guard ended(mutex_);
    queueThreadRunning_ = false;
    queueThreadEnded_.notify_all();
  });
}

bool BackTestWorker::holds(std::string_view ident) const {
  std::lock_guard lock(mutex_);
  return queuedIdents_.contains(ident) || historyBackTest_.contains(ident);
}

std::shared_ptr<BackTest> BackTestWorker::getHistoryBackTest(std::string_view ident) const {
  std::lock_guard lock(mutex_);
  const auto it = historyBackTest_.find(ident);
  return it == historyBackTest_.end() ? nullptr : it->second;
}

std::shared_ptr<BackTest> BackTestWorker::consume(std::shared_ptr<const BackTestRequest> request) {
  if (!request) throw std::invalid_argument("No backtest request");
  const int32_t workers = request->getNumberWorker();
  if (workers < 1 || workers > MAX_NUMBER_WORKER) {
    throw BackTestRequestError(
        fmt::format("The number of workers must be 1 to {}, not {}", MAX_NUMBER_WORKER, workers));
  }
  requireSoundSettings(*request);
  ParameterGrid configs = extractIndicatorParam(request->getIndicatorParam().value_or(OrderedMap()));

  const int64_t submitted = now();
  const std::string base = fmt::format("{}_{}_{}_{}_{}_{}", common::textOrNull(request->getBotName()),
                                       common::textOrNull(request->getExchange()), common::textOrNull(request->getCoin()),
                                       common::textOrNull(request->getStarDateStr()), common::textOrNull(request->getEndDateStr()),
                                       common::DateTimeUtil::toDateTimeStr(submitted));
  const std::string ident = uniqueIdent(base);

  auto job = std::make_shared<BackTest>(ident, request, request->getBotName(), std::move(configs), workers);
  job->setId(ident);
  job->setPriority(submitted);
  try {
    BackTestCollection().save(*job);
  } catch (...) {
    std::lock_guard lock(mutex_);
    queuedIdents_.erase(ident);
    throw;
  }
  queue_.push(job);
  return job;
}

// Picks the first free ident and reserves it, so that a listing counts it held before it is first saved.
std::string BackTestWorker::uniqueIdent(const std::string& base) {
  // Checked before the store looks for a file of that name, and once more below because a suffix
  // may have been added.
  requireSafeIdent(base);
  BackTestCollection store;
  // Held from the search to the reservation, so two submissions in the same minute cannot both
  // find one ident free. `mutex_` cannot serve for this: `holds` locks it itself, and it is not
  // recursive.
  std::lock_guard submit(submitMutex_);
  std::string ident = base;
  // With the base and "_2" taken, the third submission gets "_3".
  for (int32_t n = 2; holds(ident) || store.hasBackTest(ident); ++n) ident = base + "_" + std::to_string(n);
  requireSafeIdent(ident);
  std::lock_guard lock(mutex_);
  queuedIdents_.insert(ident);
  return ident;
}

// Blocks until a backtest arrives or the stop is requested. The null it answers on a stop is what
// ends `queueLoop`.
std::shared_ptr<BackTest> BackTestWorker::takeNext() {
  std::optional<std::shared_ptr<BackTest>> job = queue_.take(stopping_.get_token());
  if (!job) return nullptr;
  // Held all along: in the history before it leaves the queued idents.
  const std::string& ident = *(*job)->getIdent();
  std::lock_guard lock(mutex_);
  historyBackTest_[ident] = *job;
  queuedIdents_.erase(ident);
  return std::move(*job);
}

void BackTestWorker::queueLoop() {
  while (std::shared_ptr<BackTest> job = takeNext()) {
    // Lives outside the try so that the handlers know how many runs had been handed over when the
    // failure came. A failed backtest does not end the loop.
    int32_t submitted = 0;
    try {
      dispatch(job, submitted);
    } catch (const std::exception& e) {
      failDispatch(job, submitted, e);
    } catch (...) {
      failDispatch(job, submitted, std::runtime_error("a failure of unknown type"));
    }
  }
}

void BackTestWorker::dispatch(const std::shared_ptr<BackTest>& job, int32_t& submitted) {
  const std::string& ident = *job->getIdent();
  logger().info("Pick backTest : {}", ident);
  const auto start = std::chrono::steady_clock::now();

  const auto& request = job->getBackTestRequest();
  if (!request) throw std::invalid_argument("The backtest record has no request");
  const domain::BotConfig botConfig(domain::getValue(request->getBotOrderType()), request->isEnableCloseMode(),
                                    request->getPreFetchBar(), request->getInitBalance(), request->getMakerFee(),
                                    request->getTakerFee());
  const auto field = [](const std::optional<std::string>& text, const char* what) -> const std::string& {
    return *common::required(text, "The backtest request has no ", what);
  };
  const auto data = engine::BackTestDataService::BackTestDataFrom(
      field(request->getStarDateStr(), "start date"), field(request->getEndDateStr(), "end date"),
      field(request->getCoin(), "coin"), field(request->getMainInterval(), "main interval"),
      field(request->getExchange(), "exchange"), request->getOtherIntervals().value_or(std::vector<std::string>()),
      botConfig);
  if (!data || !data->getBarSeries()) throw std::invalid_argument("The prepared data has no main series");
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  logger().info("Prepare data for backTest is done in {} seconds", elapsed.count() / 1000);

  const auto timeout = botCallTimeout();
  const auto client = std::make_shared<const engine::BackTestGrpcClient>(
      field(request->getBotPath(), "bot address"), std::chrono::milliseconds(timeout), stopping_.get_token());
  std::string backTestId;
  try {
    backTestId = client->createBackTest(*data);
  } catch (...) {
    rethrowNamingTheBound("CreateBackTest", timeout);
  }

  BackTestCollection().saveCandles(ident, candleList(*data->getBarSeries()));

  auto pool = std::make_shared<common::ThreadPool>(static_cast<size_t>(job->getNumberParallelism()));
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;  // shut-down cancels it
    threadPoolExecutorMap_.push_back({ident, pool});
  }
  logger().info("Prepare data for backTest run");
  const auto plotDigests = std::make_shared<PlotDigestCache>();
  // Each run makes its combination and its bot facade when it starts, so a queue of a million runs holds
  // no million parameter maps.
  const size_t combinations = job->getConfigs() ? job->getConfigs()->size() : 0;
  const auto keepUnsubmitted = [&] {
    std::lock_guard lock(mutex_);
    for (JobPool& entry : threadPoolExecutorMap_) {
      if (entry.pool == pool) entry.unsubmitted = combinations - static_cast<size_t>(submitted);
    }
  };
  const std::stop_token stop = stopping_.get_token();
  for (size_t index = 0; index < combinations; ++index) {
    if (stopped_) return keepUnsubmitted();
    try {
      pool->submit([this, job, data, client, backTestId, plotDigests, index, stop] {
        BackTestRunnable(job, data, job->getConfigs()->at(index),
                         std::make_shared<engine::BackTestGrpcBot>(client, backTestId), plotDigests, stop)
            .run();
        saveIfEnded(job);
      });
    } catch (const std::exception&) {
      if (!stopped_) throw;
      return keepUnsubmitted();  // the stop shut the pool down between the check and the submission
    }
    ++submitted;
  }
  pool->shutdown();  // its threads end after the last run
}

void BackTestWorker::failDispatch(const std::shared_ptr<BackTest>& job, int32_t submitted,
                                  const std::exception& failure) {
  const std::string& ident = *job->getIdent();
  common::logFailure(logger(), spdlog::level::err, "Error in queue thread : " + common::failureSummary(failure),
                     failure);
  if (stopped_) return;  // shut-down cancels it
  job->markError("Error:" + common::describeFailure(failure));
  // The runs that will never start have ended too: the saver lets the backtest go once it is saved.
  job->getTotalBackTestRunFailed() += std::max(0, job->getTotalBackTestRun() - submitted);
  try {
    BackTestCollection().save(*job);
  } catch (const std::exception& e) {
    // Held on, so that the saver writes the ERROR and the note once it can.
    common::logFailure(logger(), spdlog::level::err, "Can't save backTest " + ident, e);
    return;
  }
  if (submitted == 0) release(ident, job);
}

void BackTestWorker::release(const std::string& ident, const std::shared_ptr<BackTest>& job) {
  std::lock_guard lock(mutex_);
  // The record is compared as well as the ident, so a different backtest now held under that ident
  // stays. Releasing the same record twice does nothing.
  const auto it = historyBackTest_.find(ident);
  if (it != historyBackTest_.end() && it->second == job) historyBackTest_.erase(it);
}

// Copies the shared pointers, so callers can save without the lock and a record released meanwhile
// stays alive until they are finished.
std::vector<std::pair<std::string, std::shared_ptr<BackTest>>> BackTestWorker::historySnapshot() const {
  std::lock_guard lock(mutex_);
  return {historyBackTest_.begin(), historyBackTest_.end()};
}

void BackTestWorker::savePass() {
  BackTestCollection store;
  for (const auto& [ident, job] : historySnapshot()) {
    try {
      // Counted before the record is written, so a backtest let go is never left RUNNING on disk.
      const bool ended = allRunsEnded(*job);
      store.save(*job);
      if (ended) release(ident, job);
    } catch (const std::exception& e) {
      common::logFailure(logger(), spdlog::level::err, "Error when persit backtest : " + common::failureSummary(e), e);
    }
  }
  // Pools of backtests let go whose threads have ended, destroyed outside the lock.
  std::vector<JobPool> ended;
  {
    std::lock_guard lock(mutex_);
    std::erase_if(threadPoolExecutorMap_, [&](const JobPool& entry) {
      if (historyBackTest_.contains(entry.ident) || !entry.pool->isTerminated()) return false;
      ended.push_back(entry);
      return true;
    });
  }
  if (!ended.empty()) {
    ended.clear();
    // What the backtests' runs freed stays with their threads' arenas until it is handed back.
    common::returnFreeMemory();
  }
}

void BackTestWorker::saveIfEnded(const std::shared_ptr<BackTest>& job) noexcept {
  // Shut-down saves what is held itself, as CANCEL where runs were cut off.
  if (stopped_ || stopping_.stop_requested() || !allRunsEnded(*job)) return;
  const std::string& ident = *job->getIdent();
  try {
    BackTestCollection().save(*job);
    release(ident, job);
  } catch (const std::exception& e) {
    // Held on: the saver's next pass tries again.
    common::logFailure(logger(), spdlog::level::err, "Error when persit backtest : " + common::failureSummary(e), e);
  }
}

std::vector<BackTestWorker::JobPool> BackTestWorker::beginStop() {
  std::vector<JobPool> pools;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;  // no pool is registered and no run submitted from now on
    pools = threadPoolExecutorMap_;
  }
  // Runs not yet started would only meet cancelled bot calls. They are dropped before the calls are
  // cancelled: a pool thread that a cancelled call sets free would start them otherwise.
  for (JobPool& entry : pools) entry.dropped = entry.pool->shutdownNow();
  stopping_.request_stop();  // wakes the queue thread and cancels bot calls
  return pools;
}

bool BackTestWorker::awaitQueueThreadEnd(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  // True at once when the thread was never started, as the flag is then still false. At the
  // deadline the answer is whatever the flag says.
  return queueThreadEnded_.wait_until(lock, deadline, [this] { return !queueThreadRunning_; });
}

void BackTestWorker::shutDown(spdlog::logger& log, std::chrono::steady_clock::time_point deadline) noexcept {
  try {
    // Which backtests had ended is told before the stop: runs whose bot calls it cancels fail, and must
    // not make a backtest the program stopped look ended (or failed).
    std::set<std::string, std::less<>> endedBeforeStop;
    for (const auto& [ident, job] : historySnapshot()) {
      if (allRunsEnded(*job)) endedBeforeStop.insert(ident);
    }
    std::vector<JobPool> pools = beginStop();
    if (!awaitQueueThreadEnd(deadline)) log.warn("The backtest queue thread is still preparing a backtest");
    {
      std::lock_guard lock(mutex_);
      for (JobPool& entry : pools) {
        for (const JobPool& registered : threadPoolExecutorMap_) {
          if (registered.pool == entry.pool) entry.unsubmitted = registered.unsubmitted;
        }
      }
    }
    scheduledExecutorService_.reset();  // a pass under way ends first

    BackTestCollection store;
    for (const auto& [ident, job] : historySnapshot()) {
      try {
        // A failed backtest stays ERROR with its first failure's note.
        if (!endedBeforeStop.contains(ident) && job->cancel()) log.info("Cancelling backtest {}", ident);
        store.save(*job);
      } catch (const std::exception& e) {
        common::logFailure(log, spdlog::level::err,
                           "Error when try to persit backTest in shutdown hook" + common::failureSummary(e), e);
      }
    }
    for (const JobPool& entry : pools) {
      log.info("Shutting down {} workers", entry.ident);
      const size_t notStarted = entry.dropped + entry.unsubmitted;
      if (notStarted > 0) log.info("{} runs of {} not started are dropped", notStarted, entry.ident);
      if (!entry.pool->awaitTermination(deadline)) log.warn("The runs of {} did not end in time", entry.ident);
    }
    // Runs that ended during the wait are stored: the records count them.
    for (const auto& [ident, job] : historySnapshot()) {
      try {
        store.save(*job);
      } catch (const std::exception& e) {
        common::logFailure(log, spdlog::level::err,
                           "Error when try to persit backTest in shutdown hook" + common::failureSummary(e), e);
      }
    }
  } catch (const std::exception& e) {
    try {
      common::logFailure(log, spdlog::level::err, "The backtest shut-down failed: " + common::failureSummary(e), e);
    } catch (...) {
    }
  }
}

}  // namespace marovex::web
