/*
 * Sends a trade's market orders to the exchange through the connector and enters the trade in the
 * inherited books according to what the exchange says became of them. An entry goes out first,
 * then a stop loss and a take profit for the quantity that filled; if either is not accepted, the
 * position is closed again by a market order. An exit is one market order whose pnl, fee and
 * amount are corrected to the real fill and price. Orders pass through one retrying sender that
 * looks an order up by its client id before sending it again, so that one order is not placed
 * twice. Outcomes that stay open are left in members (unconfirmed orders, orders to cancel,
 * reversing orders, exit shortfall, unknown exit) for the owner to collect after addTrade, whose
 * false result alone does not say whether a position is open.
 */
#include "online/exchange_trader.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "common/logging.h"
#include "common/number_text.h"
#include "common/text.h"
#include "common/text_or_null.h"
#include "market/exchange-client/json_value.h"
#include "protocol/message_access.h"
#include "protocol/status_error.h"

namespace marovex::online {

namespace pb = ::marovex::grpc::service::generated;
using engine::Trade;
using engine::TradePtr;

namespace {

// The side and type numbers are those the connector's createOrder accepts: 0 buy and 1 sell, 0
// market, 2 stop-loss market, 3 take-profit market. They go out as they stand, so a change here
// changes what is ordered.
constexpr int32_t kBuy = 0;
constexpr int32_t kSell = 1;
constexpr int32_t kMarket = 0;
constexpr int32_t kStopLossMarket = 2;
constexpr int32_t kTakeProfitMarket = 3;
constexpr int kRetries = 5;
// Multiplied by the number of retries already made, so the five waits are 0, 500, 1000, 1500 and
// 2000 ms: 5 seconds in all, besides the time the calls take.
constexpr std::chrono::milliseconds kRetryStep{500};
// Stands in when a coin has a negative price precision. A negative quantity precision has no such
// fallback and is refused, see OrderTexts.
constexpr int32_t kUnknownPricePlaces = 2;
constexpr int32_t kMaxPlaces = 340;

const char* sideText(int32_t side) { return side == kBuy ? "buy" : "sell"; }

// The trade's own id, or a new one: every order goes out with a client id the bot can be asked about.
std::string orderIdFor(const std::optional<std::string>& id) {
  // An empty id counts as no id. The caller must keep the result, because a retry and a status
  // lookup find the order only under the same id.
  return id && !id->empty() ? *id : Trade::generateRandomId();
}

// The exchange's id for the order; the id we sent when the answer names none.
std::string placedIdOf(const pb::CreateOrderResponse& answer, const std::string& sentId) {
  // Later status and cancel calls use this id, so it must be taken from the answer before any of
  // them is made.
  return answer.orderid().empty() ? sentId : answer.orderid();
}

// Status texts are compared in upper case after trimming, so " Expired" and "EXPIRED" count as the
// same state.
std::string upperCase(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

// A status that shows the exchange holds the order. FILLED counts also without `isSuccess`, as everywhere;
// the other live states need it, since an unknown id reads as NEW (0) when the bot fills in nothing.
bool showsPlacedOrder(const pb::GetOrderStatusResponse& status) {
  // States such as CANCELED, EXPIRED and REJECTED fall to the default and do not count as placed
  // here; findPlacedOrder separately accepts one of them that filled a part.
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
  // Tests the rounded text and not the number behind it: an amount of 0.0004 at three decimals is
  // written "0.000" and fails, although the amount itself is above 0.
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
  // The decimals used for the order price, and also for the stop-loss and take-profit prices and
  // the price of a closing order, so that one trade's prices share one precision.
  int32_t pricePlaces;

  // Throws std::invalid_argument when the trade cannot be ordered. Both the entry and the exit
  // path build this first, so such a trade fails before a call is made or an outcome flag is
  // reset.
  OrderTexts(const Trade& trade, const domain::CoinInfo& coin)
      : symbol(coin.getSymbol()),
        price(),
        quantity(),
        side(trade.isBuy() ? kBuy : kSell),
        pricePlaces(coin.getPricePrecision() >= 0 ? coin.getPricePrecision() : kUnknownPricePlaces) {
    // The bar is not part of the order, but closeUnprotectedEntry dereferences it to build the
    // exit trade. Refusing here keeps that from coming up when a position is already open.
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

  // The side that reduces an entry's position, used for its stop loss, take profit and emergency
  // close. An exit trade already carries the closing side and is sent with its own.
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
  // The connector is used without further null checks in the other methods, so this is the one
  // place that guarantees it.
  if (!exchangeGrpcConnector_) throw std::invalid_argument("An exchange trader needs a connector");
  if (!sleeper_) sleeper_ = common::sleepFor;
}

// Returns the books' answer when the trade went through as asked. False covers very different
// endings: nothing placed, an entry opened and closed again, a position still open, or an exit
// filled in part. The outcome members tell some of them apart.
bool ExchangeTrader::addTrade(const TradePtr& trade, const engine::CoinInfoPtr& coinInfo) {
  if (!trade) throw std::invalid_argument("No trade to add");
  if (!coinInfo) throw std::invalid_argument("No coin to add the trade for");
  // Runs before an order is sent, so an exception from it leaves nothing at the exchange.
  tradesOf(coinInfo);
  if (!trade->isFilled()) {
    if (trade->hasStatus(Trade::ENTRY)) return processEntryTrade(trade, coinInfo);
    if (trade->hasStatus(Trade::EXIT)) return processExitTrade(trade, coinInfo);
  }
  // Trades already filled, and unfilled ones with neither ENTRY nor EXIT status, are booked
  // without a call to the exchange.
  return DefaultTrader::addTrade(trade, coinInfo);
}

// Hands the ids over and leaves the list empty, so each id is delivered once. The caller now owns
// the task of cancelling them. The two methods below work the same way.
std::vector<std::string> ExchangeTrader::takeOrdersToCancel() { return std::exchange(ordersToCancel_, {}); }

std::vector<ExchangeTrader::UnconfirmedOrder> ExchangeTrader::takeUnconfirmedOrders() {
  return std::exchange(unconfirmedOrders_, {});
}

std::vector<ExchangeTrader::UnconfirmedOrder> ExchangeTrader::takeReversingOrders() {
  return std::exchange(reversingOrders_, {});
}

std::string ExchangeTrader::formatPrecision(double value, int32_t precision) {
  // Accepts 0 to 340 decimals. Prices come here with their fallback already applied and quantities
  // after the check in OrderTexts, so for them a throw means a precision above the limit.
  if (precision < 0 || precision > kMaxPlaces) {
    throw std::invalid_argument(fmt::format("A precision of {} decimals cannot be written", precision));
  }
  return common::fixedText(value, precision);
}

// The order of steps matters: all texts are checked, the entry is sent, the filled quantity is
// settled, and only then are the protective orders sized and sent. Up to the accepted entry a
// return leaves the books untouched; after it the trade is booked on each path that has a
// position.
bool ExchangeTrader::processEntryTrade(const TradePtr& trade, const engine::CoinInfoPtr& coinInfo) {
  Trade& entry = *trade;
  OrderTexts texts(entry, *coinInfo);
  // Cleared for an entry too, because closing an unprotected entry sets the same two members; a
  // value left from an earlier exit would be read as belonging to this trade.
  exitOutcomeUnknown_ = false;
  exitShortfall_.reset();
  // The books hold what the exchange is asked for, not the bot's unrounded amount.
  entry.setAmount(common::parseDouble(texts.quantity));
  // The protective ids name the orders placed here; the engine hands the entry over with empty ones.
  entry.setStoplossId(std::nullopt);
  entry.setTakeProfitId(std::nullopt);
  // Both protective prices are written and checked before the entry goes out. A price that cannot
  // be written or is not above 0 therefore throws while there is still no position to protect.
  const std::string stopLossPrice = formatPrecision(entry.getStoplossPrice(), texts.pricePlaces);
  const std::string takeProfitPrice = formatPrecision(entry.getTakeProfitPrice(), texts.pricePlaces);
  OrderTexts::requirePositive(entry, "stop-loss price", stopLossPrice);
  OrderTexts::requirePositive(entry, "take-profit price", takeProfitPrice);

  const std::string entryId = orderIdFor(entry.getId());
  // Last check before the exchange is involved. The flag records that an entry was withheld
  // because of the stop, which the false result by itself does not show.
  if (stop_.stop_requested()) {
    heldBackAnEntry_ = true;
    logger_->info("Entry order {} ({} {} {}) not placed: the run is stopping", entryId, sideText(texts.side),
                  texts.quantity, texts.symbol);
    return false;
  }
  // The entry is the one order sent with the stop token. Protective, closing and exit orders are
  // sent without it, so a stopping run still retries them in full.
  const auto sent = createOrder(entryId, texts.symbol, texts.side, kMarket, texts.price, texts.quantity, stop_);
  const auto& answer = sent.response;
  entry.setPayload(answer.payload());
  // Must be tested before issuccess(): the answer of an unknown outcome is built locally and also
  // reads as not successful, which would be logged as a plain refusal.
  if (sent.unknown) {
    entry.setId(entryId);
    logger_->error("Entry order {} ({} {} {}) has an unknown outcome: it may be at the exchange without stop loss "
                   "or take profit. Check the account",
                   entryId, sideText(texts.side), texts.quantity, texts.symbol);
    return false;
  }
  if (!answer.issuccess()) {
    entry.setId(entryId);
    logger_->error("Entry order {} ({} {} {}) was refused: {}. No stop loss or take profit placed", entryId,
                   sideText(texts.side), texts.quantity, texts.symbol, answer.payload());
    return false;
  }
  entry.setId(placedIdOf(answer, entryId));
  // No place for "unconfirmed" is passed, so an entry that is accepted but still NEW counts as
  // filled whole. For an entry this is the cautious side: it gets protective orders for its full
  // size.
  const auto opened = openedQuantity(answer, texts.symbol, *entry.getId(), entry.getAmount(), "entry");
  if (!opened) {
    logger_->error("Entry order {} ({} {} {}) ended unfilled at the exchange: no position, no stop loss or take "
                   "profit placed",
                   *entry.getId(), sideText(texts.side), texts.quantity, texts.symbol);
    return false;
  }
  std::string quantity = texts.quantity;
  // Exact comparison is sound here, as openedQuantity returns the very value it was given when the
  // whole counts.
  if (*opened != entry.getAmount()) {
    const double sent = entry.getAmount();
    double filled = *opened;
    // The rest of an order still working would grow the position beyond its protection.
    const std::string ended = upperCase(common::trimSpaceAndControls(answer.status()));
    // Judged by the text of the create answer, not by the later status lookup. An order that has
    // ended in the meantime thus still gets a cancel; cancelRestOf then finds the ended state by
    // asking for the status.
    const bool working = ended != "EXPIRED" && ended != "CANCELED" && ended != "REJECTED";
    std::optional<double> final = filled;
    if (working) final = cancelRestOf(texts.symbol, *entry.getId(), filled, sent);
    // More may have filled before the cancel took: the protection covers what the position is in the end.
    if (final && *final > filled) filled = std::min(*final, sent);
    // The protective orders and an emergency close use this text. Example: 10 sent, 4 filled at
    // first, 7 reported by the cancel: filled becomes 7, and the stop loss and take profit are
    // placed for 7, not for 4 or 10.
    quantity = formatPrecision(filled, coinInfo->getQuantityPrecision());
    entry.setAmount(filled);
    if (filled != sent) {
      logger_->warn("Entry order {} filled {} of {} {}: the position and its protection are of what filled",
                    *entry.getId(), quantity, texts.quantity, texts.symbol);
    }
    // The cancel could not be confirmed, so the trade goes on with the quantity known to have
    // filled, and the order is put on the unconfirmed list because that quantity may still grow.
    if (!final) {
      unconfirmedOrders_.push_back({*entry.getId(),
                                    fmt::format("Entry order {} filled {} of {} {} and the cancel of its rest failed: "
                                                "more may fill than its stop loss and take profit cover. Check the "
                                                "account",
                                                *entry.getId(), quantity, texts.quantity, texts.symbol)});
      logger_->error(unconfirmedOrders_.back().line);
    }
  }
  // Only the entry's booked price moves to the executed one. The protective price texts were fixed
  // before the entry was sent and stay as they are.
  entry.setPrice(executedPriceOf(answer, entry.getPrice()));

  // The position is open from here on: whatever happens, it is protected, closed or recorded open.
  std::string refused;
  std::vector<std::string> unknown;  // protective orders that may be at the exchange unconfirmed
  // Sends one protective order and stores its payload whether or not it was accepted, but its id
  // only on acceptance. An id on the entry therefore means an order the exchange took; an order of
  // unknown outcome goes to `unknown` instead, so that it can be cancelled later.
  const auto protect = [&](const char* what, int32_t type, const std::string& price,
                           const std::function<void(const std::string&)>& setId,
                           const std::function<void(const std::string&)>& setPayload) {
    const std::string id = Trade::generateRandomId();
    const auto placed = createOrder(id, texts.symbol, texts.oppositeSide(), type, price, quantity);
    setPayload(placed.response.payload());
    if (placed.accepted()) {
      setId(placedIdOf(placed.response, id));
      return true;
    }
    if (placed.unknown) unknown.push_back(id);
    refused = fmt::format("{} order {} at {}{}", what, id, price, placed.unknown ? " (outcome unknown)" : "");
    return false;
  };
  try {
    // The take profit is tried only once the stop loss is in place. Without a stop loss the
    // position is going to be closed anyway, and a further order would be one more to cancel.
    if (protect("stop-loss", kStopLossMarket, stopLossPrice, [&](const std::string& id) { entry.setStoplossId(id); },
                [&](const std::string& payload) { entry.setStoplossPayload(payload); })) {
      protect("take-profit", kTakeProfitMarket, takeProfitPrice,
              [&](const std::string& id) { entry.setTakeProfitId(id); },
              [&](const std::string& payload) { entry.setTakeProfitPayload(payload); });
    }
  } catch (const std::exception& e) {
    // An exception must not leave this method now, since the open position would then be neither
    // closed nor booked. It is turned into a refusal and takes the same way out.
    refused = fmt::format("protective orders ({})", e.what());
  }
  if (!refused.empty()) {
    // The close must be for what filled, not for what was first asked: with 4 of 10 filled,
    // closing 10 would open a position of 6 on the other side.
    OrderTexts placedTexts = texts;
    placedTexts.quantity = quantity;
    return closeUnprotectedEntry(trade, coinInfo, placedTexts, refused, unknown);
  }

  logger_->info("Trade {} created successfully : place {} order {} {} {} at {} , place SL order {} at {} , place TP "
                "order {} at {}",
                *entry.getId(), "market", sideText(texts.side), quantity, texts.symbol,
                common::shortestText(entry.getPrice()), *entry.getStoplossId(),
                common::shortestText(entry.getStoplossPrice()), *entry.getTakeProfitId(),
                common::shortestText(entry.getTakeProfitPrice()));
  return DefaultTrader::addTrade(trade, coinInfo);
}

// Decides how much of an accepted order traded; an empty result means nothing did, or that it is
// unconfirmed. With 10 sent: EXPIRED with 4 executed gives 4, EXPIRED with 0 gives empty,
// PARTIALLY_FILLED with 4 gives 4, FILLED gives 10. The result is never above `sent`.
std::optional<double> ExchangeTrader::openedQuantity(const pb::CreateOrderResponse& answer, const std::string& symbol,
                                                     const std::string& orderId, double sent, const char* what,
                                                     bool* unconfirmed) {
  std::string status = upperCase(common::trimSpaceAndControls(answer.status()));
  std::string payload = answer.payload();
  if (status == "NEW") {
    // Not filled yet when it answered: the exchange's word now decides; without it, the whole is assumed.
    try {
      const auto now = exchangeGrpcConnector_->getOrderStatusResponse(symbol, orderId);
      if (now.issuccess() || now.status() == pb::FILLED) {
        // Status and payload are replaced together, as the filled quantity read below has to
        // belong to the same moment as the status. An unsuccessful lookup that is not FILLED
        // leaves both at the create answer's values.
        status = protocol::enumName(now.status());
        payload = now.payload();
      }
    } catch (const protocol::StatusError& e) {
      logger_->warn("Status of {} order {} unknown: {}", what, orderId, e.what());
    }
    // An order that closes a position is not taken for filled on its acceptance alone: counted filled, its
    // position would lose its protective orders while it may still be open.
    if (status == "NEW" && unconfirmed) {
      // Reached only by callers that pass `unconfirmed`, which are the two closing paths. The flag
      // lets them tell this empty result from that of an order that ended with nothing filled.
      logger_->error("The {} order {} was accepted but the exchange has not confirmed it filled", what, orderId);
      *unconfirmed = true;
      return std::nullopt;
    }
  }
  const auto filled = filledQuantityIn(payload);
  if (status == "EXPIRED" || status == "CANCELED" || status == "REJECTED") {
    // A market order can fill in part before the rest expires.
    if (filled && *filled > 0) return std::min(*filled, sent);
    return std::nullopt;
  }
  if (status == "PARTIALLY_FILLED") {
    // A quantity equal to or above `sent` contradicts the partial status and is not used; the
    // whole counts then, as it does when no quantity can be read.
    if (filled && *filled > 0 && *filled < sent) return *filled;
    logger_->warn("The {} order {} is PARTIALLY_FILLED without a usable filled quantity: the whole counts", what,
                  orderId);
  }
  // Also the result for a status text that is empty or not one of those handled above: an accepted
  // order counts as filled unless something says otherwise.
  return sent;
}

// Gets an open entry that lacks at least one protective order, with its amount already set to what
// filled. It books the entry in all cases, adds an exit for the part that closed, and returns
// false throughout, since the trade did not succeed as an entry.
bool ExchangeTrader::closeUnprotectedEntry(const TradePtr& trade, const engine::CoinInfoPtr& coinInfo,
                                           const OrderTexts& texts, const std::string& refused,
                                           const std::vector<std::string>& unknown) {
  Trade& entry = *trade;
  const std::string closeId = Trade::generateRandomId();
  // Closed first, cancelled after: should the close fail, a stop loss in place still guards the position.
  std::optional<OrderAnswer> close;
  try {
    // A failed call comes back from createOrder as an unknown outcome, so the handler below is for
    // other exceptions, such as a price that cannot be written. `close` then stays empty, which
    // the code below treats as a failed close.
    close = createOrder(closeId, texts.symbol, texts.oppositeSide(), kMarket,
                        formatPrecision(entry.getPrice(), texts.pricePlaces), texts.quantity);
  } catch (const std::exception& e) {
    logger_->error("Trade {}: closing market order {} failed: {}", *entry.getId(), closeId, e.what());
  }
  // Accepted is not closed: the exchange may end the closing order with nothing or a part filled.
  std::optional<double> closed;
  bool mayStillFill = false;
  bool fillUnconfirmed = false;
  const double whole = entry.getAmount();
  if (close && close->accepted()) {
    const std::string placedId = placedIdOf(close->response, closeId);
    // Passing the flag makes an accepted but unconfirmed close come back empty. The entry is then
    // booked as open and its protective orders are left alone.
    closed = openedQuantity(close->response, texts.symbol, placedId, whole, "closing", &fillUnconfirmed);
    if (closed && *closed < whole) {
      const std::string ended = upperCase(common::trimSpaceAndControls(close->response.status()));
      if (ended != "EXPIRED" && ended != "CANCELED" && ended != "REJECTED") {
        const auto final = cancelRestOf(texts.symbol, placedId, *closed, whole);
        if (!final) {
          closed.reset();  // it may still close the rest: nothing about the position is sure
          mayStillFill = true;
        }
        // The cancel may report more than was known before. Capped at the whole, so that the
        // remainder computed below cannot become negative.
        if (final && *final > *closed) closed = std::min(*final, whole);
      }
    }
  }
  if (closed) {
    const double exitPrice = executedPriceOf(close->response, entry.getPrice());
    // Covers both legs, entry and exit, for the closed quantity alone. Closing 2 bought at 100 and
    // sold at 99 with a taker fee of 0.001 costs 2 * (0.1 + 0.099) = 0.398.
    const double fee = *closed * (entry.getPrice() * takerFee_ + exitPrice * takerFee_);
    TradePtr exit = entry.createExitTrade(*entry.getTradeBar(), entry.getMisc(), fee, exitPrice);
    exit->setFilled(true);
    exit->setId(placedIdOf(close->response, closeId));
    exit->setEntryId(entry.getId());
    exit->setPayload(close->response.payload());
    // The exit's pnl is scaled by the closed share while the fee is left alone, because it was
    // computed from the closed quantity already. With 4 of 10 closed, the pnl is multiplied by
    // 0.4, the exit's amount is 4 and the shortfall is 6.
    if (*closed < whole) {
      // The rest stays open: the protective order in place still guards it, so nothing is cancelled.
      exit->setPnl(exit->getPnl() * (*closed / whole));
      exit->setAmount(*closed);
      exitShortfall_ = whole - *closed;
      logger_->error("Trade {} closed only in part: {} was refused and closing market order {} filled {} of {}. "
                     "The rest, {} {}, is OPEN at the exchange with stop-loss order {}, take-profit order {}",
                     *entry.getId(), refused, *exit->getId(), common::shortestText(*closed),
                     common::shortestText(whole), common::shortestText(*exitShortfall_), texts.symbol,
                     common::textOrNull(entry.getStoplossId()), common::textOrNull(entry.getTakeProfitId()));
      // The entry is booked before its exit, here and below, so that the books hold the position
      // the exit refers to.
      DefaultTrader::addTrade(trade, coinInfo);
      DefaultTrader::addTrade(exit, coinInfo);
      return false;
    }
    std::string cancelled;
    // Every protective order that is or may be at the exchange goes: on a flat account it would open one.
    std::vector<std::pair<const char*, std::string>> toCancel;
    if (const auto& stopLossId = entry.getStoplossId()) toCancel.emplace_back("stop-loss", *stopLossId);
    if (const auto& takeProfitId = entry.getTakeProfitId()) toCancel.emplace_back("take-profit", *takeProfitId);
    for (const auto& id : unknown) toCancel.emplace_back("unconfirmed", id);
    // Cancels one by one and carries on after a failure, so one order that cannot be cancelled
    // does not leave the others in place. Failed ids go to the list that takeOrdersToCancel hands
    // out.
    for (const auto& [what, id] : toCancel) {
      std::string answered;
      if (cancelPlacedOrder(texts.symbol, id, &answered)) {
        cancelled += fmt::format(", {} order {} cancelled", what, id);
        // Cancelled by its id: it is no longer at the exchange, whether it got there or not.
        std::erase_if(unconfirmedOrders_, [&id = id](const UnconfirmedOrder& order) { return order.orderId == id; });
        // A part it filled was sold or bought beside the close of the whole: that part is now reversed.
        if (const auto part = filledQuantityIn(answered); part && *part > 0) {
          // Recorded for the owner, not corrected here. If a stop loss sold 1 of a long position
          // of 4 and the close sold all 4, the account is left short by 1.
          reversingOrders_.push_back(
              {id, fmt::format("The {} order {} of trade {} filled {} of {} before it was cancelled, while the "
                               "position was closed whole by market order {}: the exchange may now hold a reversed "
                               "position of that part that this run does not track. Trading stopped; check the "
                               "account",
                               what, id, *entry.getId(), common::shortestText(*part), common::shortestText(whole),
                               *exit->getId())});
          cancelled += fmt::format(" after filling {}", common::shortestText(*part));
        }
      } else {
        cancelled += fmt::format(", {} order {} NOT cancelled: the run tries again", what, id);
        ordersToCancel_.push_back(id);
      }
    }
    logger_->error("Trade {} closed at once: {} was refused; closed by market order {} at {}{}", *entry.getId(),
                   refused, *exit->getId(), common::shortestText(exitPrice), cancelled);
    DefaultTrader::addTrade(trade, coinInfo);
    DefaultTrader::addTrade(exit, coinInfo);
    return false;
  }
  // A close of unknown outcome may have closed the position: the run must not tell it is surely open.
  if ((close && close->unknown) || mayStillFill || fillUnconfirmed) exitOutcomeUnknown_ = true;
  // Reached when no part of the close is certain. The wording follows the flag set just above:
  // "may still be OPEN" when the close could have worked, "is OPEN" when it was refused, failed or
  // ended unfilled.
  logger_->error("Trade {} {} without full protection: {} was refused and closing market order {} {}. "
                 "Position {} {} {} at {}, stop-loss order {}, take-profit order {}",
                 *entry.getId(), exitOutcomeUnknown_ ? "may still be OPEN" : "is OPEN", refused, closeId,
                 close && close->unknown ? "has an unknown outcome"
                 : mayStillFill           ? "filled in part, its rest not cancelled"
                 : fillUnconfirmed        ? "was accepted, its fill not confirmed"
                 : close && close->accepted() ? "ended unfilled"
                                              : "failed",
                 sideText(texts.side),
                 texts.quantity, texts.symbol, common::shortestText(entry.getPrice()),
                 common::textOrNull(entry.getStoplossId()), common::textOrNull(entry.getTakeProfitId()));
  // Booked without an exit, so that the books go on showing the position that is, or may be, at
  // the exchange.
  DefaultTrader::addTrade(trade, coinInfo);
  return false;
}

// Places the closing order and corrects the trade in up to three steps: to the rounded quantity,
// to the quantity that filled, and to the executed price. The trade is booked only after all of
// them; on a refusal, an unfilled order or an unknown outcome it is not booked at all.
bool ExchangeTrader::processExitTrade(const TradePtr& trade, const engine::CoinInfoPtr& coinInfo) {
  Trade& exit = *trade;
  OrderTexts texts(exit, *coinInfo);
  // The books hold what the exchange is asked to close: the pnl and fee follow that size.
  const double sentAmount = common::parseDouble(texts.quantity);
  if (sentAmount != exit.getAmount()) {
    // Pnl and fee are proportional to the amount, so one share scales both. An amount of 1.24 sent
    // as 1.2 keeps 1.2/1.24 of each.
    const double share = sentAmount / exit.getAmount();
    exit.setPnl(exit.getPnl() * share);
    exit.setFee(exit.getFee() * share);
    exit.setAmount(sentAmount);
  }
  const std::string orderId = orderIdFor(exit.getId());
  exitOutcomeUnknown_ = false;
  exitShortfall_.reset();
  const auto sent = createOrder(orderId, texts.symbol, texts.side, kMarket, texts.price, texts.quantity);
  const auto& answer = sent.response;
  exit.setPayload(answer.payload());
  // The flag separates "may be closed" from "still open". A refusal below returns false as well
  // but leaves it unset, since the position is then known to be unchanged.
  if (sent.unknown) {
    exitOutcomeUnknown_ = true;
    exit.setId(orderId);
    logger_->error("Exit order {} ({} {} {}) has an unknown outcome: the position may or may not be closed. Check "
                   "the account",
                   orderId, sideText(texts.side), texts.quantity, texts.symbol);
    return false;
  }
  if (!answer.issuccess()) {
    logger_->error("Exit order {} ({} {} {}) was refused: {}. The position stays open", orderId,
                   sideText(texts.side), texts.quantity, texts.symbol, answer.payload());
    return false;
  }
  const std::string placedId = placedIdOf(answer, orderId);
  // An accepted close is not a closed position: the exchange may end the order with nothing or a part filled.
  bool unconfirmed = false;
  const auto closed = openedQuantity(answer, texts.symbol, placedId, sentAmount, "exit", &unconfirmed);
  // Checked before the empty quantity, because an unconfirmed order also has none and would
  // otherwise be reported as ended unfilled with the position surely open.
  if (unconfirmed) {
    exitOutcomeUnknown_ = true;
    exit.setId(placedId);
    logger_->error("Exit order {} ({} {} {}) was accepted, but whether it filled is unknown: the position may or "
                   "may not be closed. Check the account",
                   placedId, sideText(texts.side), texts.quantity, texts.symbol);
    return false;
  }
  if (!closed) {
    exit.setId(placedId);
    logger_->error("Exit order {} ({} {} {}) ended unfilled at the exchange: the position stays open", placedId,
                   sideText(texts.side), texts.quantity, texts.symbol);
    return false;
  }
  std::string quantity = texts.quantity;
  if (*closed != sentAmount) {
    double filled = *closed;
    const std::string ended = upperCase(common::trimSpaceAndControls(answer.status()));
    const bool working = ended != "EXPIRED" && ended != "CANCELED" && ended != "REJECTED";
    // Its rest still working would close more than the books say.
    std::optional<double> final = filled;
    if (working) final = cancelRestOf(texts.symbol, placedId, filled, sentAmount);
    if (final && *final > filled) filled = std::min(*final, sentAmount);
    quantity = formatPrecision(filled, coinInfo->getQuantityPrecision());
    // The books take the quantity known to have filled, and the order goes to the unconfirmed list
    // for the owner to follow up.
    if (!final) {
      unconfirmedOrders_.push_back({placedId, fmt::format("Exit order {} filled {} of {} {} and the cancel of its rest "
                                                          "failed: more of the position may be closed than the books "
                                                          "show. Check the account",
                                                          placedId, quantity, texts.quantity, texts.symbol)});
      logger_->error(unconfirmedOrders_.back().line);
    }
    if (filled != sentAmount) {
      // A second scaling on top of the one for rounding; it is right because the amount is already
      // the sent one. With 4 sent and 1 filled, pnl and fee are multiplied by 0.25 and the
      // shortfall is 3.
      const double share = filled / sentAmount;
      exit.setPnl(exit.getPnl() * share);
      exit.setFee(exit.getFee() * share);
      exit.setAmount(filled);
      exitShortfall_ = sentAmount - filled;
      logger_->error("Exit order {} ({} {} {}) filled only {}: the rest of the position stays open", placedId,
                     sideText(texts.side), texts.quantity, texts.symbol, quantity);
    }
  }
  const double executed = executedPriceOf(answer, exit.getPrice());
  logger_->info("Trade {} created successfully : place {} order {} {} {} at {}", orderId, "market",
                sideText(texts.side), quantity, texts.symbol, common::shortestText(executed));
  // The pnl and the exit's fee follow the price the exchange closed at: a buy closes a short, so a higher
  // price loses.
  const double moved = executed - exit.getPrice();
  // Uses the amount after the partial-fill correction, so the quantity has to be settled first.
  // Example: a short of 2 expected to close at 100 is bought back at 101: moved is 1, the pnl
  // falls by 2, and at a taker fee of 0.001 the fee rises by 0.002.
  exit.setPnl(exit.getPnl() + (exit.isBuy() ? -moved : moved) * exit.getAmount());
  exit.setFee(exit.getFee() + moved * exit.getAmount() * takerFee_);
  exit.setPrice(executed);
  exit.setId(placedId);
  const bool booked = DefaultTrader::addTrade(trade, coinInfo);
  // A partial exit is booked but still returns false, so that the caller does not take the
  // position for closed; exitShortfall_ holds what is left.
  return booked && !exitShortfall_;
}

// Sends an order up to six times under one client id and sorts the end into three: accepted, known
// not to be there (success false), or unknown. StatusError from the calls is handled here, while
// other exceptions, such as the connector's std::invalid_argument, pass to the caller.
ExchangeTrader::OrderAnswer ExchangeTrader::createOrder(const std::string& orderId, const std::string& symbol,
                                                        int32_t side, int32_t type, const std::string& price,
                                                        const std::string& quantity, std::stop_token giveUp) {
  std::optional<pb::CreateOrderResponse> answer;
  std::string failure;          // the refusal's payload or the failed call's text
  bool outcomeUnknown = false;  // a call may have reached the exchange without its answer reaching us
  const auto send = [&] {
    try {
      answer = exchangeGrpcConnector_->createOrder(orderId, symbol, side, type, price, quantity);
      failure = answer->payload();
    } catch (const protocol::StatusError& e) {
      // Drops the answer of an earlier attempt, so that an old refusal is not taken for the result
      // of this call. outcomeUnknown, in contrast, stays set through later attempts: a refused
      // retry does not prove that the lost one never arrived.
      answer.reset();
      outcomeUnknown = true;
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
    // Computed before the count goes up, so the first retry follows without a pause and the fifth
    // waits 2000 ms.
    const auto wait = kRetryStep * attempt;
    sleeper_(wait);
    ++attempt;
    logger_->error("Failed to create order {} ,wait {} millis then retrying... {}", failure, wait.count(), attempt);
    // Asked before each resend, after a refusal as well as after a failed call. An order found at
    // the exchange is returned as accepted, and nothing further is sent.
    if (auto found = findPlacedOrder(symbol, orderId); found.placed) return {*found.placed};
    send();
  }
  if (accepted()) return {*answer};
  bool known = true;
  if (outcomeUnknown) {
    // A refusal after an unknown outcome may be the exchange refusing a second copy ("Duplicate
    // clientOrderId"): only its word on the order settles it.
    auto found = findPlacedOrder(symbol, orderId);
    if (found.placed) return {*found.placed};
    known = found.known;
  }
  if (!gaveUp) logger_->error("Failed to create order {} after 5 retries", failure);
  // True when each call was answered, or when the exchange gave a successful status answer that
  // shows no placed order. The result is then a certain "not placed".
  if (known) {
    if (answer) return {*answer};
    // Built when the last call failed but the lookup settled that no order stands. The success
    // field keeps its protobuf default of false, so callers take the refusal path and find the
    // failure text in the payload.
    pb::CreateOrderResponse absent;
    absent.set_orderid(orderId);
    absent.set_payload(failure);
    return {absent};
  }
  unconfirmedOrders_.push_back({orderId, fmt::format("Order {} ({} {} {}) may still be at the exchange: a call for it "
                                                     "failed or timed out and the bot could not confirm it. Check the "
                                                     "account",
                                                     orderId, sideText(side), quantity, symbol)});
  logger_->error(unconfirmedOrders_.back().line);
  pb::CreateOrderResponse unknown;
  unknown.set_orderid(orderId);
  unknown.set_payload(failure);
  // The second value marks the outcome as unknown. Callers must test it before the success field,
  // which is false here too.
  return {unknown, true};
}

// Gives the order as an accepted answer when the exchange has it, otherwise no order and whether
// that absence is certain. A cancelled order with nothing filled is a certain "no"; an
// unsuccessful answer or a failed call settles nothing.
ExchangeTrader::Lookup ExchangeTrader::findPlacedOrder(const std::string& symbol, const std::string& orderId) {
  try {
    const auto status = exchangeGrpcConnector_->getOrderStatusResponse(symbol, orderId);
    // Only the state of an order the exchange has settles it; "not found" may be an order still on its way.
    // One that ended after filling a part did trade: that part is what it placed.
    const bool endedFilledInPart = status.issuccess() && filledQuantityIn(status.payload()).value_or(0) > 0;
    if (!showsPlacedOrder(status) && !endedFilledInPart) return {std::nullopt, status.issuccess()};
    logger_->warn("Order {} is already at the exchange ({}): not sent again", orderId,
                  protocol::enumName(status.status()));
    pb::CreateOrderResponse placed;
    placed.set_orderid(orderId);
    placed.set_issuccess(true);
    if (status.status() != pb::NEW) placed.set_status(protocol::enumName(status.status()));
    placed.set_payload(status.payload());
    return {placed, true};
  } catch (const protocol::StatusError& e) {
    logger_->warn("Status of order {} unknown: {}", orderId, e.what());
    return {std::nullopt, false};
  }
}

// A missing, unreadable, infinite, zero or negative price falls back to the trade's own, so the
// pnl and fee formulas always get a usable number; an exit then has no price difference to
// correct.
double ExchangeTrader::executedPriceOf(const pb::CreateOrderResponse& answer, double tradePrice) {
  const auto executed = common::tryParseDouble(common::trimSpaceAndControls(answer.executedprice()));
  if (executed && std::isfinite(*executed) && *executed > 0) return *executed;
  logger_->warn("Order {} reports executed price \"{}\", not a price: the trade keeps its price {}",
                answer.orderid(), answer.executedprice(), common::shortestText(tradePrice));
  return tradePrice;
}

// Zero is a valid result and differs from empty: "executedQty":"0" says that nothing filled, while
// empty says the payload does not tell. Callers therefore test for both.
std::optional<double> ExchangeTrader::filledQuantityIn(std::string_view payload) {
  return numberMemberOf(payload, "executedQty");
}

// True only for a JSON object whose own "code" is the integer -2013. Text that is not JSON,
// another code, or the same number given as a string yields false.
bool ExchangeTrader::saysNoSuchOrder(std::string_view payload) {
  constexpr int64_t kNoSuchOrder = -2013;  // the exchange's "Order does not exist."
  market::JsonValue root;
  try {
    root = market::readJson(payload);
  } catch (const std::exception&) {
    return false;
  }
  if (root.kind() != market::JsonValue::Kind::Object) return false;
  const market::JsonValue* code = root.asObject().find("code");
  return code && (code->kind() == market::JsonValue::Kind::Int32 || code->kind() == market::JsonValue::Kind::Int64) &&
         code->asInteger() == kNoSuchOrder;
}

std::optional<double> ExchangeTrader::averagePriceIn(std::string_view payload) {
  // An order not filled yet reads "avgPrice":"0": no price.
  const auto price = numberMemberOf(payload, "avgPrice");
  // numberMemberOf lets 0 through because it is a real quantity; as a price it means that nothing
  // has traded, so it is filtered here.
  if (!price || *price <= 0) return std::nullopt;
  return price;
}

// Reads a member given either as a JSON number or as text, so 0.5 and "0.5" give the same value. A
// missing member, another kind, or a negative or non-finite number yields empty and does not
// throw.
std::optional<double> ExchangeTrader::numberMemberOf(std::string_view payload, const char* name) {
  market::JsonValue root;
  try {
    root = market::readJson(payload);
  } catch (const std::exception&) {
    return std::nullopt;  // not the exchange's order text
  }
  if (root.kind() != market::JsonValue::Kind::Object) return std::nullopt;
  // Only the order's own member: one inside a nested object or array is another order's.
  const market::JsonValue* member = root.asObject().find(name);
  if (!member) return std::nullopt;
  std::optional<double> value;
  switch (member->kind()) {
    case market::JsonValue::Kind::Int32:
    case market::JsonValue::Kind::Int64:
      value = static_cast<double>(member->asInteger());
      break;
    case market::JsonValue::Kind::BigInteger:
    case market::JsonValue::Kind::Decimal:
      value = member->asDecimal().doubleValue();
      break;
    case market::JsonValue::Kind::Text:
      value = common::tryParseDouble(common::trimSpaceAndControls(member->asText()));
      break;
    default:
      return std::nullopt;
  }
  if (!value || !std::isfinite(*value) || *value < 0) return std::nullopt;
  return value;
}

std::optional<double> ExchangeTrader::cancelRestOf(const std::string& symbol, const std::string& orderId, double filled,
                                                   double sent) {
  // Never goes below what was already known to have filled, even if the payload reports less.
  // `otherwise` is used when the payload has no quantity: what was known for an ended order, the
  // whole for a FILLED one.
  const auto atLeastFilled = [&](const std::string& payload, double otherwise) {
    return std::max(filled, filledQuantityIn(payload).value_or(otherwise));
  };
  try {
    const auto cancelled = exchangeGrpcConnector_->cancelOrder(symbol, orderId);
    // With 4 of 10 known to have filled, a successful cancel gives 4, or 7 if its payload reports
    // 7. The caller compares the result with its own figure and caps it at the sent quantity.
    if (cancelled.issuccess()) return atLeastFilled(cancelled.payload(), filled);
  } catch (const protocol::StatusError& e) {
    logger_->error("Cancel of the rest of order {} failed: {}", orderId, e.what());
  }
  // Not cancelled: it may have filled meanwhile, or still be working.
  try {
    // Asked after a refused cancel as well as after a failed one. An order that is FILLED, or has
    // ended by itself, can fill no further, so its quantity is final although no cancel took
    // effect.
    const auto status = exchangeGrpcConnector_->getOrderStatusResponse(symbol, orderId);
    if (status.status() == pb::FILLED) return atLeastFilled(status.payload(), sent);
    if (status.issuccess() && (status.status() == pb::CANCELED || status.status() == pb::EXPIRED ||
                               status.status() == pb::REJECTED)) {
      return atLeastFilled(status.payload(), filled);
    }
  } catch (const protocol::StatusError& e) {
    logger_->warn("Status of order {} unknown: {}", orderId, e.what());
  }
  // Empty means the order may still be working, so its filled quantity is not final; callers
  // record this as unconfirmed or treat the close as uncertain.
  return std::nullopt;
}

// False covers a refused cancel and a failed call alike, and the caller treats both as an order
// that may still be there. `payload` is optional and is written whenever the call was answered,
// also on a refusal; after a failed call it keeps its earlier content.
bool ExchangeTrader::cancelPlacedOrder(const std::string& symbol, const std::string& orderId, std::string* payload) {
  try {
    const auto answer = exchangeGrpcConnector_->cancelOrder(symbol, orderId);
    if (payload) *payload = answer.payload();
    return answer.issuccess();
  } catch (const protocol::StatusError& e) {
    logger_->error("Cancel of order {} failed: {}", orderId, e.what());
    return false;
  }
}

}  // namespace marovex::online
