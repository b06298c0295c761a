#include "engine/bot_run_service.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "common/date_time_util.h"
#include "common/logging.h"
#include "common/number_text.h"
#include "common/required.h"
#include "common/text_or_null.h"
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
  return values.beginMillis != market::BarValues::kNoMillis ? values.beginMillis : beginMillis(bar);
}

std::string dateTimeText(const market::Bar& bar) { return common::DateTimeUtil::toDateTimeStr(beginMillis(bar)); }

}  // namespace

bool BotRunService::PositionState::isHitStopLoss() const {
  return isBuy() ? lowOf(currentValues, currentBar) < trade.getStoplossPrice()
                 : highOf(currentValues, currentBar) > trade.getStoplossPrice();
}

bool BotRunService::PositionState::isHitTakeProfit() const {
  return isBuy() ? highOf(currentValues, currentBar) > trade.getTakeProfitPrice()
                 : lowOf(currentValues, currentBar) < trade.getTakeProfitPrice();
}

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
      logger_(common::getLogger("marovex.core.bot.BotRunService")) {
  this->bot->init(this->indicatorParam);
}

BotRunService::~BotRunService() = default;

ExitTradeData BotRunService::runTest() {
  const int64_t end = mainSeries->getEndIndex();
  for (int64_t idx = botConfig.getInitBar(); idx <= end; ++idx) {
    if (!runTest(static_cast<int32_t>(idx))) break;
  }
  return exit();
}

bool BotRunService::runTest(int32_t idx) {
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
  if (isWaitingForLimitOrderFill()) botStatus = checkAndUpdateCurrentBotStatus(idx);
  if (isInPosition()) handleInPositionStatus(idx);
}

bool BotRunService::isWaitingForLimitOrderFill() const noexcept {
  return botStatus == BotStatus::WAIT_LIMIT_ORDER_FILL && !tradeWaitingFillList.empty();
}

bool BotRunService::isInPosition() const noexcept { return botStatus == BotStatus::IN_POSITION; }

bool BotRunService::isMarketBot() const noexcept {
  return botConfig.getBotOrderType() == domain::getValue(domain::BotOrderType::MARKET);
}

bool BotRunService::limitOrderFullFilled(const Trade& order, const market::Bar& bar,
                                         const market::BarValues& values) {
  if (order.getType() == Trade::BUY) return order.getPrice() >= lowOf(values, bar);
  if (order.getType() == Trade::SELL) return order.getPrice() <= highOf(values, bar);
  return false;
}

