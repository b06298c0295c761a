// The order trader against a real gRPC test bot on loopback: every order the bot received is checked.

#include "online/exchange_trader.h"

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/support/log_capture.h"
#include "testing/support/scripted_bot.h"
#include "testing/test_bot/test_bot.h"

namespace marovex::online {
namespace {

namespace pb = ::marovex::grpc::service::generated;
using engine::Trade;
using engine::TradePtr;
using marovex::testing::LogCapture;
using marovex::testing::Reply;
using marovex::testing::TestBot;
using namespace std::chrono_literals;

using OrderReply = Reply<pb::CreateOrderResponse>;
using StatusReply = Reply<pb::GetOrderStatusResponse>;

// The entries start on this bar; the exits in these tests are built on a bar 60'000 later, so an
// exit never shares its entry's bar.
constexpr int64_t kBarBegin = 1'700'000'000'000;

// The order "abc" comes back as id "ex-abc" with payload "placed abc". The prefix keeps the
// exchange's id apart from the client id that was sent, so a test can tell which of the two a
// trade, a log line or a cancel uses. The payload is plain text and not an order object, so no
// filled quantity can be read from it.
pb::CreateOrderResponse accepted(const pb::CreateOrderRequest& request, const std::string& executedPrice = "") {
  pb::CreateOrderResponse answer;
  answer.set_orderid("ex-" + request.orderid());
  answer.set_issuccess(true);
  answer.set_payload("placed " + request.orderid());
  answer.set_executedprice(executedPrice);
  return answer;
}

// `isSuccess` is left at its protobuf default, false, which is what makes this a refusal. The
// payload is the reason, which the retry and refusal log lines repeat.
pb::CreateOrderResponse refused(const pb::CreateOrderRequest& request) {
  pb::CreateOrderResponse answer;
  answer.set_orderid(request.orderid());
  answer.set_payload("insufficient margin");
  return answer;
}

// Status and success flag are set apart because the trader judges them together: NEW without
// success means the order is not known, while FILLED without success still counts as placed. The
// answer carries no order id, so an entry found this way keeps the id it was sent with.
pb::GetOrderStatusResponse statusOf(pb::OrderStatus status, bool isSuccess) {
  pb::GetOrderStatusResponse answer;
  answer.set_status(status);
  answer.set_issuccess(isSuccess);
  answer.set_payload("status payload");
  return answer;
}

// One order as the bot saw it.
struct Order {
  std::string orderId;
  pb::OrderSide side;
  pb::OrderType type;
  // Price and quantity stay the text that was sent, so a comparison also checks the digits:
  // "100.0" and "100" are different orders here.
  std::string price;
  std::string quantity;

  // The comparison includes the order id, so a single equality proves that a retry repeated its
  // order in full, id included.
  friend bool operator==(const Order&, const Order&) = default;
  // GoogleTest prints an order through this operator when a comparison fails; without it the
  // message would show raw bytes.
  friend std::ostream& operator<<(std::ostream& out, const Order& o) {
    return out << "{" << o.orderId << " " << pb::OrderSide_Name(o.side) << " " << pb::OrderType_Name(o.type) << " "
               << o.price << " " << o.quantity << "}";
  }
};

// Gives each test a bot, a connector to it and a trader with empty books. Tests that need clean
// books for each case, another fee or a stop token build their own trader on the same connector.
class ExchangeTraderTest : public ::testing::Test {
 protected:
  // Market orders fill at 0.5712; the protective orders are accepted.
  void SetUp() override {
    // Answers are registered by request type, and a test that registers another one for the same
    // type replaces this default. The protective orders get an empty executed price because they
    // are only placed, not filled.
    bot.answer<pb::CreateOrderRequest>([](const pb::CreateOrderRequest& r) -> OrderReply {
      return accepted(r, r.type() == pb::MARKET ? "0.5712" : "");
    });
  }

  // The values are chosen to need rounding: at one quantity decimal 100.04 is sent as "100.0", and
  // at four price decimals 0.512345 becomes "0.5123". The stop loss lies on the losing side of
  // 0.56789 and the take profit on the winning side, so both swap places for a sell. Without an id
  // the trader has to make one up.
  TradePtr entryTrade(const std::string& type, std::string id = "") const {
    return Trade::TradeBuilder::createTrade()
        .withStatus(std::string(Trade::ENTRY))
        .withType(type)
        .withSymbol("ADAUSDT")
        .withId(std::move(id))
        .withPrice(0.56789)
        .withAmount(100.04)
        .withStoplossPrice(type == "buy" ? 0.512345 : 0.612345)
        .withTakeProfitPrice(type == "buy" ? 0.61 : 0.51)
        .withTradeBar(testing::scripted::scriptedBar(kBarBegin))
        .build();
  }

