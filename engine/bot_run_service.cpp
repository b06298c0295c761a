/*
 * Walks one run's bars in order and moves `botStatus` between waiting for a signal, waiting for a
 * limit fill, holding a position and having ended. Each bar that is run first settles what is
 * open, then may place an entry, so an exit and a new entry can share a bar. Entries and exits are
 * recorded with `trader`, whose last trade is the open position; an unfilled limit order stays in
 * `tradeWaitingFillList`. `runTest()` may set up `wholeRun_`, which lets trades share memory in an
 * arena and lets the loop skip bars that cannot change the state.
 */
#include "engine/bot_run_service.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <typeinfo>
#include <utility>

#include "common/date_time_util.h"
#include "common/logging.h"
#include "common/number_text.h"
#include "common/required.h"
#include "common/text_or_null.h"
#include "engine/back_test_service.h"
#include "engine/bar_signals.h"
#include "engine/default_trader.h"
#include "market/domain/bot_order_type.h"
#include "market/domain/price_precision_detector.h"

namespace marovex::engine {

namespace {

using domain::BotStatus;

constexpr int64_t kMillisPerMinute = 60'000;
constexpr int kMaxFractionDigits = 340;

double closeOf(const market::Bar& bar) { return market::requiredDouble(bar.closePtr(), "close price"); }

// The series keeps each bar's prices as doubles beside it; a NaN there is an absent price (the bar's own
// accessor then throws) or a NaN price (which stays NaN).
double lowOf(const market::BarValues& values, const market::Bar& bar) {
  return std::isnan(values.low) ? market::requiredDouble(bar.lowPtr(), "low price") : values.low;
}
double highOf(const market::BarValues& values, const market::Bar& bar) {
  return std::isnan(values.high) ? market::requiredDouble(bar.highPtr(), "high price") : values.high;
}

int64_t beginMillis(const market::Bar& bar) { return bar.getBeginTime().toEpochMilli(); }
int64_t beginMillis(const market::BarValues& values, const market::Bar& bar) {
  // kNoMillis marks a begin that is not held beside the bar; the bar's own time is read then.
  return values.beginMillis != market::BarValues::kNoMillis ? values.beginMillis : beginMillis(bar);
}

std::string dateTimeText(const market::Bar& bar) { return common::DateTimeUtil::toDateTimeStr(beginMillis(bar)); }
std::string dateTimeText(const Trade& trade) { return common::DateTimeUtil::toDateTimeStr(trade.tradeTimeMillis()); }

// The moment after which a waiting order has timed out. Wide arithmetic: the waiting minutes come from the
// bot and may be anything.
__int128 waitingDeadline(const Trade& order) {
  // An order placed on a bar that begins at t with 30 waiting minutes has its deadline at t +
  // 1,800,000 ms. A negative count puts it before t.
  return static_cast<__int128>(order.tradeTimeMillis()) +
         static_cast<__int128>(order.getWaitingMinutes()) * kMillisPerMinute;
}

}  // namespace

bool BotRunService::PositionState::isHitStopLoss() const {
  // The comparison is strict: a buy with its stop at 95 survives a low of exactly 95 and is hit at
  // 94.99. Whatever is not a buy is measured as a sell, with the high against the stop.
  return isBuy() ? lowOf(currentValues, currentBar) < trade.getStoplossPrice()
                 : highOf(currentValues, currentBar) > trade.getStoplossPrice();
}

bool BotRunService::PositionState::isHitTakeProfit() const {
  // Strict as well: with a take profit of 110 a high of 110 does nothing, while 111 is a hit.
  return isBuy() ? highOf(currentValues, currentBar) > trade.getTakeProfitPrice()
                 : lowOf(currentValues, currentBar) < trade.getTakeProfitPrice();
}

// The parameters share their names with the members and are moved from here, so later initialisers
// go through `this->coinInfo`. This needs `coinInfo` to be declared before `coinSymbol_` and
// `pricePrecisionText_`.
BotRunService::BotRunService(ParamMap indicatorParam, domain::ConstBarSeriesPtr mainSeries,
                             domain::BarSeriesMap otherBarSeries, domain::BarSeriesMap btcDomBarSeries,
                             CoinInfoPtr coinInfo, domain::BotConfig botConfig, BotPtr bot)
    : bot(common::required(std::move(bot), "Bot cannot be null")),
      indicatorParam(std::move(indicatorParam)),
      mainSeries(common::required(std::move(mainSeries), "Main series cannot be null")),
      otherBarSeries(std::move(otherBarSeries)),
      btcDomBarSeries(std::move(btcDomBarSeries)),
      trader(std::make_shared<DefaultTrader>(botConfig.getInitBalance())),
      coinInfo(common::required(std::move(coinInfo), "Coin info cannot be null")),
      botConfig(botConfig),
      logger_(common::getLogger("marovex.core.bot.BotRunService")),
      coinSymbol_(this->coinInfo->getSymbol()),
      pricePrecisionText_(std::to_string(this->coinInfo->getPricePrecision())) {
  // The bot must have its answer before any bar is asked or its flags are read. An error from
  // `init` leaves the constructor, so no run exists without an initialised bot.
  this->bot->init(this->indicatorParam);
}

BotRunService::~BotRunService() = default;

ExitTradeData BotRunService::runTest() {
  // The counter is 64 bits wide, so stepping past the last bar and computing `end + 1` cannot
  // overflow even at the top of the 32-bit index range.
  const int64_t first = botConfig.getInitBar();
  const int64_t end = mainSeries->getEndIndex();
  if (hasOwnSteps()) {
    wholeRun_ = startWholeRun();
    // The run's trades hold no count of their own: the account keeps them, and the figures it makes.
    static_cast<DefaultTrader&>(*trader).keepTrades(Trade::keeperOf(wholeRun_->allocator));
    reserveForSignals();
  }
  const bool passFlatBars = wholeRun_ && wholeRun_->passesFlatBars;
  try {
    for (int64_t idx = first; idx <= end; ++idx) {
      // The first bar always runs in full: it checks the index and the balance. A bar passed over leaves both
      // as the bar before it left them, so it would have answered true as well.
      if (passFlatBars && idx > first && (idx = nextBarToRun(idx, end)) > end) break;
      // False means the run is over, either because the account refused a trade or because its
      // capacity is used up.
      if (!runTest(static_cast<int32_t>(idx))) break;
    }
  } catch (...) {
    // The whole-run state must not outlive the loop: with it still set, a later single-bar call
    // would go on using the flags and the arena of the failed run.
    wholeRun_.reset();
    throw;
  }
  // Remembered first, because the reset below clears the very thing being asked about.
  const bool whole = wholeRun_.has_value();
  wholeRun_.reset();
  if (!whole) return exit();
  // The engine's own account, done with: its trades go to the figures.
  ExitTradeData data = static_cast<DefaultTrader&>(*trader).exitTradeHandingOver();
  data.setMainBarSeries(mainSeries);
  // The charts are fetched after the last bar, so a chart that cannot be converted fails the run
  // at this point.
  data.setCharts(bot->getChartList());
  return data;
}

bool BotRunService::hasOwnSteps() const {
  // Exact types are compared on purpose. A derived service or another trader may do its own work
  // on each bar, which skipping bars would leave out, and the casts to DefaultTrader elsewhere
  // rely on this test.
  const std::type_info& self = typeid(*this);
  return (self == typeid(BotRunService) || self == typeid(BackTestService)) && typeid(*trader) == typeid(DefaultTrader);
}

BotRunService::WholeRun BotRunService::startWholeRun() const {
  WholeRun run;
  run.arena = TradeArena::open();
  TradeArena& arena = *run.arena;
  // The run's trades refer to the series' bars without holding them: their arena holds the series.
  arena.keepAlive(mainSeries);
  run.symbol = arena.keepText(coinSymbol_);
  // The notes every entry of the run starts with, shared by their maps.
  auto notes = std::make_shared<const std::vector<TradeMisc::Entry>>(std::vector<TradeMisc::Entry>{
      {"symbol", coinInfo->getSymbol()}, {"pricePrecision", pricePrecisionText_}});
  // The plain pointer is taken before the shared one is moved into the arena, which then keeps the
  // notes alive for as long as the trades need them.
  run.sharedNotes = notes.get();
  arena.keepAlive(std::move(notes));
  run.allocator = TradeAllocator(run.arena);
  // A bot that does not offer its signals up front still gets the arena, but it is asked about its
  // bars one by one.
  const auto* signals = dynamic_cast<const BarSignals*>(bot.get());
  if (!signals) return run;
  // A view into the bot's own memory, valid until its next `init`; the run makes that call in its
  // constructor and not again.
  run.signals = signals->getSignalFlags();
  run.entrySignals = signals->getEntrySignalCount();
  // Skipping reads these columns by bar index. An end index of 5 needs at least 6 lows, and a
  // series that has removed bars no longer keeps bar i at entry i, so either case turns skipping
  // off.
  const market::BaseBarSeries::ValueColumns columns = mainSeries->getValueColumns();
  run.columns = {columns.beginMillis.data(), columns.lows.data(), columns.highs.data(), columns.blockLows.data(),
                 columns.blockHighs.data()};
  // The columns must hold every bar by its index.
  run.passesFlatBars = mainSeries->getRemovedBarsCount() == 0 &&
                       static_cast<int64_t>(columns.lows.size()) > mainSeries->getEndIndex();
  return run;
}

void BotRunService::reserveForSignals() {
  // Every entry needs a bar with an entry signal: at most that many entries, each with one exit. Counting
  // them here would read all the flags once more.
  const std::optional<size_t> entries = wholeRun_->entrySignals;
  // An absent or zero count reserves nothing, and the run goes on without the reservation.
  if (entries && *entries > 0) static_cast<DefaultTrader&>(*trader).reserveForEntries(coinInfo, *entries);
}

// Gives the first index from `from` on whose bar could change the state, or one past `end` when
// there is none. Returning `from` itself is the cautious answer: that bar is then run in full and
// any error comes from the usual place.
int64_t BotRunService::nextBarToRun(int64_t from, int64_t end) {
  if (from < 0) return from;
  const WholeRun& run = *wholeRun_;
  // Beyond the flags, asking the bot fails: such a bar is run in full when the bot would be asked.
  const int64_t withBot = std::min(end + 1, static_cast<int64_t>(run.signals.size()));
  switch (botStatus) {
    case BotStatus::WAIT_ORDER:
      // Either entry bit is enough, so the mask is 1 | 2 = 3. Close flags mean nothing without a
      // position.
      return flat_bars::nextSignal(run.signals.data(), from, withBot, BarSignals::kBuy | BarSignals::kSell);
    case BotStatus::IN_POSITION: {
      const TradePtr& entry = trader->getLastTrade(coinInfo);
      // The full step then throws its own error about a position without an entry.
      if (!entry) return from;
      const bool buy = entry->isBuy();
      uint8_t closeMask = 0;
      if (botConfig.isEnableCloseMode()) {
        // Must choose as `shouldClosePosition` does: a position that is neither a buy nor a sell
        // has no close question, which leaves the mask at 0.
        closeMask = buy ? BarSignals::kCloseBuy : entry->hasType(Trade::SELL) ? BarSignals::kCloseSell : 0;
      }
      if (closeMask == 0) {
        // No signal matters here, so the search may pass the end of the flags and go to the last
        // bar. The search below stops at `withBot`, because with close mode on the bot would be
        // asked.
        return flat_bars::nextLevelCrossing(buy, run.columns, from, end + 1, entry->getStoplossPrice(),
                                            entry->getTakeProfitPrice());
      }
      return flat_bars::nextLevelCrossingOrClose(buy, run.columns, run.signals.data(), from, withBot,
                                                 entry->getStoplossPrice(), entry->getTakeProfitPrice(), closeMask);
    }
    case BotStatus::WAIT_LIMIT_ORDER_FILL: {
      if (tradeWaitingFillList.empty()) return from;
      const Trade& order = *tradeWaitingFillList.front();
      // Without whole milliseconds for the order's bar the deadline cannot be compared with the
      // begin column, so the bar is run in full.
      if (order.tradeBarMillis() == market::BarValues::kNoMillis) return from;
      const __int128 deadline = waitingDeadline(order);
      // A deadline below the 64-bit range cannot be narrowed; the full step compares it in wide
      // arithmetic. One above the range becomes the largest value, which no begin can exceed, so
      // the order never times out.
      if (deadline < std::numeric_limits<int64_t>::min()) return from;
      const int64_t until = deadline > std::numeric_limits<int64_t>::max() ? std::numeric_limits<int64_t>::max()
                                                                            : static_cast<int64_t>(deadline);
      // kOther stands for an order that `limitOrderFullFilled` never fills; it can still time out.
      const flat_bars::OrderSide side = order.hasType(Trade::BUY)    ? flat_bars::OrderSide::kBuy
                                        : order.hasType(Trade::SELL) ? flat_bars::OrderSide::kSell
                                                                         : flat_bars::OrderSide::kOther;
      return flat_bars::nextFillOrTimeOut(side, run.columns, from, end + 1, order.getPrice(), until);
    }
    default:
      return from;
  }
}

// In a whole run the trade refers to the series' bar, which the arena keeps alive. Otherwise the
// bar is copied, so the trade does not depend on the series.
HeldBar BotRunService::holdBar(int32_t idx) const {
  const market::Bar& bar = mainSeries->getBar(idx);
  if (!wholeRun_) return HeldBar::copyOf(bar);
  // The series keeps the begin beside the bar: the bar itself is not read.
  return HeldBar::unowned(bar, mainSeries->getBarValues(idx).beginMillis);
}

const std::optional<std::string>& BotRunService::orderSymbol() const noexcept {
  return wholeRun_ ? *wholeRun_->symbol : coinSymbol_;
}

const TradeAllocator& BotRunService::tradeAllocator() const noexcept {
  // A reference is returned, so the allocator for runs without an arena has to be an object that
  // outlives the call.
  static const TradeAllocator kHeap;
  return wholeRun_ ? wholeRun_->allocator : kHeap;
}

double BotRunService::closeAt(int32_t idx) const {
  const double close = mainSeries->getBarValues(idx).close;
  return std::isnan(close) ? closeOf(mainSeries->getBar(idx)) : close;
}

bool BotRunService::signalAt(int32_t idx, uint8_t flag, bool (domain::BotController::*question)(int32_t)) {
  // A negative index or one past the flags goes to the bot's own question, so the caller gets the
  // bot's error and not an invented false.
  if (wholeRun_ && idx >= 0 && static_cast<size_t>(idx) < wholeRun_->signals.size()) {
    return (wholeRun_->signals[static_cast<size_t>(idx)] & flag) != 0;
  }
  return ((*bot).*question)(idx);
}

bool BotRunService::runTest(int32_t idx) {
  // The open order or position comes first. After an exit or a time-out the status is WAIT_ORDER
  // again, and `trade` may use the same bar for a new entry.
  updateTradingFactor(idx);
  trade(idx);
  return botStatus != BotStatus::EXIT && trader->getCapacity() > 0;
}

ExitTradeData BotRunService::exit() {
  ExitTradeData data = trader->exitTrade();
  data.setMainBarSeries(mainSeries);
  data.setCharts(bot->getChartList());
  return data;
}

void BotRunService::updateTradingFactor(int32_t idx) { updateBotStatus(idx); }

void BotRunService::updateBotStatus(int32_t idx) {
  // Two separate tests and not an either-or: an order filled on this bar goes straight on to the
  // position check, where the same-bar test keeps it from leaving at once.
  if (isWaitingForLimitOrderFill()) botStatus = checkAndUpdateCurrentBotStatus(idx);
  if (isInPosition()) handleInPositionStatus(idx);
}

bool BotRunService::isWaitingForLimitOrderFill() const noexcept {
  // Both parts are needed, since the fill check reads the front of the list.
  return botStatus == BotStatus::WAIT_LIMIT_ORDER_FILL && !tradeWaitingFillList.empty();
}

bool BotRunService::isInPosition() const noexcept { return botStatus == BotStatus::IN_POSITION; }

bool BotRunService::isMarketBot() const noexcept {
  return botConfig.getBotOrderType() == domain::getValue(domain::BotOrderType::MARKET);
}

bool BotRunService::limitOrderFullFilled(const Trade& order, const market::Bar& bar,
                                         const market::BarValues& values) {
  // Touching the price is enough: a buy at 100 fills on a low of 100 but not on 100.01. The stop
  // and take-profit tests are strict, so the two must not be merged.
  if (order.hasType(Trade::BUY)) return order.getPrice() >= lowOf(values, bar);
  if (order.hasType(Trade::SELL)) return order.getPrice() <= highOf(values, bar);
  return false;
}

BotStatus BotRunService::checkAndUpdateCurrentBotStatus(int32_t idx) {
  const market::Bar& bar = mainSeries->getBar(idx);
  const market::BarValues values = mainSeries->getBarValues(idx);
  // Read only while the order is still in the list.
  const TradePtr& waiting = tradeWaitingFillList.front();

  if (limitOrderFullFilled(*waiting, bar, values)) {
    const int32_t end = mainSeries->getEndIndex();
    const std::optional<std::string>& type = waiting->getType();
    // The fill makes a new trade at the order's own price, even when the bar went further, and
    // carries over its levels, amount and notes. The waiting order itself was never recorded with
    // the account.
    TradePtr entry = Trade::makeOrder(
        {.type = type ? std::optional<std::string_view>(*type) : std::nullopt,
         .status = Trade::ENTRY,
         .symbol = orderSymbol(),
         .filled = true,
         .price = waiting->getPrice(),
         .amount = waiting->getAmount(),
         .takeProfitPrice = waiting->getTakeProfitPrice(),
         .stoplossPrice = waiting->getStoplossPrice(),
         .waitingMinutes = waiting->getWaitingMinutes(),
         .tradeBar = holdBar(idx),
         .stopLossBar = mainSeries->getBarCount() >= 3 ? holdBar(end - 2) : HeldBar{},
         .misc = waiting->getMisc()},
        tradeAllocator());
    // A refused entry opens no position: staying IN_POSITION would take the last recorded exit for it.
    const Trade& filled = *entry;
    botStatus = record(std::move(entry)) ? BotStatus::IN_POSITION : BotStatus::EXIT;
    // The level is tested first because the arguments are built before the call and would cost
    // time on every fill even when the line is dropped.
    if (logger_->should_log(spdlog::level::debug)) {
      logger_->debug("{} : {} - [Entry : {},TP : {}, SL : {}, Vol {}] at {} ", common::textOrNull(filled.getType()),
                     coinInfo->getSymbol(), common::shortestText(waiting->getPrice()),
                     common::shortestText(waiting->getTakeProfitPrice()),
                     common::shortestText(waiting->getStoplossPrice()), common::shortestText(waiting->getAmount()),
                     dateTimeText(bar));
    }
    // Clearing ends the life of `waiting`, so it must follow the last use of that order, the log
    // line included.
    tradeWaitingFillList.clear();
    return botStatus;
  }

  // The fill is tested before the time-out, so an order reached on a late bar still fills. The
  // comparison is strict: two minutes from a bar beginning at 0 still wait at 120,000 ms, and a
  // bar at 180,000 ms clears the order.
  if (waitingDeadline(*waiting) < beginMillis(values, bar)) {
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

bool BotRunService::isSameBar(const Trade& entry, const market::Bar& bar, const market::BarValues& values) {
  // Whole milliseconds on both sides in the common case; the instants themselves otherwise.
  if (entry.tradeBarMillis() != market::BarValues::kNoMillis && values.beginMillis != market::BarValues::kNoMillis) {
    return entry.tradeBarMillis() == values.beginMillis;
  }
  // An entry without a bar counts as being on another bar, so its position can be closed.
  const auto& entryBar = entry.getTradeBar();
  return entryBar && entryBar->getBeginTime().isEqualInstant(bar.getBeginTime());
}

void BotRunService::handleInPositionStatus(int32_t idx) {
  const TradePtr& last = trader->getLastTrade(coinInfo);
  if (!last) throw std::logic_error("In position without an entry trade for " + coinInfo->getSymbol());
  if (!botConfig.isEnableCloseMode()) {
    // Most bars of a position cross neither level, and without close mode they ask the bot nothing: for them
    // the same-bar test would change nothing, so only the two prices are read. (With a price absent the
    // full order below holds, so the entry bar never reads it.)
    const market::BarValues prices = mainSeries->getBarValues(idx);
    const bool buy = last->isBuy();
    const double low = prices.low, high = prices.high;
    // These are the tests of `PositionState` written out on the stored doubles. They must keep the
    // same strict comparisons, or a position would leave on different bars with and without close
    // mode.
    if (!std::isnan(low) && !std::isnan(high) &&
        !(buy ? low < last->getStoplossPrice() : high > last->getStoplossPrice()) &&
        !(buy ? high > last->getTakeProfitPrice() : low < last->getTakeProfitPrice())) {
      return;
    }
  }
  checkPosition(last, idx);
}

void BotRunService::checkPosition(const TradePtr& last, int32_t idx) {
  const market::Bar& bar = mainSeries->getBar(idx);
  const market::BarValues values = mainSeries->getBarValues(idx);
  // No position leaves on the bar it was entered on. A market entry is made at the close, after
  // that bar's high and low, so those prices must not trigger its levels.
  if (isSameBar(*last, bar, values)) return;

  const PositionState state{*last, bar, values};
  // The stop is tested first, so a bar that passes both levels counts as a loss: with a stop of 90
  // and a take profit of 110, a buy on a bar from 89 to 112 leaves at 90.
  if (state.isHitStopLoss()) {
    botStatus = exitAtStopLoss(*last, holdBar(idx));
  } else if (state.isHitTakeProfit()) {
    botStatus = exitAtTakeProfit(*last, holdBar(idx));
  } else if (shouldClosePosition(state, idx)) {
    const double close = closeAt(idx);
    botStatus = exitAtClose(*last, holdBar(idx), close);
  }
}

bool BotRunService::shouldClosePosition(const PositionState& state, int32_t idx) {
  // Reached after both levels were found untouched, so the bot's close signal never overrides a
  // stop or a take profit.
  if (!botConfig.isEnableCloseMode()) return false;
  if (state.isBuy()) return signalAt(idx, BarSignals::kCloseBuy, &domain::BotController::isCloseBuyPosition);
  if (state.trade.hasType(Trade::SELL)) {
    return signalAt(idx, BarSignals::kCloseSell, &domain::BotController::isCloseSellPosition);
  }
  return false;
}

// The result is the fee for one unit; the callers multiply it by the amount. From 100 to 110 with
// a maker fee of 0.0002 and a taker fee of 0.0004, a limit bot pays 0.02 + 0.044 = 0.064 and any
// other 0.04 + 0.044 = 0.084.
double BotRunService::calculateFee(double entryPrice, double exitPrice) const noexcept {
  if (botConfig.getBotOrderType() == domain::getValue(domain::BotOrderType::LIMIT_ORDER)) {
    return entryPrice * botConfig.getMakerFee() + exitPrice * botConfig.getTakerFee();
  }
  return entryPrice * botConfig.getTakerFee() + exitPrice * botConfig.getTakerFee();
}

BotStatus BotRunService::addStopLossTrade(const TradePtr& entry, const market::Bar& bar) {
  // The bar comes from the caller, who may not keep it, so the trade gets a copy. The run's own
  // steps go through `holdBar` instead.
  return exitAtStopLoss(*common::required(entry, "Entry trade cannot be null"), HeldBar::copyOf(bar));
}

BotStatus BotRunService::addTakeProfitTrade(const TradePtr& entry, const market::Bar& bar) {
  return exitAtTakeProfit(*common::required(entry, "Entry trade cannot be null"), HeldBar::copyOf(bar));
}

BotStatus BotRunService::addClosePositionTrade(const TradePtr& entry, const market::Bar& bar) {
  const Trade& open = *common::required(entry, "Entry trade cannot be null");
  const double close = closeOf(bar);
  return exitAtClose(open, HeldBar::copyOf(bar), close);
}

BotStatus BotRunService::exitAtStopLoss(const Trade& entry, HeldBar bar) {
  // The exit is priced at the level and not at the bar's low or high, so the fee is worked out
  // from that same price.
  const double fee = entry.getAmount() * calculateFee(entry.getPrice(), entry.getStoplossPrice());
  return recordExit(entry.createStopLossTrade(std::move(bar), entry.getMisc(), fee, tradeAllocator()), false);
}

BotStatus BotRunService::exitAtTakeProfit(const Trade& entry, HeldBar bar) {
  const double fee = entry.getAmount() * calculateFee(entry.getPrice(), entry.getTakeProfitPrice());
  return recordExit(entry.createTakeProfitTrade(std::move(bar), entry.getMisc(), fee, tradeAllocator()), false);
}

BotStatus BotRunService::exitAtClose(const Trade& entry, HeldBar bar, double close) {
  // A close signal has no level of its own; the bar's close is both the exit price and the base of
  // the fee.
  const double fee = entry.getAmount() * calculateFee(entry.getPrice(), close);
  return recordExit(entry.createExitTrade(std::move(bar), entry.getMisc(), fee, close, tradeAllocator()), true);
}

bool BotRunService::record(TradePtr trade) {
  // A whole run's account is the engine's own DefaultTrader (see hasOwnSteps): the trade is handed over.
  if (wholeRun_) return static_cast<DefaultTrader&>(*trader).takeTrade(std::move(trade), coinInfo);
  // False means the account refused the trade; both kinds of entry and all exits then end the run
  // with the status EXIT.
  return trader->addTrade(trade, coinInfo);
}

BotStatus BotRunService::recordExit(TradePtr made, bool closeSignal) {
  const Trade* const exit = made.get();
  // An accepted exit frees the run for the next entry, possibly on this same bar.
  botStatus = record(std::move(made)) ? BotStatus::WAIT_ORDER : BotStatus::EXIT;
  if (logger_->should_log(spdlog::level::debug)) {
    if (closeSignal) {
      logger_->debug("{} : {} - [CLOSE : {}, PNL : {}] at {}", common::textOrNull(exit->getType()),
                     coinInfo->getSymbol(), common::shortestText(exit->getPrice()),
                     common::shortestText(exit->getPnl()), dateTimeText(*exit));
    } else {
      logger_->debug("{} : {} - [EXIT : {}, PNL : {}, FEE : {}] at {}", common::textOrNull(exit->getType()),
                     coinInfo->getSymbol(), common::shortestText(exit->getPrice()),
                     common::fixedText(exit->getPnl(), 2), common::fixedText(exit->getFee(), 2), dateTimeText(*exit));
    }
  }
  return botStatus;
}

void BotRunService::trade(int32_t idx) {
  if (botStatus != BotStatus::WAIT_ORDER) return;
  mainSeries->getBar(idx);  // a bar outside the series fails here

  // Both questions are asked even when the first says yes, because `placeEntry` needs to know when
  // the two signals meet.
  const bool sell = signalAt(idx, BarSignals::kSell, &domain::BotController::isSell);
  const bool buy = signalAt(idx, BarSignals::kBuy, &domain::BotController::isBuy);
  if (!sell && !buy) return;
  placeEntry(idx, sell, buy);
}

void BotRunService::placeEntry(int32_t idx, bool sell, bool buy) {
  // Both signals: both details are asked, and the buy wins.
  if (sell && buy) bot->sell(idx);
  const domain::TradeMetadata metadata = buy ? bot->buy(idx) : bot->sell(idx);
  const std::string_view type = buy ? Trade::BUY : Trade::SELL;

  // A market order is an entry at once, at this bar's close. Otherwise the order takes the bot's
  // price and has to wait for it.
  const bool market = isMarketBot();
  TradeMiscPtr misc;
  if (wholeRun_) {
    WholeRun& run = *wholeRun_;
    const std::string& log = metadata.getTradeLog();
    // The first entry of the run builds the three-note list from the two shared notes and its own
    // log text; later entries compare their text with that one.
    if (!run.notesWithLog) {
      auto notes = std::make_shared<std::vector<TradeMisc::Entry>>(*run.sharedNotes);
      notes->emplace_back("tradeLog", log);
      run.notesWithLog = notes.get();
      run.arena->keepAlive(std::move(notes));
    }
    // A bot that logs the same text again (often none) shares all three notes.
    if (run.notesWithLog->back().second == log) {
      misc = TradeMisc::make(tradeAllocator(), run.notesWithLog);
    } else {
      misc = TradeMisc::make(tradeAllocator(), run.sharedNotes);
      // A different text costs this entry one note of its own on top of the two shared ones. The
      // list of three stays as it is, since earlier trades refer to it.
      misc->put("tradeLog", log);
    }
  } else {
    // The allocator is passed twice: once for the object itself and once as the argument the notes
    // are constructed with.
    misc = std::allocate_shared<TradeMisc>(tradeAllocator(), tradeAllocator());
    misc->reserve(3);
    misc->put("symbol", coinInfo->getSymbol());
    misc->put("pricePrecision", pricePrecisionText_);
    misc->put("tradeLog", metadata.getTradeLog());
  }
  // Filled in from a variable, not a constant: with a constant among them GCC clears the whole order before it
  // writes the fields, a costly block store on every entry.
  bool filled = false;
  // The id pointers refer into `metadata`, which lives to the end of this method. Bars 0 and 1
  // have no bar two places before them, so they get an empty stop-loss bar.
  TradePtr order = Trade::makeOrder({.type = type,
                                     .status = market ? Trade::ENTRY : Trade::WAIT_FILL,
                                     .symbol = orderSymbol(),
                                     .filled = filled,
                                     .price = market ? closeAt(idx) : metadata.getPrice(),
                                     .amount = metadata.getAmount(),
                                     .takeProfitPrice = metadata.getTakeProfitPrice(),
                                     .stoplossPrice = metadata.getTakeStopLossPrice(),
                                     .waitingMinutes = metadata.getWaitingMinutes(),
                                     .id = &metadata.getOrderId(),
                                     .takeProfitId = &metadata.getTakeProfitOrderId(),
                                     .stoplossId = &metadata.getTakeStopLossOrderId(),
                                     .tradeBar = holdBar(idx),
                                     .stopLossBar = idx >= 2 ? holdBar(idx - 2) : HeldBar{},
                                     .misc = std::move(misc)},
                                    tradeAllocator());

  const Trade& placed = *order;
  if (market) {
    // A refused entry opens no position.
    botStatus = record(std::move(order)) ? BotStatus::IN_POSITION : BotStatus::EXIT;
  } else {
    // The account hears nothing of the order yet. The update step for this bar has already run, so
    // the next bar is the earliest that can fill it.
    tradeWaitingFillList.push_back(std::move(order));
    botStatus = BotStatus::WAIT_LIMIT_ORDER_FILL;
  }

  if (logger_->should_log(spdlog::level::debug)) {
    // The precision shapes the log text alone; the trade keeps its full price. The clamp keeps an
    // odd precision from asking for a negative or very large number of digits.
    const int digits =
        std::clamp(domain::PricePrecisionDetector::getPricePrecision(*coinInfo, placed.getPrice()), 0,
                   kMaxFractionDigits);
    logger_->debug("{} : {} - [{} : {},TP  {}, SL : {}, Vol : {}] at {} , {}, Wait {}", type, coinInfo->getSymbol(),
                   common::textOrNull(placed.getStatus()), common::fixedText(placed.getPrice(), digits),
                   common::fixedText(placed.getTakeProfitPrice(), digits),
                   common::fixedText(placed.getStoplossPrice(), digits), common::shortestText(placed.getAmount()),
                   dateTimeText(placed), metadata.getTradeLog(), metadata.getWaitingMinutes());
  }
}

}  // namespace marovex::engine
