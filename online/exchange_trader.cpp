#include "online/exchange_trader.h"

#include <cmath>
#include <stdexcept>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "common/logging.h"
#include "common/number_text.h"
#include "common/text.h"
#include "common/text_or_null.h"
#include "protocol/message_access.h"
#include "protocol/status_error.h"

namespace marovex::online {

namespace pb = ::marovex::grpc::service::generated;
using engine::Trade;
using engine::TradePtr;

namespace {

constexpr int32_t kBuy = 0;
constexpr int32_t kSell = 1;
constexpr int32_t kMarket = 0;
constexpr int32_t kStopLossMarket = 2;
constexpr int32_t kTakeProfitMarket = 3;
constexpr int kRetries = 5;
constexpr std::chrono::milliseconds kRetryStep{500};
constexpr int32_t kUnknownPricePlaces = 2;
constexpr int32_t kMaxPlaces = 340;

const char* sideText(int32_t side) { return side == kBuy ? "buy" : "sell"; }

// The trade's own id, or a new one: every order goes out with a client id the bot can be asked about.
std::string orderIdFor(const std::optional<std::string>& id) {
  return id && !id->empty() ? *id : Trade::generateRandomId();
}

// The exchange's id for the order; the id we sent when the answer names none.
std::string placedIdOf(const pb::CreateOrderResponse& answer, const std::string& sentId) {
  return answer.orderid().empty() ? sentId : answer.orderid();
}

// A status that shows the exchange holds the order. FILLED counts also without `isSuccess`, as everywhere;
// the other live states need it, since an unknown id reads as NEW (0) when the bot fills in nothing.
bool showsPlacedOrder(const pb::GetOrderStatusResponse& status) {
  switch (status.status()) {
    case pb::FILLED:
      return true;
    case pb::NEW:
    case pb::PARTIALLY_FILLED:
      return status.issuccess();
    default:
      return false;
  }
}

// A price or amount text that the exchange can take: a number above 0.
bool isPositiveText(const std::string& text) {
  const auto value = common::tryParseDouble(text);
  return value && std::isfinite(*value) && *value > 0;
}

}  // namespace

// The texts of one trade's orders, checked before anything is sent.
struct ExchangeTrader::OrderTexts {
  std::string symbol;
  std::string price;
  std::string quantity;
  int32_t side;
  int32_t pricePlaces;

  OrderTexts(const Trade& trade, const domain::CoinInfo& coin)
      : symbol(coin.getSymbol()),
        price(),
        quantity(),
        side(trade.isBuy() ? kBuy : kSell),
        pricePlaces(coin.getPricePrecision() >= 0 ? coin.getPricePrecision() : kUnknownPricePlaces) {
    if (!trade.getTradeBar()) {
      throw std::invalid_argument(fmt::format("Trade {} has no bar: no order placed", common::textOrNull(trade.getId())));
    }
    if (coin.getQuantityPrecision() < 0) {
      throw std::invalid_argument(fmt::format("Coin {} has no quantity precision: no order placed", symbol));
    }
    price = formatPrecision(trade.getPrice(), pricePlaces);
    quantity = formatPrecision(trade.getAmount(), coin.getQuantityPrecision());
    requirePositive(trade, "price", price);
    requirePositive(trade, "quantity", quantity);
  }

  int32_t oppositeSide() const { return side == kBuy ? kSell : kBuy; }