  // The orders come in the sequence the bot received them, retries included, so tests can address
  // them by position. `clearRequests` starts the count anew between the cases of a table.
  std::vector<Order> orders() const {
    std::vector<Order> out;
    for (const auto& r : bot.requests<pb::CreateOrderRequest>()) {
      out.push_back({r.orderid(), r.side(), r.type(), r.price(), r.quantity()});
    }
    return out;
  }
  std::vector<std::string> statusIds() const {
    std::vector<std::string> out;
    for (const auto& r : bot.requests<pb::GetOrderStatusRequest>()) {
      // The symbol is checked here so that each test that reads the ids covers it as well. It has
      // to be EXPECT: the ASSERT macros return without a value and do not compile in a function
      // that returns one.
      EXPECT_EQ(r.symbol(), "ADAUSDT");
      out.push_back(r.orderid());
    }
    return out;
  }
  // This is a reference into the trader's own books, so it shows what is recorded at the time of
  // the call.
  const std::vector<TradePtr>& recorded() { return trader.getTrades(coin); }

  // The order of these members matters: the connector's initialiser asks the bot for its target,
  // and the trader is built from the connector and writes to `waits`. Moving one above what it
  // uses would read an object that is not constructed yet.
  TestBot bot;
  std::shared_ptr<ExchangeGrpcConnector> connector =
      std::make_shared<ExchangeGrpcConnector>(bot.target(), LiveCallTimeouts{10s, 10s});
  // The trader's sleeper appends each wait here and returns at once, so retries cost no real time
  // and their lengths can be compared exactly.
  std::vector<std::chrono::milliseconds> waits;
  ExchangeTrader trader{1000.0, connector, 0.001, [this](std::chrono::milliseconds w) { waits.push_back(w); }};
  // The 4 is the number of price decimals and the 1 after it the number of quantity decimals;
  // together they give order texts such as "0.5679" and "100.0".
  engine::CoinInfoPtr coin = std::make_shared<const domain::CoinInfo>("ADAUSDT", 4, 1, 4);
  // Captures from info level up, because the success lines are checked as well as warnings and
  // errors.
  LogCapture log{spdlog::level::info, "marovex.core.trader.ExchangeTrader"};
};

TEST_F(ExchangeTraderTest, EntryPlacesMarketOrderThenBothProtectiveOrders) {
  struct Case {
    std::string type;
    int32_t pricePrecision;
    pb::OrderSide side;
    pb::OrderSide protectiveSide;
    std::string price, stopLoss, takeProfit;
  };
  const std::vector<Case> cases = {
      {"buy", 4, pb::BUY, pb::SELL, "0.5679", "0.5123", "0.6100"},
      {"sell", 4, pb::SELL, pb::BUY, "0.5679", "0.6123", "0.5100"},
      // Unknown precision: two decimals.
      {"buy", -1, pb::BUY, pb::SELL, "0.57", "0.51", "0.61"},
  };
  // Each case gets a trader of its own, so that exactly one recorded trade can be expected, and a
  // coin with the case's price precision.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type + " " + std::to_string(c.pricePrecision));
    bot.clearRequests();
    ExchangeTrader account(1000.0, connector, 0.0, [](std::chrono::milliseconds) {});
    const auto adaCoin = std::make_shared<const domain::CoinInfo>("ADAUSDT", c.pricePrecision, 1, 4);
    const TradePtr entry = entryTrade(c.type);

    ASSERT_TRUE(account.addTrade(entry, adaCoin));

    const auto sent = orders();
    ASSERT_EQ(sent.size(), 3u);
    // The market order carries the engine's price too, rounded like the others: 0.56789 becomes
    // "0.5679" at four decimals and "0.57" at two. The id is random, so the expected order borrows
    // it from the one received and only its length is checked below.
    EXPECT_EQ(sent[0], (Order{sent[0].orderId, c.side, pb::MARKET, c.price, "100.0"}));
    EXPECT_EQ(sent[1], (Order{sent[1].orderId, c.protectiveSide, pb::SL_MARKET, c.stopLoss, "100.0"}));
    EXPECT_EQ(sent[2], (Order{sent[2].orderId, c.protectiveSide, pb::TP_MARKET, c.takeProfit, "100.0"}));
    for (const auto& order : sent) EXPECT_EQ(order.orderId.size(), 32u);
    // The two protective orders need different ids: with a shared one the second would look like a
    // retry of the first.
    EXPECT_NE(sent[1].orderId, sent[2].orderId);
    EXPECT_EQ(bot.callLog(), std::vector<std::string>(3, "CreateOrder"));  // no retry, no status query

    // After the answer the trade carries the exchange's id, no longer the client id it was sent
    // under. The same holds for the ids of both protective orders.
    EXPECT_EQ(entry->getId(), "ex-" + sent[0].orderId);
    EXPECT_EQ(entry->getPayload(), "placed " + sent[0].orderId);
    // The executed price replaces the engine's 0.56789, so the books follow the real fill.
    EXPECT_EQ(entry->getPrice(), 0.5712);
    EXPECT_EQ(entry->getStoplossId(), "ex-" + sent[1].orderId);
    EXPECT_EQ(entry->getStoplossPayload(), "placed " + sent[1].orderId);
    EXPECT_EQ(entry->getTakeProfitId(), "ex-" + sent[2].orderId);
    EXPECT_EQ(entry->getTakeProfitPayload(), "placed " + sent[2].orderId);
    ASSERT_EQ(account.getTrades(adaCoin).size(), 1u);
    EXPECT_EQ(account.getTrades(adaCoin)[0], entry);
    // The log line names the stop-loss and take-profit prices as the trade holds them, unrounded:
    // 0.512345 here, although the order was sent with "0.5123".
    EXPECT_TRUE(log.contains("Trade ex-" + sent[0].orderId + " created successfully : place market order " + c.type +
                             " 100.0 ADAUSDT at 0.5712 , place SL order ex-" + sent[1].orderId + " at " +
                             (c.type == "buy" ? "0.512345" : "0.612345") + " , place TP order ex-" +
                             sent[2].orderId + " at " + (c.type == "buy" ? "0.61" : "0.51")));
  }
}

// An id the trade already has is used as the client order id as it stands; a random one is made
// only when there is none.
TEST_F(ExchangeTraderTest, EntryWithAnIdOfItsOwnSendsThatId) {
  ASSERT_TRUE(trader.addTrade(entryTrade("buy", "bot-order-7"), coin));
  EXPECT_EQ(orders().at(0).orderId, "bot-order-7");
}

// Three ways to be recorded without a call: a filled entry, the stop-loss exit made from it, and a
// trade that waits for its fill. Sending orders for the first two would trade a second time what
// the exchange has already executed.
TEST_F(ExchangeTraderTest, FilledTradesAndOtherStatusesAreRecordedWithoutOrders) {
  const TradePtr entry = entryTrade("buy");
  entry->setFilled(true);
  const TradePtr exit = entry->createStopLossTrade(testing::scripted::scriptedBar(kBarBegin + 60'000),
                                                   entry->getMisc(), 0.0);
  const TradePtr waiting = entryTrade("buy");
  waiting->setStatus(std::string(Trade::WAIT_FILL));
  EXPECT_TRUE(trader.addTrade(entry, coin));
  EXPECT_TRUE(trader.addTrade(exit, coin));
  EXPECT_TRUE(trader.addTrade(waiting, coin));
  // The call log covers more than orders: status queries and cancels are ruled out as well.
  EXPECT_TRUE(bot.callLog().empty());
  EXPECT_EQ(recorded(), (std::vector<TradePtr>{entry, exit, waiting}));
}

TEST_F(ExchangeTraderTest, ExitPlacesOneMarketOrderAndFollowsTheExecutedPrice) {
  struct Case {
    std::string entryType;
    pb::OrderSide side;
    double pnl;  // at the executed 0.5712 instead of the bar's 0.58, for the 100.0 units sent of 100.04
  };
  const std::vector<Case> cases = {
      {"buy", pb::SELL, (0.5712 - 0.56789) * 100.0},
      {"sell", pb::BUY, (0.56789 - 0.5712) * 100.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entryType);
    bot.clearRequests();
    const TradePtr entry = entryTrade(c.entryType);
    // 0.02 is the fee and 0.58 the price the engine assumed. Both are corrected once the order's
    // answer reports 0.5712.
    const TradePtr exit = entry->createExitTrade(testing::scripted::scriptedBar(kBarBegin + 60'000),
                                                 entry->getMisc(), 0.02, 0.58);
    // Precondition for the id checks below: with an id of its own the exit would send that instead
    // of a generated one.
    ASSERT_FALSE(exit->getId().has_value());

    ASSERT_TRUE(trader.addTrade(exit, coin));

    const auto sent = orders();
    ASSERT_EQ(sent.size(), 1u);
    // The order closes with the side opposite to the entry, and its price text is the engine's
    // 0.58 padded to four decimals.
    EXPECT_EQ(sent[0], (Order{sent[0].orderId, c.side, pb::MARKET, "0.5800", "100.0"}));
    EXPECT_EQ(sent[0].orderId.size(), 32u);
    EXPECT_EQ(exit->getId(), "ex-" + sent[0].orderId);
    EXPECT_EQ(exit->getPayload(), "placed " + sent[0].orderId);
    EXPECT_EQ(exit->getPrice(), 0.5712);
    // For the bought entry this is (0.5712 - 0.56789) * 100.0 = 0.331, and for the sold one
    // -0.331. Keeping the bar's 0.58 or the unrounded 100.04 would give a different figure.
    EXPECT_NEAR(exit->getPnl(), c.pnl, 1e-12);
    EXPECT_EQ(exit->getAmount(), 100.0);
    // The exit's fee too is at the size sent and the executed price.
    EXPECT_NEAR(exit->getFee(), 0.02 * 100.0 / 100.04 + (0.5712 - 0.58) * 100.0 * 0.001, 1e-12);
    // The fixture's trader is shared by both cases, so its books grow and only the last trade
    // belongs to this one.
    EXPECT_EQ(recorded().back(), exit);
    // The exit's line names the client id that was sent, whereas the trade itself now carries the
    // "ex-" id.
    EXPECT_TRUE(log.contains("Trade " + sent[0].orderId + " created successfully : place market order " +
                             (c.side == pb::BUY ? "buy" : "sell") + " 100.0 ADAUSDT at 0.5712"));
  }
}

TEST_F(ExchangeTraderTest, RetriesReuseTheIdAfterAStatusQuery) {
  struct Case {
    const char* name;
    OrderReply firstTwo;  // what the bot answers the entry's first two calls
  };
  const std::vector<Case> cases = {
      {"refused", refused(pb::CreateOrderRequest())},
      {"failed call", ::grpc::Status(::grpc::StatusCode::UNAVAILABLE, "exchange gateway down")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bot.clearRequests();
    waits.clear();
    int entryCalls = 0;
    bot.answer<pb::CreateOrderRequest>([&](const pb::CreateOrderRequest& r) -> OrderReply {
      // The type test comes first, so the counter moves only for market orders: the entry's calls
      // one and two get the bad answer, its third is accepted, and the protective orders pass at
      // the first try.
      if (r.type() == pb::MARKET && ++entryCalls <= 2) return c.firstTwo;
      return accepted(r, "0.5712");
    });
    // The exchange does not know the id: the bot says so with an error.
    bot.answer<pb::GetOrderStatusRequest>(::grpc::Status(::grpc::StatusCode::NOT_FOUND, "unknown order"));

    ASSERT_TRUE(trader.addTrade(entryTrade("buy"), coin));

    // One status query stands before each retry and none before the first call. The last two calls
    // are the protective orders, which come only after the entry is accepted.
    EXPECT_EQ(bot.callLog(), (std::vector<std::string>{"CreateOrder", "GetOrderStatus", "CreateOrder",
                                                       "GetOrderStatus", "CreateOrder", "CreateOrder",
                                                       "CreateOrder"}));
    const auto sent = orders();
    // A retry must equal the first order in all its fields. With a new id, an entry that had
    // reached the exchange after all could be opened twice.
    EXPECT_EQ(sent[1], sent[0]);
    EXPECT_EQ(sent[2], sent[0]);
    EXPECT_EQ(statusIds(), (std::vector<std::string>{sent[0].orderId, sent[0].orderId}));
    // The wait before retry n is (n - 1) * 500 ms, so the first retry follows at once and the
    // second after 500 ms.
    EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{0ms, 500ms}));
  }
  EXPECT_TRUE(log.contains("Failed to create order insufficient margin ,wait 0 millis then retrying... 1"));
  EXPECT_TRUE(log.contains("Failed to create order insufficient margin ,wait 500 millis then retrying... 2"));
  EXPECT_TRUE(log.contains(
      "Failed to create order UNAVAILABLE: exchange gateway down ,wait 500 millis then retrying... 2"));
}

TEST_F(ExchangeTraderTest, EntryRefusedSixTimesPlacesNothingElse) {
  bot.answer<pb::CreateOrderRequest>([](const pb::CreateOrderRequest& r) -> OrderReply { return refused(r); });
  const TradePtr entry = entryTrade("buy");

  EXPECT_FALSE(trader.addTrade(entry, coin));

  const auto sent = orders();
  // Six sends are the first call plus five retries.
  ASSERT_EQ(sent.size(), 6u);
  for (const auto& order : sent) EXPECT_EQ(order, sent[0]);
  EXPECT_EQ(sent[0].type, pb::MARKET);
  // There are five queries, one before each retry. None follows the sixth refusal: each call had a
  // clear answer, so nothing is left to settle.
  EXPECT_EQ(statusIds(), std::vector<std::string>(5, sent[0].orderId));
  EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{0ms, 500ms, 1000ms, 1500ms, 2000ms}));
  for (int attempt = 1; attempt <= 5; ++attempt) {
    EXPECT_EQ(log.count("Failed to create order insufficient margin ,wait " + std::to_string((attempt - 1) * 500) +
                        " millis then retrying... " + std::to_string(attempt)),
              1u);
  }
  EXPECT_EQ(log.count("Failed to create order insufficient margin after 5 retries"), 1u);
  EXPECT_TRUE(log.contains("Entry order " + sent[0].orderId +
                           " (buy 100.0 ADAUSDT) was refused: insufficient margin. No stop loss or take profit placed"));
  EXPECT_FALSE(log.contains("created successfully"));
  // A refused entry leaves no trace in the books, and no protective order may be sent for a
  // position that does not exist.
  EXPECT_TRUE(recorded().empty());
  EXPECT_FALSE(entry->getStoplossId().has_value());
}

