#include "web/live/online_worker.h"

#include <chrono>
#include <cmath>
#include <exception>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "common/logging.h"
#include "common/number_text.h"
#include "common/text_or_null.h"
#include "market/domain/bot_order_type.h"
#include "web/document/online.h"
#include "web/live/online_runnable.h"
#include "web/store/ident_guard.h"
#include "web/store/online_collection.h"

namespace marovex::web {

namespace {

constexpr const char* kStoppingMessage = "The workbench is stopping: no live run starts now";

// The numbers the record and the run cannot do without.
void requireNumbers(const OnlineRequest& request) {
  struct Required {
    const char* name;
    std::function<void()> read;
  };
  const Required required[] = {{"preFetchBar", [&] { request.getPreFetchBar(); }},
                               {"initBalance", [&] { request.getInitBalance(); }},
                               {"makerFee", [&] { request.getMakerFee(); }},
                               {"takerFee", [&] { request.getTakerFee(); }}};
  for (const auto& number : required) {
    try {
      number.read();
    } catch (const std::logic_error&) {
      throw OnlineRequestError(std::string("A live run needs ") + number.name + ": the request has none");
    }
  }
  const double balance = request.getInitBalance();
  if (!(std::isfinite(balance) && balance > 0)) {
    throw OnlineRequestError(
        fmt::format("The initial balance must be a number above 0, not {}", common::shortestText(balance)));
  }
  const std::pair<const char*, double> fees[] = {{"maker fee", request.getMakerFee()}, {"taker fee", request.getTakerFee()}};
  for (const auto& [name, fee] : fees) {
    if (!(std::isfinite(fee) && fee >= 0)) {
      throw OnlineRequestError(
          fmt::format("The {} must be a number of 0 or more, not {}", name, common::shortestText(fee)));
    }
  }
  if (request.getPreFetchBar() < 0) {
    throw OnlineRequestError(fmt::format("preFetchBar must not be negative, not {}", request.getPreFetchBar()));
  }
}

}  // namespace

OnlineWorker::OnlineWorker(online::LiveRunSettings settings)
    : settings_(std::move(settings)),
      logger_(common::getLogger("marovex.web.service.online.OnlineWorker")),
      executorService_(std::make_unique<common::ThreadPool>(POOL_SIZE)),
      scheduledExecutorService_(std::make_unique<common::FixedRateTask>(
          "live-run saver", SAVE_PERIOD, [this] { savePass(); }, settings_.ticker)) {}

OnlineWorker::~OnlineWorker() {
  try {
    stop();
  } catch (const std::exception& e) {
    common::logFailure(*logger_, spdlog::level::err, "The live runs did not stop cleanly", e);
  }
}

void OnlineWorker::beginStop() noexcept {
  // Before admissions end: a start-up refused from then on finds its stop requested, so it notes that it did
  // not start rather than failing.
  startUps_.request_stop();
  std::vector<Run> runs;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;  // from here on no run is admitted and nothing is queued
    // A run whose stream ended before told its end already.
    for (const Run& run : runs_) {
      if (!run.service->hasEnded()) runsToStop_.push_back(run);
    }
    runs = runsToStop_;
  }
  for (const Run& run : runs) run.service->requestStop();
}

void OnlineWorker::stop() {
  beginStop();
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
  }
  queueThread_.request_stop();
  if (queueThread_.joinable()) queueThread_.join();
  // Records never picked: held from now on, so that the last save tells they did not start.
  while (onlineQueue_.size() > 0) {
    const auto record = onlineQueue_.take({});
    if (!record) break;
    (*record)->markNotStarted();
    std::lock_guard lock(mutex_);
    historyOnline_[(*record)->ident()] = *record;
  }
  // Start-ups end cancelled and queued ones do not start; one admitted before the stop has asked for its
  // stream, which ends at once.
  executorService_.reset();
  std::vector<Run> runs;
  {
    std::lock_guard lock(mutex_);
    runs = runsToStop_;
  }
  for (const Run& run : runs) waitForRun(run);
  {
    std::lock_guard lock(mutex_);
    runs.insert(runs.end(), runs_.begin(), runs_.end());
    runs_.clear();
    runsToStop_.clear();
  }
  // Here, off the stream threads, and before the last save: a stream that ended just before the stop may
  // still be telling its record how it ended, and joining it waits for that.
  runs.clear();
  scheduledExecutorService_.reset();
  savePass();
}

void OnlineWorker::waitForRun(const Run& run) {
  if (run.service->isPlacingOrders()) {
    // The step is not cut short: its own bound is every call's deadline, over a few retries.
    const auto callSeconds = std::chrono::ceil<std::chrono::seconds>(settings_.timeouts.call).count();
    logger_->info("Waiting for {} to finish placing its orders: each call to its bot ends within {} s",
                  run.record->ident(), callSeconds);
  }
  run.service->waitUntilStopped();
  if (const auto open = run.service->leftOpen()) {
    logger_->warn("Live run {} stopped with {}", run.record->ident(), *open);
  } else {
    logger_->info("Live run {} stopped: no position open", run.record->ident());
  }
}