BotStatus BotRunService::checkAndUpdateCurrentBotStatus(int32_t idx) {
  const market::Bar& bar = mainSeries->getBar(idx);
  const market::BarValues values = mainSeries->getBarValues(idx);
  // Read only while the order is still in the list.
  const TradePtr& waiting = tradeWaitingFillList.front();

  if (limitOrderFullFilled(*waiting, bar, values)) {
    const int32_t end = mainSeries->getEndIndex();
    Trade::TradeBuilder builder = Trade::TradeBuilder::createTrade();
    if (mainSeries->getBarCount() >= 3) builder.withStopLossBar(mainSeries->getBar(end - 2));
    if (waiting->getType()) builder.withType(*waiting->getType());
    builder.withStatus(std::string(Trade::ENTRY))
        .withSymbol(coinInfo->getSymbol())
        .withFee(0)
        .withPnl(0)
        .withFilled(true)
        .withMisc(waiting->getMisc())
        .withPrice(waiting->getPrice())
        .withTakeProfitPrice(waiting->getTakeProfitPrice())
        .withStoplossPrice(waiting->getStoplossPrice())
        .withWaitingMinutes(waiting->getWaitingMinutes())
        .withAmount(waiting->getAmount())
        .withTradeBar(bar);
    TradePtr entry = std::move(builder).build();
    // A refused entry opens no position: staying IN_POSITION would take the last recorded exit for it.
    botStatus = trader->addTrade(entry, coinInfo) ? BotStatus::IN_POSITION : BotStatus::EXIT;
    if (logger_->should_log(spdlog::level::debug)) {
      logger_->debug("{} : {} - [Entry : {},TP : {}, SL : {}, Vol {}] at {} ", common::textOrNull(entry->getType()),
                     coinInfo->getSymbol(), common::shortestText(waiting->getPrice()),
                     common::shortestText(waiting->getTakeProfitPrice()),
                     common::shortestText(waiting->getStoplossPrice()), common::shortestText(waiting->getAmount()),
                     dateTimeText(bar));
    }
    tradeWaitingFillList.clear();
    return botStatus;
  }

  // Wide arithmetic: the waiting minutes come from the bot and may be anything.
  const __int128 deadline = static_cast<__int128>(waiting->tradeTimeMillis()) +
                            static_cast<__int128>(waiting->getWaitingMinutes()) * kMillisPerMinute;
  if (deadline < beginMillis(values, bar)) {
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
  if (isSameBar(*last, bar, values)) return;

  const PositionState state{*last, bar, values};
  if (state.isHitStopLoss()) {
    botStatus = addStopLossTrade(TradePtr(last), bar);  // a copy: recording the exit grows the account's list
  } else if (state.isHitTakeProfit()) {
    botStatus = addTakeProfitTrade(TradePtr(last), bar);
  } else if (shouldClosePosition(state, idx)) {
    botStatus = addClosePositionTrade(TradePtr(last), bar);
  }
}

bool BotRunService::shouldClosePosition(const PositionState& state, int32_t idx) {
  if (!botConfig.isEnableCloseMode()) return false;
  if (state.isBuy()) return bot->isCloseBuyPosition(idx);
  if (state.trade.getType() == Trade::SELL) return bot->isCloseSellPosition(idx);
  return false;
}

double BotRunService::calculateFee(double entryPrice, double exitPrice) const noexcept {
  if (botConfig.getBotOrderType() == domain::getValue(domain::BotOrderType::LIMIT_ORDER)) {
    return entryPrice * botConfig.getMakerFee() + exitPrice * botConfig.getTakerFee();
  }
  return entryPrice * botConfig.getTakerFee() + exitPrice * botConfig.getTakerFee();
}

BotStatus BotRunService::addStopLossTrade(const TradePtr& entry, const market::Bar& bar) {
  const double fee = entry->getAmount() * calculateFee(entry->getPrice(), entry->getStoplossPrice());
  return recordExit(entry->createStopLossTrade(bar, entry->getMisc(), fee), bar, false);
}

BotStatus BotRunService::addTakeProfitTrade(const TradePtr& entry, const market::Bar& bar) {
  const double fee = entry->getAmount() * calculateFee(entry->getPrice(), entry->getTakeProfitPrice());
  return recordExit(entry->createTakeProfitTrade(bar, entry->getMisc(), fee), bar, false);
}

BotStatus BotRunService::addClosePositionTrade(const TradePtr& entry, const market::Bar& bar) {
  const double exitPrice = closeOf(bar);
  const double fee = entry->getAmount() * calculateFee(entry->getPrice(), exitPrice);
  return recordExit(entry->createExitTrade(bar, entry->getMisc(), fee, exitPrice), bar, true);
}

BotStatus BotRunService::recordExit(const TradePtr& exit, const market::Bar& bar, bool closeSignal) {
  botStatus = trader->addTrade(exit, coinInfo) ? BotStatus::WAIT_ORDER : BotStatus::EXIT;
  if (logger_->should_log(spdlog::level::debug)) {
    if (closeSignal) {
      logger_->debug("{} : {} - [CLOSE : {}, PNL : {}] at {}", common::textOrNull(exit->getType()),
                     coinInfo->getSymbol(), common::shortestText(exit->getPrice()),
                     common::shortestText(exit->getPnl()), dateTimeText(bar));
    } else {
      logger_->debug("{} : {} - [EXIT : {}, PNL : {}, FEE : {}] at {}", common::textOrNull(exit->getType()),
                     coinInfo->getSymbol(), common::shortestText(exit->getPrice()),
                     common::fixedText(exit->getPnl(), 2), common::fixedText(exit->getFee(), 2), dateTimeText(bar));
    }
  }
  return botStatus;
}

void BotRunService::trade(int32_t idx) {
  if (botStatus != BotStatus::WAIT_ORDER) return;
  const market::Bar& bar = mainSeries->getBar(idx);  // a bar outside the series fails here

  const bool sell = bot->isSell(idx);
  const bool buy = bot->isBuy(idx);
  if (!sell && !buy) return;
  placeEntry(idx, bar, sell, buy);
}

void BotRunService::placeEntry(int32_t idx, const market::Bar& bar, bool sell, bool buy) {
  domain::TradeMetadata metadata;
  std::string_view type;
  // Both signals: both details are asked, and the buy wins.
  if (sell) {
    metadata = bot->sell(idx);
    type = Trade::SELL;
  }
  if (buy) {
    metadata = bot->buy(idx);
    type = Trade::BUY;
  }

  const bool market = isMarketBot();
  auto misc = std::make_shared<TradeMisc>();
  misc->reserve(3);
  misc->put("symbol", coinInfo->getSymbol());
  misc->put("pricePrecision", std::to_string(coinInfo->getPricePrecision()));
  Trade::TradeBuilder builder = Trade::TradeBuilder::createTrade();
  if (idx >= 2) builder.withStopLossBar(mainSeries->getBar(idx - 2));
  builder.withStatus(std::string(market ? Trade::ENTRY : Trade::WAIT_FILL))
      .withSymbol(coinInfo->getSymbol())
      .withMisc(std::move(misc))
      .withFee(0)
      .withPnl(0)
      .withFilled(false)
      .withTradeBar(bar)
      .withType(std::string(type))
      .withPrice(market ? closeOf(bar) : metadata.getPrice())
      .withAmount(metadata.getAmount())
      .withTakeProfitPrice(metadata.getTakeProfitPrice())
      .withStoplossPrice(metadata.getTakeStopLossPrice())
      .withWaitingMinutes(metadata.getWaitingMinutes())
      .withId(metadata.getOrderId())
      .withTakeProfitId(metadata.getTakeProfitOrderId())
      .withStoplossId(metadata.getTakeStopLossOrderId());
  TradePtr order = std::move(builder).build();
  order->getMisc()->put("tradeLog", metadata.getTradeLog());

  if (market) {
    // A refused entry opens no position.
    botStatus = trader->addTrade(order, coinInfo) ? BotStatus::IN_POSITION : BotStatus::EXIT;
  } else {
    tradeWaitingFillList.push_back(order);
    botStatus = BotStatus::WAIT_LIMIT_ORDER_FILL;
  }

  if (logger_->should_log(spdlog::level::debug)) {
    const int digits =
        std::clamp(domain::PricePrecisionDetector::getPricePrecision(*coinInfo, order->getPrice()), 0,
                   kMaxFractionDigits);
    logger_->debug("{} : {} - [{} : {},TP  {}, SL : {}, Vol : {}] at {} , {}, Wait {}", type, coinInfo->getSymbol(),
                   common::textOrNull(order->getStatus()), common::fixedText(order->getPrice(), digits),
                   common::fixedText(order->getTakeProfitPrice(), digits),
                   common::fixedText(order->getStoplossPrice(), digits), common::shortestText(order->getAmount()),
                   dateTimeText(bar), metadata.getTradeLog(), metadata.getWaitingMinutes());
  }
}

}  // namespace marovex::engine