TEST_F(ExchangeTraderTest, AStoppingRunOpensNoPositionButProtectsTheOneItOpened) {
  struct Case {
    const char* name;
    std::optional<pb::OrderType> stopAt;  // the order whose arrival stops the run; none: stopped before
    bool refuseEntry;
    std::vector<pb::OrderType> sent;
    bool recorded;
  };
  const std::vector<Case> cases = {
      {"stopped before the entry", std::nullopt, false, {}, false},
      {"stopped while the entry is refused: not tried again", pb::MARKET, true, {pb::MARKET}, false},
      {"stopped while the stop loss is placed: the take profit follows", pb::SL_MARKET, false,
       {pb::MARKET, pb::SL_MARKET, pb::TP_MARKET}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bot.clearRequests();
    std::stop_source stop;
    // Without an order type to stop at, the stop is requested before the trader sees the entry, so
    // not even the first call may go out.
    if (!c.stopAt) stop.request_stop();
    bot.answer<pb::CreateOrderRequest>([&](const pb::CreateOrderRequest& r) -> OrderReply {
      // The stop is requested while the bot is still answering, so it is already in force when the
      // trader reads the answer. An empty `stopAt` equals no order type and never triggers here.
      if (c.stopAt == r.type()) stop.request_stop();
      if (c.refuseEntry && r.type() == pb::MARKET) return refused(r);
      return accepted(r, r.type() == pb::MARKET ? "0.5712" : "");
    });
    ExchangeTrader account(1000.0, connector, 0.0, [](std::chrono::milliseconds) {}, stop.get_token());
    const TradePtr entry = entryTrade("buy");

    // In the last case the answer is true although the run is stopping: the position was already
    // open, so its protection is completed and the trade is booked as usual.
    EXPECT_EQ(account.addTrade(entry, coin), c.recorded);

    std::vector<pb::OrderType> types;
    for (const auto& order : orders()) types.push_back(order.type);
    EXPECT_EQ(types, c.sent);
    // The status query belongs to a retry. The refused entry is given up before that point, so no
    // query is made for it either.
    EXPECT_TRUE(statusIds().empty());
    EXPECT_EQ(account.getTrades(coin).size(), c.recorded ? 1u : 0u);
    // The flag is set exactly when the entry was held back or given up because of the stop, not
    // whenever a stop was requested.
    EXPECT_EQ(account.heldBackAnEntry(), !c.recorded);
  }
  EXPECT_TRUE(log.contains("not placed: the run is stopping"));
  EXPECT_TRUE(log.contains("is not tried again: the run is stopping"));
  // Giving up because of the stop must not be reported as retries used up.
  EXPECT_FALSE(log.contains("after 5 retries"));
}

TEST_F(ExchangeTraderTest, OrderTheExchangeAlreadyHasIsNotSentAgain) {
  struct Case {
    const char* name;
    StatusReply status;
    // True when the status answer does not prove that the exchange has the order, so the entry has
    // to be sent a second time.
    bool resent;
  };
  const std::vector<Case> cases = {
      {"new", statusOf(pb::NEW, true), false},
      {"partially filled", statusOf(pb::PARTIALLY_FILLED, true), false},
      {"filled without success", statusOf(pb::FILLED, false), false},
      {"new without success: the bot does not know it", statusOf(pb::NEW, false), true},
      {"rejected", statusOf(pb::REJECTED, true), true},
      {"status call fails", ::grpc::Status(::grpc::StatusCode::UNAVAILABLE, "down"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bot.clearRequests();
    int entryCalls = 0;
    // The bot receives the entry but its answer comes too late: the call ends with its deadline passed and
    // the outcome is unknown. (Sent by the bot, so that no real deadline races the other calls under load.)
    bot.answer<pb::CreateOrderRequest>([&](const pb::CreateOrderRequest& r) -> OrderReply {
      // Only the entry's first call times out; a second one, where the case allows it, is
      // accepted.
      if (r.type() == pb::MARKET && ++entryCalls == 1) {
        return ::grpc::Status(::grpc::StatusCode::DEADLINE_EXCEEDED, "Deadline Exceeded");
      }
      return accepted(r, "0.5712");
    });
    bot.answer<pb::GetOrderStatusRequest>(c.status);
    ExchangeTrader account(1000.0, connector, 0.0, [](std::chrono::milliseconds) {});
    const TradePtr entry = entryTrade("sell");

    ASSERT_TRUE(account.addTrade(entry, coin));

    const auto sent = orders();
    // Three orders when the status query found the entry, four when it was sent again.
    ASSERT_EQ(sent.size(), c.resent ? 4u : 3u);
    EXPECT_EQ(sent[0].type, pb::MARKET);
    EXPECT_EQ(sent[c.resent ? 1 : 0], sent[0]);
    // Counted from the end, because a resent entry moves the protective orders by one place.
    EXPECT_EQ(sent[sent.size() - 2].type, pb::SL_MARKET);
    EXPECT_EQ(sent.back().type, pb::TP_MARKET);
    // A single query settles the outcome in each case: it either finds the order or is followed by
    // a resend that the bot accepts.
    EXPECT_EQ(statusIds(), std::vector<std::string>{sent[0].orderId});
    if (!c.resent) {
      // Known only by its id; the price the engine gave stays, with a warning.
      EXPECT_EQ(entry->getId(), sent[0].orderId);
      EXPECT_EQ(entry->getPrice(), 0.56789);
      // The payload comes from the status answer, since the timed-out call brought none.
      EXPECT_EQ(entry->getPayload(), "status payload");
    }
    EXPECT_EQ(account.getTrades(coin), std::vector<TradePtr>{entry});
  }
}

TEST_F(ExchangeTraderTest, RefusedProtectiveOrderClosesThePosition) {
  struct Case {
    const char* name;
    pb::OrderType refusedType;
    std::vector<pb::OrderType> orderTypes;
    // True when the stop loss was already accepted and so has to be cancelled. If the stop loss
    // itself is refused, the take profit is never sent and nothing is left to cancel.
    bool cancelsStopLoss;
  };
  const std::vector<Case> cases = {
      {"stop loss refused", pb::SL_MARKET,
       {pb::MARKET, pb::SL_MARKET, pb::SL_MARKET, pb::SL_MARKET, pb::SL_MARKET, pb::SL_MARKET, pb::SL_MARKET,
        pb::MARKET},
       false},
      {"take profit refused", pb::TP_MARKET,
       {pb::MARKET, pb::SL_MARKET, pb::TP_MARKET, pb::TP_MARKET, pb::TP_MARKET, pb::TP_MARKET, pb::TP_MARKET,
        pb::TP_MARKET, pb::MARKET},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bot.clearRequests();
    ExchangeTrader account(1000.0, connector, 0.001, [](std::chrono::milliseconds) {});
    int marketCalls = 0;
    bot.answer<pb::CreateOrderRequest>([&](const pb::CreateOrderRequest& r) -> OrderReply {
      if (r.type() == c.refusedType) return refused(r);
      // The counter moves for each order that is not refused, the stop loss included. The first
      // one is the entry at 0.5712, and the closing order gets 0.5701 in both cases, whether it is
      // the second or the third.
      return accepted(r, ++marketCalls == 1 ? "0.5712" : "0.5701");
    });
    pb::CancelOrderResponse cancelled;
    cancelled.set_issuccess(true);
    bot.answer<pb::CancelOrderRequest>(cancelled);
    const TradePtr entry = entryTrade("buy");

    // The answer is false although two trades are recorded: it tells the caller that no position
    // is open, not that the books are unchanged.
    EXPECT_FALSE(account.addTrade(entry, coin));

    const auto sent = orders();
    std::vector<pb::OrderType> types;
    for (const auto& order : sent) types.push_back(order.type);
    EXPECT_EQ(types, c.orderTypes);
    const Order& close = sent.back();
    // The closing order is priced at the entry's executed 0.5712, not at the engine's 0.56789, and
    // takes the quantity that was sent.
    EXPECT_EQ(close, (Order{close.orderId, pb::SELL, pb::MARKET, "0.5712", "100.0"}));
    // The close needs an id of its own; under the entry's id it would be taken for the order that
    // already exists.
    EXPECT_NE(close.orderId, sent[0].orderId);
    // The close comes before the cancel, so a failing close would leave the stop loss in place.
    const auto calls = bot.callLog();
    EXPECT_EQ(calls.back(), c.cancelsStopLoss ? "CancelOrder" : "CreateOrder");
    const auto cancels = bot.requests<pb::CancelOrderRequest>();
    if (c.cancelsStopLoss) {
      ASSERT_EQ(cancels.size(), 1u);
      // The cancel names the id the exchange gave the stop loss, not the client id it was sent
      // with.
      EXPECT_EQ(cancels[0].orderid(), "ex-" + sent[1].orderId);
      EXPECT_EQ(cancels[0].symbol(), "ADAUSDT");
    } else {
      EXPECT_TRUE(cancels.empty());
    }

    const auto& trades = account.getTrades(coin);
    ASSERT_EQ(trades.size(), 2u);
    EXPECT_EQ(trades[0], entry);
    const Trade& exit = *trades[1];
    EXPECT_EQ(exit.getStatus(), "exit");
    EXPECT_EQ(exit.getType(), "sell");
    EXPECT_TRUE(exit.isFilled());
    EXPECT_EQ(exit.getId(), "ex-" + close.orderId);
    // The exit is tied to its entry by the entry's id after the answer, the one with the "ex-"
    // prefix.
    EXPECT_EQ(exit.getEntryId(), entry->getId());
    EXPECT_EQ(exit.getPrice(), 0.5701);
    // At the 100.0 units the exchange got, not the bot's 100.04.
    EXPECT_EQ(entry->getAmount(), 100.0);
    // Both ends use executed prices: (0.5701 - 0.5712) * 100.0 = -0.11. The fee covers entry and
    // close: 100.0 * 1.1413 * 0.001 = 0.11413.
    EXPECT_DOUBLE_EQ(exit.getPnl(), (0.5701 - 0.5712) * 100.0);
    EXPECT_DOUBLE_EQ(exit.getFee(), 100.0 * (0.5712 + 0.5701) * 0.001);
    EXPECT_TRUE(log.contains("Trade " + *entry->getId() + " closed at once: "));
    EXPECT_TRUE(log.contains("closed by market order ex-" + close.orderId + " at 0.5701"));
  }
  // Checked after the loop because only the take-profit case has an accepted stop loss whose
  // exchange id can be named.
  EXPECT_TRUE(log.contains("stop-loss order ex-"));
}

TEST_F(ExchangeTraderTest, FailedCloseLeavesTheEntryRecordedWithAnError) {
  bot.answer<pb::CreateOrderRequest>([](const pb::CreateOrderRequest& r) -> OrderReply {
    if (r.type() == pb::TP_MARKET) return refused(r);
    // The price tells the two market orders apart: the entry is sent at "0.5679", and the close at
    // the entry's executed price "0.5712".
    if (r.type() == pb::MARKET && r.price() == "0.5712") {
      return ::grpc::Status(::grpc::StatusCode::UNAVAILABLE, "exchange down");  // the close
    }
    return accepted(r, "0.5712");
  });
  const TradePtr entry = entryTrade("buy");

  EXPECT_FALSE(trader.addTrade(entry, coin));

  EXPECT_TRUE(bot.requests<pb::CancelOrderRequest>().empty());  // the stop loss still guards the position
  // Only the entry is in the books. Recording an exit without a confirmed close would hide a
  // position that may still exist.
  EXPECT_EQ(recorded(), std::vector<TradePtr>{entry});
  // The retries of the close share one id, so the last order received is enough to name it in the
  // log lines below.
  const auto close = orders().back();
  EXPECT_EQ(close.type, pb::MARKET);
  EXPECT_TRUE(log.contains("Order " + close.orderId +
                           " (sell 100.0 ADAUSDT) may still be at the exchange: a call for it failed or timed out"));
  // The close may have reached the exchange: the position is not told as surely open.
  EXPECT_TRUE(log.contains("Trade " + *entry->getId() + " may still be OPEN without full protection"));
  EXPECT_TRUE(log.contains("Position buy 100.0 ADAUSDT at 0.5712, stop-loss order " + *entry->getStoplossId() +
                           ", take-profit order null"));
  // Searching backwards from position 0 tests for a prefix: the last line logged must have error
  // level.
  EXPECT_EQ(log.linesWithLevel().back().rfind("error ", 0), 0u);
}

TEST_F(ExchangeTraderTest, UnusableExecutedPriceKeepsTheTradePrice) {
  struct Case {
    std::string executedPrice;
    double recordedPrice;
  };
  const std::vector<Case> cases = {
      {"", 0.56789}, {"n/a", 0.56789}, {"NaN", 0.56789}, {"0.00000", 0.56789}, {" 0.5701 ", 0.5701},
  };
  // An empty text, a text that is no number, NaN and zero all leave the engine's price in place,
  // while blanks around a good number are ignored.
  for (const auto& c : cases) {
    SCOPED_TRACE("\"" + c.executedPrice + "\"");
    bot.answer<pb::CreateOrderRequest>(
        [&](const pb::CreateOrderRequest& r) -> OrderReply { return accepted(r, c.executedPrice); });
    const TradePtr entry = entryTrade("buy");
    ASSERT_TRUE(trader.addTrade(entry, coin));
    EXPECT_EQ(entry->getPrice(), c.recordedPrice);
    EXPECT_EQ(recorded().back(), entry);
    // The warning is expected exactly when the engine's price was kept. It contains the entry's
    // random id, so a line from an earlier case cannot satisfy the check.
    EXPECT_EQ(log.contains("Order " + *entry->getId() + " reports executed price \"" + c.executedPrice +
                           "\", not a price: the trade keeps its price 0.56789"),
              c.recordedPrice == 0.56789);
  }
}

TEST_F(ExchangeTraderTest, DetailsThatCannotBeOrderedFailBeforeAnyOrder) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*spoil)(Trade&);
  };
  const std::vector<Case> cases = {
      {"no amount", [](Trade& t) { t.setAmount(0); }},
      {"amount below the quantity step", [](Trade& t) { t.setAmount(0.04); }},
      {"no stop loss", [](Trade& t) { t.setStoplossPrice(0); }},
      {"stop loss below the price step", [](Trade& t) { t.setStoplossPrice(0.00004); }},
      {"no take profit", [](Trade& t) { t.setTakeProfitPrice(-1); }},
      {"no bar", [](Trade& t) { t.setTradeBar(std::nullopt); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TradePtr entry = entryTrade("buy");
    c.spoil(*entry);
    // Rounding counts as well: an amount of 0.04 becomes 0.0 at one decimal and a stop loss of
    // 0.00004 becomes 0.0000 at four, so neither is a positive order value. Such a trade throws
    // instead of answering false, which is kept for orders that did not go as intended.
    EXPECT_THROW(trader.addTrade(entry, coin), std::invalid_argument);
  }
  // Even the cases where only a protective price is bad must not send the entry first, or a
  // position would be open with no way to protect it.
  EXPECT_TRUE(bot.callLog().empty());
  EXPECT_TRUE(recorded().empty());
}

TEST(ExchangeTrader, FormatPrecisionWritesExactlyThatManyDecimals) {
  struct Case {
    double value;
    int32_t precision;
    std::string text;
  };
  const std::vector<Case> cases = {
      {0.125, 2, "0.13"}, {1.005, 2, "1.01"}, {2.5, 0, "3"},      {0.004, 2, "0.00"},
      {2, 3, "2.000"},    {-1.25, 1, "-1.3"}, {0.012345, 2, "0.01"}, {65000, 1, "65000.0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExchangeTrader::formatPrecision(c.value, c.precision), c.text) << c.value << " " << c.precision;
  }
  EXPECT_THROW(ExchangeTrader::formatPrecision(1.0, -1), std::invalid_argument);
}

TEST(ExchangeTrader, FilledQuantityIsReadFromTheExchangesOrderText) {
  struct Case {
    std::string payload;
    // None and 0.0 mean different things: 0.0 is a stated fill of nothing, none says that the
    // payload gives no usable answer.
    std::optional<double> filled;
  };
  const std::vector<Case> cases = {
      {R"({"clientOrderId":"a","status":"PARTIALLY_FILLED","origQty":"250.5","executedQty":"125.25"})", 125.25},
      {R"({"executedQty": 0.2})", 0.2},
      {R"({"executedQty":"0"})", 0.0},
      {R"({"origQty":"1"})", std::nullopt},
      {R"({"executedQty":"x"})", std::nullopt},
      {R"({"executedQty":"-1"})", std::nullopt},
      {"placed", std::nullopt},
      {"", std::nullopt},
      {R"({"executedQty":3})", 3.0},
      {R"({"executedQty":"1e-3"})", 0.001},
      {R"({ "executedQty" : " 0.5 " })", 0.5},
      {R"({"executedQty":"0.1","executedQty":"0.4"})", 0.4},  // the last of a repeated key, as everywhere
      {R"({"executedQty":null})", std::nullopt},
      {R"({"executedQty":true})", std::nullopt},
      {R"({"executedQty":"0.2x"})", std::nullopt},
      // Only the order's own member counts: not one of a nested object or array, not a text value.
      {R"({"order":{"executedQty":"5"}})", std::nullopt},
      {R"({"fills":[{"executedQty":"5"}],"executedQty":"0.2"})", 0.2},
      {R"({"msg":"executedQty","executedQty":"0.3"})", 0.3},
      {R"({"msg":"executedQty: 7"})", std::nullopt},
      {R"(["executedQty", 1])", std::nullopt},
      {R"({"executedQty":"0.2"} trailing)", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    EXPECT_EQ(ExchangeTrader::filledQuantityIn(c.payload), c.filled);
  }
}

// The close times out and the status query fails too, so neither call can say whether the position
// was closed.
TEST_F(ExchangeTraderTest, ACloseOfUnknownOutcomeIsNotToldAsSurelyOpen) {
  bot.answer<pb::CreateOrderRequest>([](const pb::CreateOrderRequest& r) -> OrderReply {
    if (r.type() == pb::TP_MARKET) return refused(r);
    if (r.type() == pb::MARKET && r.price() == "0.5712") {
      return ::grpc::Status(::grpc::StatusCode::DEADLINE_EXCEEDED, "Deadline Exceeded");  // the close
    }
    return accepted(r, "0.5712");
  });
  bot.answer<pb::GetOrderStatusRequest>(::grpc::Status(::grpc::StatusCode::UNAVAILABLE, "down"));
  const TradePtr entry = entryTrade("buy");

  EXPECT_FALSE(trader.addTrade(entry, coin));
  // The caller needs this flag because a false answer alone does not tell a close that surely
  // failed from one that may have gone through.
  EXPECT_TRUE(trader.exitOutcomeUnknown());
  EXPECT_TRUE(log.contains("closing market order " + orders().back().orderId + " has an unknown outcome"));
}

}  // namespace
}  // namespace marovex::online