  static void requirePositive(const Trade& trade, const char* what, const std::string& text) {
    if (!isPositiveText(text)) {
      throw std::invalid_argument(
          fmt::format("Trade {} has {} {}, not above 0: no order placed", common::textOrNull(trade.getId()), what, text));
    }
  }
};

ExchangeTrader::ExchangeTrader(double capacity, std::shared_ptr<ExchangeGrpcConnector> exchangeGrpcConnector,
                               double takerFee, common::Sleeper sleeper, std::stop_token stop)
    : DefaultTrader(capacity),
      exchangeGrpcConnector_(std::move(exchangeGrpcConnector)),
      takerFee_(takerFee),
      sleeper_(std::move(sleeper)),
      stop_(std::move(stop)),
      logger_(common::getLogger("marovex.core.trader.ExchangeTrader")) {
  if (!exchangeGrpcConnector_) throw std::invalid_argument("An exchange trader needs a connector");
  if (!sleeper_) sleeper_ = common::sleepFor;
}

bool ExchangeTrader::addTrade(const TradePtr& trade, const engine::CoinInfoPtr& coinInfo) {
  if (!trade) throw std::invalid_argument("No trade to add");
  if (!coinInfo) throw std::invalid_argument("No coin to add the trade for");
  tradesOf(coinInfo);
  if (!trade->isFilled()) {
    if (trade->hasStatus(Trade::ENTRY)) return processEntryTrade(trade, coinInfo);
    if (trade->hasStatus(Trade::EXIT)) return processExitTrade(trade, coinInfo);
  }
  return DefaultTrader::addTrade(trade, coinInfo);
}

std::vector<std::string> ExchangeTrader::takeOrdersToCancel() { return std::exchange(ordersToCancel_, {}); }

std::vector<std::string> ExchangeTrader::takeUnconfirmedOrders() { return std::exchange(unconfirmedOrders_, {}); }

std::string ExchangeTrader::formatPrecision(double value, int32_t precision) {
  if (precision < 0 || precision > kMaxPlaces) {
    throw std::invalid_argument(fmt::format("A precision of {} decimals cannot be written", precision));
  }
  return common::fixedText(value, precision);
}

bool ExchangeTrader::processEntryTrade(const TradePtr& trade, const engine::CoinInfoPtr& coinInfo) {
  Trade& entry = *trade;
  OrderTexts texts(entry, *coinInfo);
  // The protective ids name the orders placed here; the engine hands the entry over with empty ones.
  entry.setStoplossId(std::nullopt);
  entry.setTakeProfitId(std::nullopt);
  const std::string stopLossPrice = formatPrecision(entry.getStoplossPrice(), texts.pricePlaces);
  const std::string takeProfitPrice = formatPrecision(entry.getTakeProfitPrice(), texts.pricePlaces);
  OrderTexts::requirePositive(entry, "stop-loss price", stopLossPrice);
  OrderTexts::requirePositive(entry, "take-profit price", takeProfitPrice);

  const std::string entryId = orderIdFor(entry.getId());
  if (stop_.stop_requested()) {
    heldBackAnEntry_ = true;
    logger_->info("Entry order {} ({} {} {}) not placed: the run is stopping", entryId, sideText(texts.side),
                  texts.quantity, texts.symbol);
    return false;
  }
  const auto answer = createOrder(entryId, texts.symbol, texts.side, kMarket, texts.price, texts.quantity, stop_);
  entry.setPayload(answer.payload());
  if (!answer.issuccess()) {
    entry.setId(entryId);
    logger_->error("Entry order {} ({} {} {}) was refused: {}. No stop loss or take profit placed", entryId,
                   sideText(texts.side), texts.quantity, texts.symbol, answer.payload());
    return false;
  }
  entry.setId(placedIdOf(answer, entryId));
  entry.setPrice(executedPriceOf(answer, entry.getPrice()));

  // The position is open from here on: whatever happens, it is protected, closed or recorded open.
  std::string refused;
  try {
    const std::string stopLossId = Trade::generateRandomId();
    const auto stopLoss =
        createOrder(stopLossId, texts.symbol, texts.oppositeSide(), kStopLossMarket, stopLossPrice, texts.quantity);
    entry.setStoplossPayload(stopLoss.payload());
    if (!stopLoss.issuccess()) {
      refused = fmt::format("stop-loss order {} at {}", stopLossId, stopLossPrice);
    } else {
      entry.setStoplossId(placedIdOf(stopLoss, stopLossId));
      const std::string takeProfitId = Trade::generateRandomId();
      const auto takeProfit = createOrder(takeProfitId, texts.symbol, texts.oppositeSide(), kTakeProfitMarket,
                                          takeProfitPrice, texts.quantity);
      entry.setTakeProfitPayload(takeProfit.payload());
      if (!takeProfit.issuccess()) {
        refused = fmt::format("take-profit order {} at {}", takeProfitId, takeProfitPrice);
      } else {
        entry.setTakeProfitId(placedIdOf(takeProfit, takeProfitId));
      }
    }
  } catch (const std::exception& e) {
    refused = fmt::format("protective orders ({})", e.what());
  }
  if (!refused.empty()) return closeUnprotectedEntry(trade, coinInfo, texts, refused);

  logger_->info("Trade {} created successfully : place {} order {} {} {} at {} , place SL order {} at {} , place TP "
                "order {} at {}",
                *entry.getId(), "market", sideText(texts.side), texts.quantity, texts.symbol,
                common::shortestText(entry.getPrice()), *entry.getStoplossId(),
                common::shortestText(entry.getStoplossPrice()), *entry.getTakeProfitId(),
                common::shortestText(entry.getTakeProfitPrice()));
  return DefaultTrader::addTrade(trade, coinInfo);
}

bool ExchangeTrader::closeUnprotectedEntry(const TradePtr& trade, const engine::CoinInfoPtr& coinInfo,
                                           const OrderTexts& texts, const std::string& refused) {
  Trade& entry = *trade;
  const std::string closeId = Trade::generateRandomId();
  // Closed first, cancelled after: should the close fail, a stop loss in place still guards the position.
  std::optional<pb::CreateOrderResponse> close;
  try {
    close = createOrder(closeId, texts.symbol, texts.oppositeSide(), kMarket,
                        formatPrecision(entry.getPrice(), texts.pricePlaces), texts.quantity);
  } catch (const std::exception& e) {
    logger_->error("Trade {}: closing market order {} failed: {}", *entry.getId(), closeId, e.what());
  }
  if (close && close->issuccess()) {
    const double exitPrice = executedPriceOf(*close, entry.getPrice());
    const double fee = entry.getAmount() * (entry.getPrice() * takerFee_ + exitPrice * takerFee_);
    TradePtr exit = entry.createExitTrade(*entry.getTradeBar(), entry.getMisc(), fee, exitPrice);
    exit->setFilled(true);
    exit->setId(placedIdOf(*close, closeId));
    exit->setEntryId(entry.getId());
    exit->setPayload(close->payload());
    std::string cancelled;
    if (const auto& stopLossId = entry.getStoplossId()) {
      if (cancelPlacedOrder(texts.symbol, *stopLossId)) {
        cancelled = fmt::format(", stop-loss order {} cancelled", *stopLossId);
      } else {
        cancelled = fmt::format(", stop-loss order {} NOT cancelled: the run tries again", *stopLossId);
        ordersToCancel_.push_back(*stopLossId);
      }
    }
    logger_->error("Trade {} closed at once: {} was refused; closed by market order {} at {}{}", *entry.getId(),
                   refused, *exit->getId(), common::shortestText(exitPrice), cancelled);
    DefaultTrader::addTrade(trade, coinInfo);
    DefaultTrader::addTrade(exit, coinInfo);
    return false;
  }
  logger_->error("Trade {} is OPEN without full protection: {} was refused and closing market order {} failed. "
                 "Position {} {} {} at {}, stop-loss order {}, take-profit order {}",
                 *entry.getId(), refused, closeId, sideText(texts.side), texts.quantity, texts.symbol,
                 common::shortestText(entry.getPrice()), common::textOrNull(entry.getStoplossId()),
                 common::textOrNull(entry.getTakeProfitId()));
  DefaultTrader::addTrade(trade, coinInfo);
  return false;
}

bool ExchangeTrader::processExitTrade(const TradePtr& trade, const engine::CoinInfoPtr& coinInfo) {
  Trade& exit = *trade;
  OrderTexts texts(exit, *coinInfo);
  const std::string orderId = orderIdFor(exit.getId());
  const auto answer = createOrder(orderId, texts.symbol, texts.side, kMarket, texts.price, texts.quantity);
  exit.setPayload(answer.payload());
  if (!answer.issuccess()) {
    logger_->error("Exit order {} ({} {} {}) was refused: {}. The position stays open", orderId,
                   sideText(texts.side), texts.quantity, texts.symbol, answer.payload());
    return false;
  }
  const double executed = executedPriceOf(answer, exit.getPrice());
  logger_->info("Trade {} created successfully : place {} order {} {} {} at {}", orderId, "market",
                sideText(texts.side), texts.quantity, texts.symbol, common::shortestText(executed));
  // The pnl follows the price the exchange closed at: a buy closes a short, so a higher price loses.
  const double moved = executed - exit.getPrice();
  exit.setPnl(exit.getPnl() + (exit.isBuy() ? -moved : moved) * exit.getAmount());
  exit.setPrice(executed);
  exit.setId(placedIdOf(answer, orderId));
  return DefaultTrader::addTrade(trade, coinInfo);
}

pb::CreateOrderResponse ExchangeTrader::createOrder(const std::string& orderId, const std::string& symbol,
                                                    int32_t side, int32_t type, const std::string& price,
                                                    const std::string& quantity, std::stop_token giveUp) {
  std::optional<pb::CreateOrderResponse> answer;
  std::string failure;  // the refusal's payload or the failed call's text
  const auto send = [&] {
    try {
      answer = exchangeGrpcConnector_->createOrder(orderId, symbol, side, type, price, quantity);
      failure = answer->payload();
    } catch (const protocol::StatusError& e) {
      answer.reset();
      failure = e.what();
      logger_->error("Order {} call failed, its outcome is unknown: {}", orderId, failure);
    }
  };
  const auto accepted = [&] { return answer && answer->issuccess(); };

  send();
  bool gaveUp = false;
  for (int attempt = 0; attempt < kRetries && !accepted();) {
    if (giveUp.stop_requested()) {
      logger_->warn("Order {} is not tried again: the run is stopping", orderId);
      gaveUp = true;
      heldBackAnEntry_ = true;  // only entries may give up
      break;
    }
    const auto wait = kRetryStep * attempt;
    sleeper_(wait);
    ++attempt;
    logger_->error("Failed to create order {} ,wait {} millis then retrying... {}", failure, wait.count(), attempt);
    if (auto placed = findPlacedOrder(symbol, orderId)) return *placed;
    send();
  }
  if (accepted()) return *answer;
  if (!answer) {
    if (auto placed = findPlacedOrder(symbol, orderId)) return *placed;
  }
  if (!gaveUp) logger_->error("Failed to create order {} after 5 retries", failure);
  if (answer) return *answer;
  unconfirmedOrders_.push_back(fmt::format("Order {} ({} {} {}) may still be at the exchange: its last call failed "
                                           "and the bot could not confirm it. Check the account",
                                           orderId, sideText(side), quantity, symbol));
  logger_->error(unconfirmedOrders_.back());
  pb::CreateOrderResponse unknown;
  unknown.set_orderid(orderId);
  unknown.set_payload(failure);
  return unknown;
}

std::optional<pb::CreateOrderResponse> ExchangeTrader::findPlacedOrder(const std::string& symbol,
                                                                       const std::string& orderId) {
  try {
    const auto status = exchangeGrpcConnector_->getOrderStatusResponse(symbol, orderId);
    if (!showsPlacedOrder(status)) return std::nullopt;
    logger_->warn("Order {} is already at the exchange ({}): not sent again", orderId,
                  protocol::enumName(status.status()));
    pb::CreateOrderResponse placed;
    placed.set_orderid(orderId);
    placed.set_issuccess(true);
    placed.set_payload(status.payload());
    return placed;
  } catch (const protocol::StatusError& e) {
    logger_->warn("Status of order {} unknown: {}", orderId, e.what());
    return std::nullopt;
  }
}

double ExchangeTrader::executedPriceOf(const pb::CreateOrderResponse& answer, double tradePrice) {
  const auto executed = common::tryParseDouble(common::trimSpaceAndControls(answer.executedprice()));
  if (executed && std::isfinite(*executed) && *executed > 0) return *executed;
  logger_->warn("Order {} reports executed price \"{}\", not a price: the trade keeps its price {}",
                answer.orderid(), answer.executedprice(), common::shortestText(tradePrice));
  return tradePrice;
}

bool ExchangeTrader::cancelPlacedOrder(const std::string& symbol, const std::string& orderId) {
  try {
    return exchangeGrpcConnector_->cancelOrder(symbol, orderId).issuccess();
  } catch (const protocol::StatusError& e) {
    logger_->error("Cancel of order {} failed: {}", orderId, e.what());
    return false;
  }
}

}  // namespace marovex::online
