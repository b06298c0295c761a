/*
 * Drives one live run from the exchange's candle stream. `run` hands the candles to `accept`,
 * which updates the bar series, refreshes the bot's signal and then, within one order step, checks
 * the orders at the exchange and trades. `botStatus` decides what a check looks at; the order ids
 * kept in `pendingCancels_` and `toldFilled_` carry unfinished cancels and fills already told from
 * one check to the next. After a handled candle the trader's reports become notices and the trades
 * reach the record. A stop and an order step share `orderStepMutex_`, so the stream is not
 * cancelled in the middle of an order step.
 */
#include "online/online_service.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "common/date_time_util.h"
#include "common/logging.h"
#include "common/number_text.h"
#include "common/required.h"
#include "common/text_or_null.h"
#include "engine/candle_conversion.h"
#include "protocol/message_access.h"
#include "protocol/status_error.h"

namespace marovex::online {

namespace pb = ::marovex::grpc::service::generated;
using domain::BotStatus;
using engine::Trade;
using engine::TradePtr;

namespace {

constexpr int64_t kMillisPerMinute = 60'000;

// The sizes are compared first because `std::equal` takes only the start of `b` and would read
// past a shorter one. The casts are needed since `std::tolower` is undefined for negative `char`
// values.
bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Matches anywhere in the symbol and in any case: "BTCDOMUSDT" becomes "btcdomusdt", in which
// "btcdom" is found at position 0.
bool containsBtcDom(std::string_view symbol) {
  std::string lower(symbol);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find("btcdom") != std::string::npos;
}

const char* boolText(bool value) { return value ? "true" : "false"; }

// A missing value prints as "null", so that the heartbeat can log a bar that lacks a price or a
// volume.
std::string numText(const market::Num* value) { return value ? common::shortestText(value->doubleValue()) : "null"; }

int64_t beginMillis(const market::Bar& bar) { return bar.getBeginTime().toEpochMilli(); }

// "time:...,symbol:...,open:...,high:...,low:...,close:...,volume:... " of a streamed candle.
std::string candleText(const pb::Candle& candle) {
  // The space at the end belongs to the text: `logCandleFailure` appends "cut short" to it without
  // a space of its own.
  return fmt::format("time:{},symbol:{},open:{},high:{},low:{},close:{},volume:{} ",
                     common::DateTimeUtil::toFullDateTime(candle.starttime()), candle.symbol(),
                     common::shortestText(candle.open()), common::shortestText(candle.high()),
                     common::shortestText(candle.low()), common::shortestText(candle.close()),
                     common::shortestText(candle.volume()));
}

// Begin + minutes, held at the ends of the time line: the minutes come from the bot and may be anything.
int64_t saturatedDeadline(int64_t beginMillis, int64_t minutes) {
  // Minutes times 60,000 can leave the range of 64 bits, so sum and product are taken in 128 bits
  // and clamped after. Begin 1,000,000 with 5 minutes gives 1,300,000; with the largest 64-bit
  // number of minutes the result is held at the largest time, which no bar begins after, so such
  // an order does not time out.
  const __int128 deadline = static_cast<__int128>(beginMillis) + static_cast<__int128>(minutes) * kMillisPerMinute;
  return static_cast<int64_t>(
      std::clamp<__int128>(deadline, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()));
}

}  // namespace

// The base is initialised before the members, so it takes its copies of `mainSeries` and `bot`
// before these are moved into the members here. `pingTime_` starts from
// `lastUpdateTradingFactor_`, which therefore has to be declared before it in the class. Both
// start at the present time: the first order check and the first heartbeat come an interval after
// construction, not at the first candle.
OnlineService::OnlineService(ParamMap indicatorParam, domain::BarSeriesPtr mainSeries,
                             domain::BarSeriesMap otherBarSeries, domain::BarSeriesMap btcDomBarSeries,
                             engine::CoinInfoPtr coinInfo, domain::BotConfig botConfig, std::shared_ptr<OnlineBot> bot,
                             std::shared_ptr<ExchangeGrpcConnector> exchangeConnector, const LiveRunSettings& settings)
    : BotRunService(std::move(indicatorParam), mainSeries, std::move(otherBarSeries), std::move(btcDomBarSeries),
                    std::move(coinInfo), botConfig, common::required(bot, "A live run needs a bot")),
      mainBarSeries_(std::move(mainSeries)),
      onlineBot_(std::move(bot)),
      exchangeConnector_(
          common::required(std::move(exchangeConnector), "A live run needs ", "an exchange connector")),
      ticker_(common::required(settings.ticker, "A live run needs a clock")),
      lastUpdateTradingFactor_(ticker_->millis()),
      pingTime_(lastUpdateTradingFactor_),
      logger_(common::getLogger("marovex.core.online.OnlineService")) {
  // An empty main series could not recover later: `updateBarSeries` skips a series without bars,
  // while the heartbeat reads the last bar without asking whether there is one.
  if (mainBarSeries_->isEmpty()) {
    throw std::invalid_argument("A live run needs the history of its main time frame: the bot sent no candles for it");
  }
  // The trader gets the token of `stop_`, through which it can see a stop requested while it is
  // placing or retrying orders. `trader` and `exchangeTrader_` are the same object: the first is
  // the one the base knows, the second gives access to what is particular to an exchange account,
  // such as the shortfall of an exit.
  exchangeTrader_ = std::make_shared<ExchangeTrader>(this->botConfig.getInitBalance(), exchangeConnector_,
                                                     this->botConfig.getTakerFee(), settings.retrySleeper,
                                                     stop_.get_token());
  trader = exchangeTrader_;
}

// The stream's callbacks hold `this`, so the streams are stopped here, while the members those
// callbacks use still exist.
OnlineService::~OnlineService() { exchangeConnector_->stopStreams(); }

// Asks the run to stop without waiting for it. Outside an order step the stream is cancelled right
// here; inside one, `endOrderStep` does it. `waitUntilStopped` is the call that waits.
void OnlineService::requestStop() noexcept {
  bool inOrderStep = false;
  {
    // The stop is requested and `placingOrders_` is read under one lock, the same that
    // `beginOrderStep` holds for its test and its flag. Either that step sees the stop and does
    // not start, or its flag is seen here; without the lock a step could slip in between and lose
    // its stream.
    std::lock_guard lock(orderStepMutex_);
    // `request_stop` returns true for the first request alone, so repeated calls end here and
    // cancel nothing twice.
    if (!stop_.request_stop()) return;
    inOrderStep = placingOrders_;
  }
  // The signal and order-detail calls place nothing: a stop need not wait for them.
  onlineBot_->cancelCalls();
  // The bot is the way to the exchange: it must not see the run end while an order step still needs it. That
  // step cancels the stream once it is done.
  if (!inOrderStep) exchangeConnector_->cancelStreams();
}

// May follow an earlier `requestStop`, whose repetition does nothing. It must not be called from
// within an order step: the thread would wait for a flag that it has to clear itself.
void OnlineService::waitUntilStopped() {
  requestStop();
  {
    std::unique_lock lock(orderStepMutex_);
    orderStepDone_.wait(lock, [this] { return !placingOrders_; });
  }
  exchangeConnector_->stopStreams();
}

// A true answer must be matched by one `endOrderStep`, or `waitUntilStopped` waits for ever. After
// a false answer nothing was started and there is nothing to end.
bool OnlineService::beginOrderStep() {
  std::lock_guard lock(orderStepMutex_);
  if (stopping()) return false;
  placingOrders_ = true;
  return true;
}

// A stop that came during the step left the stream open for it, so the cancel is made up for here.
// The stop is read under the lock together with the clearing of the flag, so that either this call
// or `requestStop` cancels the stream.
void OnlineService::endOrderStep() noexcept {
  bool stopped = false;
  {
    std::lock_guard lock(orderStepMutex_);
    placingOrders_ = false;
    stopped = stopping();
  }
  orderStepDone_.notify_all();
  if (stopped) exchangeConnector_->cancelStreams();
}

void OnlineService::run(const std::string& onlineId) {
  pb::StreamCandleRequest request;
  request.set_onlineid(onlineId);
  exchangeConnector_->streamCandle(
      request, [this](const pb::Candle& candle) { accept(candle); },
      [this](const protocol::StatusError& error) {
        // Both conditions are needed: a CANCELLED that arrives while no stop was requested has
        // another cause and is reported as a failure. The run's own cancel ends like a normal
        // completion, with a null failure.
        if (stopping() && error.code() == ::grpc::StatusCode::CANCELLED) {
          logger_->info("Stream candle closed: the run is stopping");
          notify("The workbench stopped this run: its candle stream was closed");
          end(nullptr);
          return;
        }
        common::logFailure(*logger_, spdlog::level::err, "Error when stream candle " + common::failureSummary(error),
                           error);
        // The pointer refers to the callback's argument and is good only until this call returns,
        // so a consumer that needs the error for longer has to copy it.
        end(&error);
      },
      [this] {
        logger_->info("Stream candle completed");
        end(nullptr);
      });
}

// A null `failure` means that the stream completed or was stopped. The two steps are guarded apart
// from each other, so that a failure in reporting open orders does not keep the consumer from
// learning of the end.
void OnlineService::end(const std::exception* failure) noexcept {
  ended_ = true;
  try {
    reportOpenOrdersAtEnd();
  } catch (const std::exception& e) {
    common::logFailure(*logger_, spdlog::level::err, "The orders left open were not recorded", e);
  } catch (...) {
  }
  try {
    if (endConsumer_) endConsumer_(failure);
  } catch (const std::exception& e) {
    common::logFailure(*logger_, spdlog::level::err, "The end of the candle stream was not recorded", e);
  } catch (...) {
    logger_->error("The end of the candle stream was not recorded");
  }
}

// Handles a candle in three guarded steps: the trading itself, then the reports and the exit
// notice, then the trade record. It is `noexcept`, so an exception that got past the guards would
// end the process; one bad candle is logged and the stream goes on with the next.
void OnlineService::accept(const pb::Candle& candle) noexcept {
  if (stopping()) {
    if (logger_->should_log(spdlog::level::debug)) logger_->debug("Ignore candle {}: the run is stopping", candleText(candle));
    return;
  }
  // Returns whether the step ran through. A failure is logged together with its candle and goes no
  // further, so the steps after it still run.
  const auto guarded = [&](const auto& step) noexcept {
    try {
      step();
      return true;
    } catch (const std::exception& e) {
      logCandleFailure(candle, &e);
    } catch (...) {
      logCandleFailure(candle, nullptr);
    }
    return false;
  };
  // Read inside the guard, since asking for the trades may throw too; the count then stays 0.
  size_t tradesBefore = 0;
  const bool handled = guarded([&] {
    tradesBefore = trader->getTrades(coinInfo).size();
    handleCandle(candle);
  });
  // Also after a failure: what the account did before it must still reach the record.
  guarded([&] {
    // The reports come first because they can add orders to cancel, mark orders as unconfirmed or
    // stop trading, and the exit notice is worded from just these. In the other order, a stop
    // found in the reports would be told one candle later.
    takeTraderReports();
    reportExitOnce();
  });
  guarded([&] {
    const auto& trades = trader->getTrades(coinInfo);
    // A handled candle hands the trades over even if none was added. After a failure they are
    // handed over only if their number changed, for example from 4 to 5 when the entry was booked
    // before a later call threw.
    if (tradeConsumer_ && (handled || trades.size() != tradesBefore)) tradeConsumer_(trades);
  });
}

// A null `failure` stands for something thrown that is not a `std::exception`. The outer catch
// swallows failures of the logging itself, because `accept` may not throw.
void OnlineService::logCandleFailure(const pb::Candle& candle, const std::exception* failure) noexcept {
  try {
    // The stop cut a bot call short: nothing failed.
    const auto* status = dynamic_cast<const protocol::StatusError*>(failure);
    // The cast of a null pointer gives null, so an unknown failure falls through to the error
    // below even while the run is stopping.
    if (stopping() && status && status->code() == ::grpc::StatusCode::CANCELLED) {
      logger_->info("Candle {}cut short: the run is stopping", candleText(candle));
      return;
    }
    logger_->info("Error candle " + candleText(candle));
    if (failure) {
      common::logFailure(*logger_, spdlog::level::err, "Error when process candle " + common::failureSummary(*failure),
                         *failure);
    } else {
      logger_->error("Error when process candle: an unknown failure");
    }
  } catch (...) {
  }
}

namespace {

// Warns of a candle that the run handles like any other although it is odd: of another symbol or interval,
// older than the main series' last bar, or leaving a gap after it. The run's handling stays as it is.
void warnOfOddCandle(spdlog::logger& log, const pb::Candle& candle, const std::string& symbol,
                     const market::BaseBarSeries& main, const domain::BarSeriesMap& others,
                     const domain::BarSeriesMap& btcDoms) {
  const std::string what = fmt::format("Candle of {} ({} minutes, ending at {})", candle.symbol(), candle.duration(),
                                       common::DateTimeUtil::toFullDateTime(candle.endtime()));
  const bool ofTheCoin = equalsIgnoreCase(candle.symbol(), symbol);
  if (!ofTheCoin && !containsBtcDom(candle.symbol())) {
    log.warn("{} is not of the run's symbol {}", what, symbol);
    return;
  }
  const auto hasPeriod = [&](const domain::BarSeriesMap& series) {
    return std::any_of(series.begin(), series.end(),
                       [&](const auto& entry) { return entry.first.toMinutes() == candle.duration(); });
  };
  // The emptiness test has to stand before `getLastBar`. The main series has no period stored
  // beside it as the maps have, so its interval is read from its last bar.
  const bool mainInterval = ofTheCoin && !main.isEmpty() && main.getLastBar().getTimePeriod().toMinutes() == candle.duration();
  if (!mainInterval && !hasPeriod(ofTheCoin ? others : btcDoms)) {
    log.warn("{} is of none of the run's intervals", what);
    return;
  }
  if (!mainInterval) return;
  const int64_t lastEnd = main.getLastBar().getEndTime().toEpochMilli();
  // With 5-minute bars and a last bar ending at minute 10, `next` is minute 15. Candles ending at
  // 10 (the same bar again) or 15 (the next bar) pass without a word, one ending at 5 is older,
  // and one ending at 25 leaves a gap of 25 - 15 = 10 minutes.
  const int64_t next = lastEnd + candle.duration() * kMillisPerMinute;
  if (candle.endtime() < lastEnd) {
    log.warn("{} is older than the last bar, ending at {}", what, common::DateTimeUtil::toFullDateTime(lastEnd));
  } else if (candle.endtime() > next) {
    log.warn("{} leaves a gap of {} minutes after the last bar, ending at {}", what,
             (candle.endtime() - next) / kMillisPerMinute, common::DateTimeUtil::toFullDateTime(lastEnd));
  }
}

}  // namespace

// The order matters: the series are updated before the bot is asked, since the signal is for the
// newest bar, and the signal is asked for before the order step, since closing a position depends
// on it. Failures leave by exception and are logged by `accept`.
void OnlineService::handleCandle(const pb::Candle& candle) {
  if (logger_->should_log(spdlog::level::debug)) logger_->debug("Receive candle " + candleText(candle));
  warnOfOddCandle(*logger_, candle, coinInfo->getSymbol(), *mainBarSeries_, otherBarSeries, btcDomBarSeries);
  // This test and the one for "btcdom" below do not exclude each other: a run whose own symbol
  // contains "btcdom" feeds its own series and the BTCDOM series from the same candle.
  if (equalsIgnoreCase(candle.symbol(), coinInfo->getSymbol())) {
    updateBarSeries(*mainBarSeries_, candle);
    for (const auto& [period, series] : otherBarSeries) updateBarSeries(*series, candle);
  }
  if (containsBtcDom(candle.symbol())) {
    for (const auto& [period, series] : btcDomBarSeries) updateBarSeries(*series, candle);
  }
  // Taken after the update, so a candle that opened a new bar makes the bot answer for that bar
  // and not for the one before.
  const int32_t idx = mainBarSeries_->getEndIndex();
  // The orders at the exchange are watched whatever the bot's signal call does; only trading needs it.
  std::exception_ptr signalFailure;
  // Cleared before the call, because after a failed `updateSignal` the bot still answers with the
  // flags of an earlier candle. `shouldClosePosition` trusts those flags only while this is true.
  signalFresh_ = false;
  try {
    onlineBot_->updateSignal(idx);
    signalFresh_ = true;
  } catch (...) {
    signalFailure = std::current_exception();
  }
  // When the run is stopping, a failed signal call is still passed on, so that `accept` can log it
  // as a cancelled call or as a real failure.
  if (!beginOrderStep()) {  // no order step starts once the run is stopping
    if (signalFailure) std::rethrow_exception(signalFailure);
    return;
  }
  {
    // Ends the order step when the block is left, also by an exception from the check or from
    // trading. Otherwise the flag would stay set and a stop would wait for a step that is long
    // over.
    struct Done {
      OnlineService& service;
      ~Done() { service.endOrderStep(); }
    } done{*this};
    updateTradingFactor(idx);
    // The stop is asked about again, since it may have come during the order check, which can take
    // several calls to the exchange.
    if (!stopping() && !signalFailure) {
      // Orders of the last position that are still to be cancelled hold back new entries in this
      // status; the other statuses go on to `trade`.
      if (botStatus == BotStatus::WAIT_ORDER && !pendingCancels_.empty()) {
        holdEntries(idx);
      } else {
        trade(idx);
      }
    }
  }
  // Passed on only now, after the order check has run and the order step has ended. The heartbeat
  // is left out then, as the flags it prints would be those of an earlier candle.
  if (signalFailure) std::rethrow_exception(signalFailure);
  heartbeat(idx);
}

// A candle is offered to the series one after the other, and each takes it only if its interval
// matches, so a 5-minute candle leaves a 15-minute series as it was.
void OnlineService::updateBarSeries(market::BaseBarSeries& series, const pb::Candle& candle) {
  // A series without bars has no time frame to match; nothing reads it in a live run.
  if (series.isEmpty()) return;
  const market::Bar& last = series.getLastBar();
  if (last.getTimePeriod().toMinutes() != candle.duration()) return;
  const int64_t lastEnd = last.getEndTime().toEpochMilli();
  if (candle.endtime() < lastEnd) {
    // A late update of a bar already closed: replacing the newest bar with it would corrupt the series.
    if (logger_->should_log(spdlog::level::debug)) {
      logger_->debug("Ignore candle ending at {}, before the last {}-minute bar ending at {}",
                     common::DateTimeUtil::toFullDateTime(candle.endtime()), candle.duration(),
                     common::DateTimeUtil::toFullDateTime(lastEnd));
    }
    return;
  }
  // The flag is true for an update of the newest bar and false for a later one: with a last end of
  // 600,000, a candle ending at 600,000 gives true and one ending at 900,000 gives false. Earlier
  // ends have returned above.
  series.addBar(engine::CandleConversion::barOf(candle), candle.endtime() == lastEnd);
}

// The bound belongs to the interval: with a last check at 5,000 ms and 30 s between checks, the
// next is due from 35,000 ms on. It is tested when a candle arrives, so without candles no check
// takes place.
bool OnlineService::isTimeToUpdate() const {
  return ticker_->millis() >= lastUpdateTradingFactor_ + ORDER_CHECK_MILLIS;
}

// The list must not be empty, because the check that follows takes its first order without asking.
bool OnlineService::isWaitingForLimitOrderFill() const noexcept {
  return botStatus == BotStatus::WAIT_LIMIT_ORDER_FILL && !tradeWaitingFillList.empty();
}

bool OnlineService::isInPosition() const noexcept { return botStatus == BotStatus::IN_POSITION; }

// The steps run in this order, and each reads the status the one before may have changed. An entry
// found filled is IN_POSITION at once and has its protective orders looked at in the same check; a
// position whose close stops trading is then watched as one left open.
void OnlineService::updateTradingFactor(int32_t idx) {
  if (!isTimeToUpdate()) return;
  // A failed check waits its 30 s too: asking the exchange at every candle would not make it answer.
  struct Stamp {
    // The time is taken in the destructor, so the interval counts from the end of the check and is
    // stamped even when a call throws.
    OnlineService& service;
    ~Stamp() { service.lastUpdateTradingFactor_ = service.ticker_->millis(); }
  } stamp{*this};
  // Old cancels come first: once they have gone through, an entry signal on this same candle need
  // not be held back.
  retryPendingCancels();
  if (isWaitingForLimitOrderFill()) botStatus = checkAndUpdateCurrentBotStatus(idx);
  if (isInPosition()) handleInPositionStatus(idx);
  if (botStatus == BotStatus::EXIT) watchPositionLeftOpen(idx);
}

// Asks about the first waiting order alone. If it filled, an entry is booked on bar `idx`; if it
// is past its time, waiting ends; otherwise the status stays as it is. The first two cases empty
// the whole list, not just its first order.
BotStatus OnlineService::checkAndUpdateCurrentBotStatus(int32_t idx) {
  const market::Bar& bar = mainSeries->getBar(idx);
  const TradePtr waiting = tradeWaitingFillList.front();
  if (!waiting->getId()) throw std::logic_error("The waiting entry names no exchange order");

  if (exchangeConnector_->getOrderStatus(coinInfo->getSymbol(), *waiting->getId()) == pb::FILLED) {
    // A new trade is built from the waiting one, with the bar at which the fill was noticed and no
    // protective order ids. `handleInPositionStatus` therefore has no orders to ask about for it
    // and closes it on the bot's signal.
    Trade::TradeBuilder builder = Trade::TradeBuilder::createTrade();
    if (waiting->getType()) builder.withType(*waiting->getType());
    const TradePtr entry = builder.withStatus(std::string(Trade::ENTRY))
                               .withSymbol(coinInfo->getSymbol())
                               .withFee(0)
                               .withPnl(0)
                               .withFilled(true)
                               .withMisc(waiting->getMisc())
                               .withPrice(waiting->getPrice())
                               .withTakeProfitPrice(waiting->getTakeProfitPrice())
                               .withStoplossPrice(waiting->getStoplossPrice())
                               .withWaitingMinutes(waiting->getWaitingMinutes())
                               .withTradeBar(bar)
                               .withAmount(waiting->getAmount())
                               .build();
    // A refused entry opens no position: staying IN_POSITION would take the last recorded exit for it.
    botStatus = trader->addTrade(entry, coinInfo) ? BotStatus::IN_POSITION : BotStatus::EXIT;
    if (logger_->should_log(spdlog::level::debug)) {
      logger_->debug("{} : {} - [Entry : {},TP : {}, SL : {}, Vol {}] at {} ", common::textOrNull(entry->getType()),
                     coinInfo->getSymbol(), common::shortestText(waiting->getPrice()),
                     common::shortestText(waiting->getTakeProfitPrice()),
                     common::shortestText(waiting->getStoplossPrice()), common::shortestText(waiting->getAmount()),
                     common::DateTimeUtil::toDateTimeStr(beginMillis(bar)));
    }
    tradeWaitingFillList.clear();
    return botStatus;
  }

  // The bar has to begin after the deadline, not at it: an order of minute 100 that waits 30
  // minutes is kept at a bar beginning at minute 130 and given up at one beginning at 131.
  if (saturatedDeadline(waiting->tradeTimeMillis(), waiting->getWaitingMinutes()) < beginMillis(bar)) {
    if (logger_->should_log(spdlog::level::debug)) {
      std::string prices;
      for (const auto& order : tradeWaitingFillList) {
        if (!prices.empty()) prices += ",";
        prices += common::fixedText(order->getPrice(), 2);
      }
      logger_->debug("Clear waiting order due to time_out : {} , after {}", prices, waiting->getWaitingMinutes());
    }
    tradeWaitingFillList.clear();
    botStatus = BotStatus::WAIT_ORDER;
  }
  return botStatus;
}

// An empty answer means either that there is no such order or that its status could not be read;
// callers tell these apart by looking at the id as well. Only a failed call is caught here, other
// exceptions end the check.
std::optional<pb::GetOrderStatusResponse> OnlineService::statusOf(const std::optional<std::string>& orderId,
                                                                  const Trade& entry) const {
  // An entry filled as a limit order carries no protective orders to ask about.
  if (!orderId) return std::nullopt;
  try {
    return exchangeConnector_->getOrderStatusResponse(coinInfo->getSymbol(), *orderId);
  } catch (const protocol::StatusError& e) {
    logger_->error("Status of order {} of trade {} unknown: {}; asked again at the next order check", *orderId,
                   common::textOrNull(entry.getId()), e.what());
    return std::nullopt;
  }
}

namespace {

// A status that could not be read equals none: callers see it as neither filled nor filled in
// part.
bool hasStatus(const std::optional<pb::GetOrderStatusResponse>& answer, pb::OrderStatus status) {
  return answer && answer->status() == status;
}

// The exchange's word that it does not hold the id. NEW without success alone is not enough: a bot that fills
// in only the status answers a working order so.
bool isNotFound(const std::optional<pb::GetOrderStatusResponse>& answer) {
  return answer && !answer->issuccess() && answer->status() == pb::NEW &&
         ExchangeTrader::saysNoSuchOrder(answer->payload());
}

// Ended at the exchange without a fill, or no longer there: it does not guard the position.
bool isDead(const std::optional<pb::GetOrderStatusResponse>& answer) {
  // An unreadable status does not count as dead, so a failed call to the exchange does not by
  // itself lead to closing the position.
  return isNotFound(answer) ||
         (answer && answer->issuccess() &&
          (answer->status() == pb::CANCELED || answer->status() == pb::EXPIRED || answer->status() == pb::REJECTED));
}

}  // namespace

// Gives for example "0.4 of 1". The whole is the amount the entry has at this moment, so
// `closeWhatIsLeft` uses this text before it changes that amount.
std::string OnlineService::filledPartText(const pb::GetOrderStatusResponse& answer, const Trade& entry) const {
  const auto filled = ExchangeTrader::filledQuantityIn(answer.payload());
  return fmt::format("{} of {}", filled ? common::shortestText(*filled) : std::string("an unknown part"),
                     common::shortestText(entry.getAmount()));
}

// Reads both protective orders once and follows the first case that fits: both filled, the
// stop-loss filled, the take-profit filled, one of them ended without closing the position, or the
// bot's close signal. A fill thus comes before a signal, which would otherwise close a position
// that is already closed.
void OnlineService::handleInPositionStatus(int32_t idx) {
  const TradePtr last = trader->getLastTrade(coinInfo);
  if (!last) throw std::logic_error("In position without an entry trade for " + coinInfo->getSymbol());
  const market::Bar& bar = mainSeries->getBar(idx);
  const auto stopLossId = last->getStoplossId();
  const auto takeProfitId = last->getTakeProfitId();
  const std::string tradeId = common::textOrNull(last->getId());

  // Each order on its own: one that cannot be read does not hide the other's fill.
  const auto stopLoss = statusOf(stopLossId, *last);
  const auto takeProfit = statusOf(takeProfitId, *last);
  const bool isHitStopLoss = hasStatus(stopLoss, pb::FILLED);
  const bool isHitTakeProfit = hasStatus(takeProfit, pb::FILLED);
  // Compares pointers: once an exit is booked, the last trade is another object than the entry. If
  // the books refused the exit, it is still the same, and the protective orders are then not
  // cancelled.
  const auto exitRecorded = [&] { return trader->getLastTrade(coinInfo) != last; };
  // A protective order found filled in part when its sibling filled whole has reversed that part.
  const auto reversedPart = [&](const char* filledWhat, const std::optional<std::string>& filledId,
                                const char* partWhat, const std::optional<std::string>& partId,
                                const pb::GetOrderStatusResponse& part) {
    // Marked as told before the cancel, because `cancelOrder` reports a fill it discovers unless
    // the id is marked; the notice below would then have a twin. `partId` is set whenever this is
    // called, since an order without an id has no status.
    toldFilled_.insert(*partId);
    const bool restCancelled = cancelOrder(*partId);
    if (!restCancelled) pendingCancels_.push_back(*partId);
    stopTrading(fmt::format("{} order {} of trade {} filled while {} order {} had filled in part ({}): the exchange "
                            "may now hold a reversed position of that part that this run does not track. The rest "
                            "of {} {}. Trading stopped; check the account",
                            filledWhat, common::textOrNull(filledId), tradeId, partWhat, *partId,
                            filledPartText(part, *last), *partId,
                            restCancelled ? "was cancelled"
                                          : "is NOT cancelled yet, tried again at every order check"));
  };
  // One position takes one exit, so only the stop-loss is booked. The take-profit is marked as
  // told and its fill appears in the notice instead.
  if (isHitStopLoss && isHitTakeProfit) {
    botStatus = bookProtectiveFill(last, bar, true, *stopLoss);
    toldFilled_.insert(*takeProfitId);
    stopTrading(fmt::format(
        "Stop-loss order {} and take-profit order {} of trade {} both filled: the exchange may now hold a "
        "reversed position that this run does not track. Trading stopped; check the account",
        common::textOrNull(stopLossId), common::textOrNull(takeProfitId), tradeId));
  } else if (isHitStopLoss) {
    botStatus = bookProtectiveFill(last, bar, true, *stopLoss);
    // With a position of 1, a stop-loss filled for 1 and a take-profit filled for 0.3 have
    // together traded 1.3, which may leave 0.3 on the opposite side. That is why this case stops
    // trading, while an untouched sibling is just cancelled.
    if (hasStatus(takeProfit, pb::PARTIALLY_FILLED)) {
      reversedPart("Stop-loss", stopLossId, "take-profit", takeProfitId, *takeProfit);
    } else if (exitRecorded()) {
      cancelProtectiveOrders({takeProfitId});
    }
  } else if (isHitTakeProfit) {
    botStatus = bookProtectiveFill(last, bar, false, *takeProfit);
    if (hasStatus(stopLoss, pb::PARTIALLY_FILLED)) {
      reversedPart("Take-profit", takeProfitId, "stop-loss", stopLossId, *stopLoss);
    } else if (exitRecorded()) {
      cancelProtectiveOrders({stopLossId});
    }
  } else if (isDead(stopLoss) || isDead(takeProfit)) {
    // The exchange ended a protective order by itself: the position is not left half guarded.
    const bool stopLossDead = isDead(stopLoss);
    // When both orders are dead, the stop-loss is the one named, and the take-profit takes the
    // part of the other order below.
    const auto& deadId = stopLossDead ? stopLossId : takeProfitId;
    const auto& deadAnswer = stopLossDead ? stopLoss : takeProfit;
    const std::string dead = fmt::format("{} order {} of trade {} is {} at the exchange",
                                         stopLossDead ? "Stop-loss" : "Take-profit", *deadId, tradeId,
                                         isNotFound(deadAnswer) ? std::string("not found")
                                                                : protocol::enumName(deadAnswer->status()));
    const auto& otherId = stopLossDead ? takeProfitId : stopLossId;
    // An id without an answer means that the status was not read. The position then waits for the
    // next check, at which this branch is reached again if the order is still dead.
    if (otherId && !(stopLossDead ? takeProfit : stopLoss)) {
      // The other order may have closed the position unseen: a close now could reverse it.
      logger_->error("{}; the status of order {} is unknown, so the position is closed at the next order check that "
                     "reads it",
                     dead, *otherId);
    } else {
      logger_->error("{}: the position is closed at once", dead);
      closeWhatIsLeft(last, bar, stopLoss, takeProfit, dead);
    }
    // Told here only while trading goes on. If the close ended in EXIT, the notice of that stop is
    // sent by `reportExitOnce`.
    if (exitRecorded() && botStatus != BotStatus::EXIT) {
      notify(fmt::format("{}: the position was closed at once by order {}", dead,
                         common::textOrNull(trader->getLastTrade(coinInfo)->getId())));
    }
  } else if (shouldClosePosition(*last, idx)) {
    if ((stopLossId && !stopLoss) || (takeProfitId && !takeProfit)) {
      // A protective order may have closed the position unseen: closing it again would open a reversed one.
      logger_->error("Close signal for trade {} not followed: the status of its {} is unknown; the position keeps "
                     "its protective orders and the close is tried at the next order check with a close signal",
                     tradeId, stopLossId && !stopLoss ? "stop-loss order " + *stopLossId
                                                      : "take-profit order " + *takeProfitId);
    } else {
      closeWhatIsLeft(last, bar, stopLoss, takeProfit, "");
    }
  }
  logger_->info("Trade {} : isHitStopLoss {}, isHitTakeProfit {}, StopLossId {}, TakeProfitId {}", tradeId,
                boolText(isHitStopLoss), boolText(isHitTakeProfit), common::textOrNull(stopLossId),
                common::textOrNull(takeProfitId));
}

// Runs at the order checks after trading has stopped. Once an exit is booked, the last trade is no
// longer an entry and later checks return at once, so the fill is told one time.
void OnlineService::watchPositionLeftOpen(int32_t idx) {
  // Trading has stopped, but a position left open still has both protective orders at the exchange: once one
  // fills, the other would open a new position on the flat account.
  const TradePtr last = trader->getLastTrade(coinInfo);
  if (!last || !last->hasStatus(Trade::ENTRY) || exchangeTrader_->exitOutcomeUnknown()) return;
  const auto stopLossId = last->getStoplossId();
  const auto takeProfitId = last->getTakeProfitId();
  // With one protective order or none there is no second order that could act on the flat account.
  if (!stopLossId || !takeProfitId) return;
  const auto stopLoss = statusOf(stopLossId, *last);
  const bool stopLossFilled = hasStatus(stopLoss, pb::FILLED);
  // The take-profit is asked about only if the stop-loss has not filled; one filled order is
  // enough to know which one to cancel.
  const auto takeProfit = stopLossFilled ? std::nullopt : statusOf(takeProfitId, *last);
  const bool takeProfitFilled = hasStatus(takeProfit, pb::FILLED);
  if (!stopLossFilled && !takeProfitFilled) return;
  const market::Bar& bar = mainSeries->getBar(idx);
  bookProtectiveFill(last, bar, stopLossFilled, stopLossFilled ? *stopLoss : *takeProfit);
  botStatus = BotStatus::EXIT;  // the exit is booked; trading stays stopped
  const std::string& otherId = stopLossFilled ? *takeProfitId : *stopLossId;
  const bool cancelled = cancelOrder(otherId);
  if (!cancelled) pendingCancels_.push_back(otherId);
  const std::string told = fmt::format("{} order {} of the position left open filled, closing it; {} order {} {}",
                                       stopLossFilled ? "Stop-loss" : "Take-profit",
                                       stopLossFilled ? *stopLossId : *takeProfitId,
                                       stopLossFilled ? "take-profit" : "stop-loss", otherId,
                                       cancelled ? "was cancelled"
                                                 : "is NOT cancelled yet, tried again at every order check");
  logger_->warn(told);
  notify(told);
}

// Closes the whole position, or only the rest if a protective order has already filled a part. If
// the size of that part is unusable it closes nothing and stops trading, since a close of the
// wrong size could reverse the position. `why` is put before the notices and is empty for a close
// signal.
void OnlineService::closeWhatIsLeft(const TradePtr& last, const market::Bar& bar,
                                    const std::optional<pb::GetOrderStatusResponse>& stopLoss,
                                    const std::optional<pb::GetOrderStatusResponse>& takeProfit,
                                    const std::string& why) {
  // An order the exchange ended may have filled a part first, like one still working.
  const auto filledPart = [](const std::optional<pb::GetOrderStatusResponse>& answer) {
    // An order reported as partly filled counts even if its quantity cannot be read, and is caught
    // by the size check further down. For a dead order an unreadable quantity counts as 0, that
    // is, as nothing filled.
    return hasStatus(answer, pb::PARTIALLY_FILLED) ||
           (isDead(answer) && ExchangeTrader::filledQuantityIn(answer->payload()).value_or(0) > 0);
  };
  const bool byStopLoss = filledPart(stopLoss);
  // The `nullopt` in the last branch makes the expression a temporary, which this reference keeps
  // alive until the end of the method.
  const auto& partial = byStopLoss ? stopLoss : filledPart(takeProfit) ? takeProfit : std::nullopt;
  if (!partial) {
    closePosition(last, bar, why);
    return;
  }
  const std::string tradeId = common::textOrNull(last->getId());
  const std::string partId = common::textOrNull(byStopLoss ? last->getStoplossId() : last->getTakeProfitId());
  const auto filled = ExchangeTrader::filledQuantityIn(partial->payload());
  // The part must be known and lie strictly between 0 and the whole: 0.4 of 1 leaves 0.6 to close,
  // whereas 1 of 1 would leave an order of size 0.
  if (!filled || *filled <= 0 || *filled >= last->getAmount()) {
    stopTrading(fmt::format("{}{} order {} of trade {} has filled in part ({}): the position was not closed, since the "
                            "size left open is not known. Position {}. Trading stopped; check the account",
                            why.empty() ? std::string() : why + ". ", byStopLoss ? "Stop-loss" : "Take-profit", partId,
                            tradeId, filledPartText(*partial, *last), positionText(*last)));
    return;
  }
  // What the protective order filled is closed already: book it, and close only the rest. Each exit is built
  // from the entry at the size it closes; the entry keeps its own size.
  const double whole = last->getAmount();
  // The entry is the object the books hold, so its amount is put back on leaving, also when a
  // booking or the closing order throws.
  struct Restore {
    Trade& entry;
    double amount;
    ~Restore() { entry.setAmount(amount); }
  } restore{*last, whole};
  logger_->warn("Trade {}: {} order {} filled {}; the rest, {}, is closed", tradeId,
                byStopLoss ? "stop-loss" : "take-profit", partId, filledPartText(*partial, *last),
                common::shortestText(whole - *filled));
  // For an entry of 1 with 0.4 filled, the exit of the protective order is booked at 0.4, then the
  // amount becomes 0.6 for the closing order, and `Restore` sets it back to 1 in the end.
  last->setAmount(*filled);
  botStatus = bookProtectiveFill(last, bar, byStopLoss, *partial);
  // Remembers that this part belongs to the position. When the order is cancelled later and the
  // answer again names 0.4 as filled, `tellFilledBeforeItsEnd` does not take it for a reversed
  // position.
  bookedFills_[partId] = *filled;
  last->setAmount(whole - *filled);
  closePosition(last, bar, why);
}

// Books the exit of a filled protective order and returns the status the booking leads to. The
// booking reads its price from the entry, so a differing fill price is put there for the time of
// the call: a stop-loss at 100 filled at 99.5 on average is booked at 99.5, after which the entry
// shows 100 again.
BotStatus OnlineService::bookProtectiveFill(const TradePtr& entry, const market::Bar& bar, bool byStopLoss,
                                           const pb::GetOrderStatusResponse& answer) {
  Trade& open = *entry;
  const double ordered = byStopLoss ? open.getStoplossPrice() : open.getTakeProfitPrice();
  // Without a readable average price the order's own price is used.
  const auto filledAt = ExchangeTrader::averagePriceIn(answer.payload());
  if (!filledAt || *filledAt == ordered) {
    return byStopLoss ? addStopLossTrade(entry, bar) : addTakeProfitTrade(entry, bar);
  }
  // A market order triggered at its price fills where the market is: the exit, its pnl and fee are booked
  // at the price the exchange filled it at; the entry keeps the order's own price.
  const TradePtr before = trader->getLastTrade(coinInfo);
  const auto setPrice = [byStopLoss](Trade& trade, double price) {
    if (byStopLoss) {
      trade.setStoplossPrice(price);
    } else {
      trade.setTakeProfitPrice(price);
    }
  };
  // Holds a reference to the `setPrice` lambda, which is declared earlier and so outlives it. The
  // price goes back even if the booking throws.
  struct Restore {
    const decltype(setPrice)& set;
    Trade& entry;
    double price;
    ~Restore() { set(entry, price); }
  } restore{setPrice, open, ordered};
  setPrice(open, *filledAt);
  const BotStatus status = byStopLoss ? addStopLossTrade(entry, bar) : addTakeProfitTrade(entry, bar);
  if (trader->getLastTrade(coinInfo) != before) {
    logger_->info("Trade {}: {} order {} filled at {}, its price {}", common::textOrNull(open.getId()),
                  byStopLoss ? "stop-loss" : "take-profit",
                  common::textOrNull(byStopLoss ? open.getStoplossId() : open.getTakeProfitId()),
                  common::shortestText(*filledAt), common::shortestText(ordered));
  }
  return status;
}

// Sends the closing order and sorts out its result. A new last trade means that an exit was
// booked, for the whole or for a part; otherwise the outcome is unknown or the order was refused.
// The protective orders are cancelled only after a full exit, so in the other cases what remains
// of the position keeps them.
void OnlineService::closePosition(const TradePtr& entry, const market::Bar& bar, const std::string& why) {
  const TradePtr last = trader->getLastTrade(coinInfo);
  botStatus = addClosePositionTrade(entry, bar);
  const std::string because = why.empty() ? std::string() : why + ". ";
  // The last trade is compared with the one from before the order, not with `entry`: after a
  // booked part fill the last trade is already an exit.
  if (trader->getLastTrade(coinInfo) != last) {
    if (const auto rest = exchangeTrader_->exitShortfall()) {
      // The rest is still open: its protective orders stay, though they are for the size before.
      const TradePtr exit = trader->getLastTrade(coinInfo);
      stopTrading(fmt::format("{}Closing order {} of trade {} filled only {} of {}: the rest, {}, stays open at the "
                              "exchange with its stop-loss order {} and take-profit order {}, which are for the whole. "
                              "Trading stopped; check the account",
                              because, common::textOrNull(exit->getId()), common::textOrNull(entry->getId()),
                              common::shortestText(exit->getAmount()), common::shortestText(entry->getAmount()),
                              common::shortestText(*rest), common::textOrNull(entry->getStoplossId()),
                              common::textOrNull(entry->getTakeProfitId())));
      return;
    }
    cancelProtectiveOrders({entry->getStoplossId(), entry->getTakeProfitId()});
    return;
  }
  if (exchangeTrader_->exitOutcomeUnknown()) {
    stopTrading(fmt::format("{}Closing order of trade {} has an unknown outcome: the position ({}) may or may not be "
                            "closed at the exchange, its stop-loss and take-profit orders stay in place. Trading "
                            "stopped; check the account",
                            because, common::textOrNull(entry->getId()), positionText(*entry)));
    return;
  }
  logger_->error(
      "{}Closing order of trade {} was refused: the position stays open at the exchange, its stop-loss "
      "order {} and take-profit order {} stay in place",
      because, common::textOrNull(entry->getId()), common::textOrNull(entry->getStoplossId()),
      common::textOrNull(entry->getTakeProfitId()));
  // Said here: the books may no longer end in the entry (a part closed by a protective order is booked).
  if (botStatus == BotStatus::EXIT && exitNotice_.empty()) {
    // Kept for `reportExitOnce`, which sends it after this candle. When `closeWhatIsLeft` is
    // closing a rest, the entry carries that smaller amount here, so the text names what is really
    // open. A notice set earlier is not overwritten.
    exitNotice_ = because + "Trading stopped with a position open at the exchange: " + positionText(*entry) +
                  ". Close it at the exchange";
    logger_->error(exitNotice_);
  }
}

// Stops new trading and sees to it that the reason is told. The order checks go on in EXIT: they
// retry cancels and watch a position left open.
void OnlineService::stopTrading(const std::string& notice) {
  std::string text = notice;
  // Has to be read before the status is overwritten below; only a run that was in position until
  // now gets the open position added to its text.
  if (botStatus == BotStatus::IN_POSITION) {
    if (const TradePtr last = trader->getLastTrade(coinInfo); last && last->hasStatus(Trade::ENTRY)) {
      text += ". Still open at the exchange: " + positionText(*last);
    }
  }
  botStatus = BotStatus::EXIT;
  tradeWaitingFillList.clear();
  logger_->error(text);
  if (exitReported_) {
    notify(text);
    return;
  }
  // Several reasons within one candle become one notice: "A" followed by "B" is sent as "A. B".
  // After the exit notice has gone out, later reasons are sent at once, as above.
  exitNotice_ = exitNotice_.empty() ? text : exitNotice_ + ". " + text;
}

bool OnlineService::shouldClosePosition(const Trade& last, int32_t idx) {
  // The bot's flags of an earlier candle do not close a position on this one.
  if (!botConfig.isEnableCloseMode() || !signalFresh_) return false;
  // The flags were set by this candle's `updateSignal`, so asking makes no further call to the
  // bot. An entry without a type matches neither side and is not closed by a signal.
  if (last.getType() == Trade::BUY) return bot->isCloseBuyPosition(idx);
  if (last.getType() == Trade::SELL) return bot->isCloseSellPosition(idx);
  return false;
}

// Absent ids are skipped. One that could not be cancelled is remembered, and as long as it is,
// `handleCandle` holds back new entries.
void OnlineService::cancelProtectiveOrders(const std::vector<std::optional<std::string>>& orderIds) {
  for (const auto& orderId : orderIds) {
    if (orderId && !cancelOrder(*orderId)) pendingCancels_.push_back(*orderId);
  }
}

// Places nothing and leaves the status alone; it speaks up only when the bot does signal an entry
// that is now passed over.
void OnlineService::holdEntries(int32_t idx) {
  // An order of the closed position still at the exchange (or filled unseen) would act on the new one.
  if (!bot->isBuy(idx) && !bot->isSell(idx)) return;
  logger_->warn("Entry signal not followed: orders of the closed position are not cancelled yet ({}); no new "
                "position opens until they are",
                fmt::join(pendingCancels_, ", "));
}

// `cancelOrder` runs while the list is being walked, so it must not change `pendingCancels_`
// itself. That is why it reports failure by its return value and its other callers add the id.
void OnlineService::retryPendingCancels() {
  std::erase_if(pendingCancels_, [this](const std::string& orderId) { return cancelOrder(orderId); });
}

// True means that nothing is left to cancel, which includes an order that has ended or filled by
// itself; false means that the caller should keep the id for another try. It may stop trading on
// the way, when it learns of a fill that no exit accounts for.
bool OnlineService::cancelOrder(const std::string& orderId) {
  const std::string& symbol = coinInfo->getSymbol();
  std::string reason;
  try {
    const auto answer = exchangeConnector_->cancelOrder(symbol, orderId);
    if (answer.issuccess()) {
      logger_->info("Order {} cancelled", orderId);
      tellFilledBeforeItsEnd(orderId, answer.payload(), "before it was cancelled");
      return true;
    }
    // A refusal and a failed call both lead to the status question below, since the order may have
    // ended just before the cancel reached it.
    reason = "refused: " + answer.payload();
  } catch (const protocol::StatusError& e) {
    reason = e.what();
  }
  // Not cancelled: an order that is no longer open needs no cancel.
  try {
    const auto answer = exchangeConnector_->getOrderStatusResponse(symbol, orderId);
    const pb::OrderStatus status = answer.status();
    if (status == pb::CANCELED || status == pb::EXPIRED || status == pb::REJECTED) {
      logger_->info("Order {} is {}: nothing left to cancel", orderId, protocol::enumName(status));
      tellFilledBeforeItsEnd(orderId, answer.payload(), "before it became " + protocol::enumName(status));
      return true;
    }
    if (status == pb::NEW && !answer.issuccess()) {
      logger_->info("Order {} is not known at the exchange: nothing left to cancel", orderId);
      return true;
    }
    if (status == pb::FILLED) {
      // A fill already told is not told again, but there is still nothing left to cancel. Fills
      // enter this set here and wherever a notice already names the order.
      if (!toldFilled_.insert(orderId).second) return true;
      stopTrading(fmt::format("Order {} filled after its position was closed: the exchange may now hold a reversed "
                              "position that this run does not track. Trading stopped; check the account",
                              orderId));
      return true;
    }
    // Told once, yet the method goes on to return false: the unfilled rest is still working and
    // its cancel has to be tried again.
    if (status == pb::PARTIALLY_FILLED && toldFilled_.insert(orderId).second) {
      stopTrading(fmt::format("Order {} filled in part after its position was closed: the exchange may now hold a "
                              "reversed position that this run does not track; the rest is cancelled at every order "
                              "check. Trading stopped; check the account",
                              orderId));
    }
  } catch (const protocol::StatusError& e) {
    reason += "; its status is unknown: " + std::string(e.what());
  }
  logger_->error("Cancel of order {} failed ({}); it is tried again at every order check", orderId, reason);
  return false;
}

// Compares what the order filled with what was booked for it, 0 if nothing was. With 0.4 booked,
// an answer of 0.4 says nothing new, while 0.5 means that 0.1 was traded after the close and may
// stand as a reversed position.
void OnlineService::tellFilledBeforeItsEnd(const std::string& orderId, const std::string& payload,
                                           const std::string& when) {
  // Cancelled or ended is not unfilled: a part it filled after its position was closed is a reversed position.
  const auto filled = ExchangeTrader::filledQuantityIn(payload);
  const auto booked = bookedFills_.find(orderId);
  const double known = booked == bookedFills_.end() ? 0.0 : booked->second;
  // The insertion comes last on purpose: the id is marked as told only when there is something to
  // tell. An unreadable quantity is passed over without marking it.
  if (!filled || *filled <= known || !toldFilled_.insert(orderId).second) return;
  stopTrading(fmt::format("Order {} had filled {} {} after its position was closed: the exchange may now hold a "
                          "reversed position of {} that this run does not track. Trading stopped; check the account",
                          orderId, common::shortestText(*filled), when, common::shortestText(*filled - known)));
}

// Logs the newest bar and the bot's four flags once more than `HEARTBEAT_MILLIS` has passed since
// the last time. It depends on candles arriving, so a silent stream shows by missing heartbeats.
void OnlineService::heartbeat(int32_t idx) {
  const int64_t now = ticker_->millis();
  if (pingTime_ + HEARTBEAT_MILLIS >= now) return;
  const market::Bar& last = mainBarSeries_->getLastBar();
  logger_->info(
      "PingPong : Receive candle time:{},symbol:{},open:{},high:{},low:{},close:{},volume:{} . IsBuy : {}, isSell: "
      "{}, isBuyClose {}, isSellClose {}",
      common::DateTimeUtil::toDateTimeStr(beginMillis(last)), coinInfo->getSymbol(), numText(last.openPtr()),
      numText(last.highPtr()), numText(last.lowPtr()), numText(last.closePtr()), numText(last.volumePtr()),
      boolText(bot->isBuy(idx)), boolText(bot->isSell(idx)), boolText(bot->isCloseBuyPosition(idx)),
      boolText(bot->isCloseSellPosition(idx)));
  pingTime_ = now;
}

// Brings what the trader found out while placing orders into the run's own state. It runs after
// failed candles as well, since an order may have gone out before the failure.
void OnlineService::takeTraderReports() {
  for (auto& orderId : exchangeTrader_->takeOrdersToCancel()) pendingCancels_.push_back(std::move(orderId));
  for (const auto& unconfirmed : exchangeTrader_->takeUnconfirmedOrders()) {
    ordersUnconfirmed_ = true;
    // Kept until the run is gone, because `leftOpen` names these orders; the flag beside it
    // changes the wording of the exit notice.
    unconfirmedIds_.push_back(unconfirmed.orderId);
    notify(unconfirmed.line);
  }
  for (const auto& reversing : exchangeTrader_->takeReversingOrders()) {
    // Marked before trading is stopped, so that a later cancel of this order does not tell the
    // same fill a second time.
    toldFilled_.insert(reversing.orderId);
    stopTrading(reversing.line);
  }
}

// Uses the amount the entry has at the time of the call, which is the rest alone while
// `closeWhatIsLeft` is closing one.
std::string OnlineService::positionText(const Trade& entry) const {
  return fmt::format("{} {} {} entered at {} by order {}, stop-loss order {}, take-profit order {}",
                     common::textOrNull(entry.getType()), common::shortestText(entry.getAmount()),
                     coinInfo->getSymbol(), common::shortestText(entry.getPrice()), common::textOrNull(entry.getId()),
                     common::textOrNull(entry.getStoplossId()), common::textOrNull(entry.getTakeProfitId()));
}

// Sends the one notice that trading has stopped. A notice prepared by `stopTrading` or
// `closePosition` takes precedence, as it knows the cause; otherwise the text is worked out from
// the books, and a part left open is looked for first because the last trade is then an exit,
// which would pass for a closed position.
void OnlineService::reportExitOnce() {
  if (exitReported_ || botStatus != BotStatus::EXIT) return;
  // Set before the text is built, so a failure below is not repeated at the next candle, and from
  // here on `stopTrading` sends its notices directly.
  exitReported_ = true;
  std::string notice = exitNotice_;
  if (notice.empty()) {
    const TradePtr last = trader->getLastTrade(coinInfo);
    if (const auto part = partLeftOpen()) {
      notice = "Trading stopped with " + *part + ". Close it at the exchange";
      logger_->error(notice);
    } else if (last && last->hasStatus(Trade::ENTRY) && exchangeTrader_->exitOutcomeUnknown()) {
      notice = "Trading stopped: the position (" + positionText(*last) +
               ") may or may not be closed at the exchange, as its closing order is unconfirmed (see above). Check "
               "the account";
      logger_->error(notice);
    } else if (last && last->hasStatus(Trade::ENTRY)) {
      notice = "Trading stopped with a position open at the exchange: " + positionText(*last) +
               ". Close it at the exchange";
      logger_->error(notice);
    } else if (exchangeTrader_->heldBackAnEntry() && stopping() && !ordersUnconfirmed_ && pendingCancels_.empty()) {
      // A held-back entry is told as a plain end only when the run is stopping and no order is
      // unconfirmed or uncancelled; with one of those, a position might exist after all.
      notice = "Trading ended as the workbench stopped: the entry was not placed, no position is open";
      logger_->info(notice);
    } else {
      // An order the bot could not confirm may have opened a position after all.
      notice = ordersUnconfirmed_ ? "Trading stopped: an order may be at the exchange unconfirmed (see above), so a "
                                    "position may be open. Check the account"
                                  : "Trading stopped after the account refused a trade; no position is open";
      if (!pendingCancels_.empty()) {
        notice += fmt::format(". Orders not cancelled yet, tried again at every order check: {}",
                              fmt::join(pendingCancels_, ", "));
      }
      // Something that needs a look at the account is logged as an error, a mere refusal as a
      // warning.
      if (ordersUnconfirmed_ || !pendingCancels_.empty()) {
        logger_->error(notice);
      } else {
        logger_->warn(notice);
      }
    }
  }
  notify(notice);
}

// Gathers what the run may leave at the exchange: a position or a part of one, orders not
// cancelled, fills after a close, and unconfirmed orders, joined by "; ". It takes no lock, so no
// candle may be handled on another thread meanwhile.
std::optional<std::string> OnlineService::leftOpen() const {
  std::string open;
  const TradePtr& last = trader->getLastTrade(coinInfo);
  if (const auto part = partLeftOpen()) {
    open = *part;
  } else if (last && last->hasStatus(Trade::ENTRY)) {
    open = exchangeTrader_->exitOutcomeUnknown()
               ? "a position that may or may not be closed at the exchange (its closing order is unconfirmed): "
               : "a position open at the exchange: ";
    open += positionText(*last);
  }
  if (!pendingCancels_.empty()) {
    if (!open.empty()) open += "; ";
    open += fmt::format("orders not cancelled: {}", fmt::join(pendingCancels_, ", "));
  }
  if (!toldFilled_.empty()) {
    if (!open.empty()) open += "; ";
    open += fmt::format("a position this run does not track may be open, as these orders filled after their "
                        "position was closed: {}",
                        fmt::join(toldFilled_, ", "));
  }
  if (!unconfirmedIds_.empty()) {
    // The bot could not say whether these exist: they may have opened a position.
    if (!open.empty()) open += "; ";
    open += fmt::format("orders that may be at the exchange unconfirmed: {}", fmt::join(unconfirmedIds_, ", "));
  }
  // Nothing found gives no value rather than an empty text, so a caller can test for it directly.
  if (open.empty()) return std::nullopt;
  return open;
}

// Describes the rest of a position whose closing order filled short. For an entry of 1 and an exit
// of 0.6 it names 0.6 as filled and 0.4 as the rest. It has a value only while that exit is the
// last trade.
std::optional<std::string> OnlineService::partLeftOpen() const {
  const auto rest = exchangeTrader_->exitShortfall();
  const TradePtr last = trader->getLastTrade(coinInfo);
  if (!rest || !last || !last->hasStatus(Trade::EXIT)) return std::nullopt;
  const auto& trades = trader->getTrades(coinInfo);
  // Searched from the end, so the entry found is the latest one, to which the last exit belongs,
  // even if another exit for a part lies between them.
  const auto entry =
      std::find_if(trades.rbegin(), trades.rend(), [](const TradePtr& t) { return t->hasStatus(Trade::ENTRY); });
  if (entry == trades.rend()) return std::nullopt;
  return fmt::format("a part of a position open at the exchange, its closing order {} having filled only {}: {} of {}",
                     common::textOrNull(last->getId()), common::shortestText(last->getAmount()),
                     common::shortestText(*rest), positionText(**entry));
}

// Called once the stream has ended. A position in EXIT is not named here, since `reportExitOnce`
// has dealt with it; a position still being traded and cancels still outstanding get a notice
// each.
void OnlineService::reportOpenOrdersAtEnd() {
  // Nothing watches the exchange for this run any more: say what it leaves there.
  if (botStatus == BotStatus::IN_POSITION) {
    if (const TradePtr last = trader->getLastTrade(coinInfo)) {
      const std::string notice = "The candle stream ended with a position open at the exchange: " +
                                 positionText(*last) + ". No order check follows: watch it at the exchange";
      logger_->error(notice);
      notify(notice);
    }
  }
  if (!pendingCancels_.empty()) {
    const std::string notice = fmt::format(
        "The candle stream ended before these orders were cancelled: {}. Cancel them at the exchange",
        fmt::join(pendingCancels_, ", "));
    logger_->error(notice);
    notify(notice);
  }
}

// The consumer is optional; without one the notice goes nowhere from here, which is why the
// callers with something serious to say also log it.
void OnlineService::notify(const std::string& notice) {
  if (noticeConsumer_) noticeConsumer_(notice);
}

}  // namespace marovex::online