OnlineCreateResponse OnlineWorker::consumeOnlineRequest(OnlineRequest request) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) throw OnlineRequestError(kStoppingMessage);
  }
  requireNumbers(request);
  if (request.getBotOrderType() != domain::BotOrderType::MARKET) {
    throw OnlineRequestError(
        "A live run places market entries only: a bot with LIMIT_ORDER entries cannot run live, as no limit order "
        "would reach the exchange");
  }
  Online record;
  record.setStartTime(settings_.wallClock());
  record.setUpdatedTime(settings_.wallClock());
  const std::string wanted = common::textOrNull(request.getBotName()) + "-" + common::textOrNull(request.getCoin()) +
                             "-" + common::textOrNull(request.getExchange()) + "-" +
                             std::to_string(settings_.wallClock());
  try {
    requireSafeIdent(wanted);
  } catch (const std::invalid_argument& e) {
    throw OnlineRequestError(std::string("The bot name, coin and exchange must make a plain file name: ") + e.what());
  }
  const std::string ident = giveIdent(wanted);
  record.setIdent(ident);
  record.setOnlineRequest(std::make_shared<OnlineRequest>(std::move(request)));
  try {
    requireSafeIdent(ident);
    OnlineCollection().save(record);
  } catch (...) {
    std::lock_guard lock(mutex_);
    givenIdents_.erase(ident);
    throw;
  }
  auto held = std::make_shared<HeldOnline>(std::move(record), settings_.wallClock);
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      onlineQueue_.push(held);
      held.reset();
    }
  }
  if (held) {
    // The stop began while the record was written: its file must not pass for a run.
    held->markNotStarted();
    held->save();
    throw OnlineRequestError(kStoppingMessage);
  }
  OnlineCreateResponse response;
  response.setIdent(ident);
  return response;
}

std::string OnlineWorker::giveIdent(const std::string& wanted) {
  std::lock_guard lock(mutex_);
  std::string ident = wanted;
  // Two submissions within one millisecond would share a file: the later one gets a number.
  for (int n = 2; givenIdents_.contains(ident); ++n) ident = wanted + "-" + std::to_string(n);
  givenIdents_.insert(ident);
  return ident;
}

void OnlineWorker::startQueueThread() {
  std::lock_guard lock(mutex_);
  if (queueThread_.joinable()) return;
  queueThread_ = std::jthread([this](std::stop_token stop) { queueLoop(stop); });
}

void OnlineWorker::queueLoop(std::stop_token stop) {
  while (auto taken = onlineQueue_.take(stop)) {
    const std::shared_ptr<HeldOnline> record = std::move(*taken);
    // One record that cannot be started must not keep the ones after it from starting.
    try {
      {
        std::lock_guard lock(mutex_);
        historyOnline_[record->ident()] = record;
      }
      logger_->info("Pick online : {}", record->ident());
      executorService_->submit([this, record] { startRun(record); });
    } catch (const std::exception& e) {
      common::logFailure(*logger_, spdlog::level::err, "Error when pick online : " + record->ident(), e);
      record->markError(e);
    }
  }
}

void OnlineWorker::startRun(const std::shared_ptr<HeldOnline>& record) {
  OnlineRunnable(record, settings_).run(startUps_.get_token(), [this, record](const auto& service) {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    runs_.push_back({record, service});
    return true;
  });
}

void OnlineWorker::savePass() {
  std::vector<std::shared_ptr<HeldOnline>> records;
  std::vector<std::shared_ptr<online::OnlineService>> ended;
  {
    std::lock_guard lock(mutex_);
    records.reserve(historyOnline_.size());
    for (const auto& [ident, record] : historyOnline_) records.push_back(record);
    std::erase_if(runs_, [&](const Run& run) {
      if (!run.service->hasEnded()) return false;
      ended.push_back(run.service);
      return true;
    });
  }
  for (const auto& record : records) {
    try {
      record->save();
    } catch (const std::exception& e) {
      common::logFailure(*logger_, spdlog::level::err, "Error when persit online : " + common::failureSummary(e), e);
    }
  }
  ended.clear();  // here, off their stream threads: a run whose stream ended closes its connections
}

bool OnlineWorker::holds(std::string_view ident) const {
  std::lock_guard lock(mutex_);
  return givenIdents_.contains(ident);
}

std::shared_ptr<HeldOnline> OnlineWorker::getHeldOnline(std::string_view ident) const {
  std::lock_guard lock(mutex_);
  const auto found = historyOnline_.find(ident);
  return found == historyOnline_.end() ? nullptr : found->second;
}

}  // namespace marovex::web
