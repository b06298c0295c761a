// A live run against a test bot that is also the exchange (orders booked by client order id): answers lost
// after booking, duplicates refused, status queries failing, fills during a cancel, partial fills and
// orders the exchange ends by itself. Each case checks what the exchange holds against what the run books
// and tells.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/candle_conversion.h"
#include "online/online_service.h"
#include "testing/support/log_capture.h"
#include "testing/test_bot/exchange_book.h"
#include "testing/test_bot/live_bot_answers.h"
#include "testing/test_bot/test_bot.h"

namespace marovex::online {
namespace {

namespace pb = ::marovex::grpc::service::generated;
using domain::BotStatus;
using engine::TradePtr;
using marovex::testing::ExchangeBook;
using marovex::testing::LogCapture;
using marovex::testing::Reply;
using marovex::testing::StreamScript;
using marovex::testing::TestBot;
using namespace std::chrono_literals;

// Both bars of the run sit on 5-minute marks counted from this instant: the last one is at kT0 +
// 10 * kMinute = 1'700'007'000'000 ms. The run's clock returns kT0 itself, so wall time plays no
// part in a case.
constexpr int64_t kT0 = 1'700'006'400'000;  // 2023-11-15 00:00 UTC
constexpr int64_t kMinute = 60'000;

// One run against one test bot. The test thread sets signal, amount and signalFails, the bot's
// answers read them at each request, and the run's consumers write trades, notes and handled back;
// the mutex guards all of these. A case scripts the exchange, calls start(), then drives the run
// one candle at a time with tick() or check().
class LiveOrderSafetyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The answer is built at each request from the fields as they are then, so a setSignal()
    // between two candles takes effect at the next one without registering the answer again.
    peer.answer<pb::GetSignalRequest>([this](const pb::GetSignalRequest&) -> Reply<pb::GetSignalResponse> {
      std::lock_guard lock(mutex);
      if (signalFails) return ::grpc::Status(::grpc::StatusCode::UNAVAILABLE, "bot busy");
      pb::GetSignalResponse answer;
      *answer.mutable_signal() = signal;
      return answer;
    });
    peer.answer<pb::GetTradeMetadataRequest>(
        [this](const pb::GetTradeMetadataRequest&) -> Reply<pb::GetTradeMetadataResponse> {
          std::lock_guard lock(mutex);
          pb::GetTradeMetadataResponse answer = testing::entryDetails();
          // Overrides the amount of the stock entry details, so a test that wants another size
          // sets the field before its entry.
          answer.mutable_trademetadata()->set_amount(amount);
          return answer;
        });
    // The stream carries no candles of its own and stays open: the candles the run handles are
    // those tick() pushes, which lets a test change the exchange between two of them.
    peer.streamCandles(StreamScript{{}, ::grpc::Status::OK, /*holdOpen=*/true});
  }

  // closeMode goes into the bot's config; the cases that send a close signal start with it set. A
  // case that needs the entry itself to go wrong must script the exchange before its first tick,
  // while one about a later order does so after enterLong().
  void start(bool closeMode = false) {
    mainSeries = engine::CandleConversion::fromCandles(std::vector<pb::Candle>{
        testing::liveCandle(5, kT0 + 5 * kMinute, 91), testing::liveCandle(5, kT0 + 10 * kMinute, 92)});
    // The order check's 30 s are measured on the manual ticker, so they pass when check() advances
    // it. The last function is handed a duration and returns at once, so a wait made through it,
    // as between resends, costs the test no real time.
    LiveRunSettings settings{LiveCallTimeouts{10s, 10s}, ticker, [] { return kT0; }, [](std::chrono::milliseconds) {}};
    service = std::make_unique<OnlineService>(
        engine::BotRunService::ParamMap{}, mainSeries, domain::BarSeriesMap{}, domain::BarSeriesMap{}, coin,
        domain::BotConfig(0, closeMode, 0, 1000.0, 0.0002, 0.0004),
        std::make_shared<OnlineBot>(std::make_unique<OnlineGrpcClient>(peer.target(), "run-1", 10s)),
        std::make_shared<ExchangeGrpcConnector>(peer.target(), LiveCallTimeouts{10s, 10s}), settings);
    // The consumers are set before run() so that no candle can be handled without being counted;
    // tick() would otherwise wait for a count that does not come.
    service->setTradeConsumer([this](const std::vector<TradePtr>& list) {
      {
        std::lock_guard lock(mutex);
        ++handled;
        // The list replaces the former one instead of being appended: the run hands over its whole
        // list of trades, the entry at index 0 and its exits after it.
        trades = list;
      }
      // Notified after the inner block has released the mutex, so the woken tick() can take it
      // straight away.
      changed.notify_all();
    });
    service->setNoticeConsumer([this](const std::string& notice) {
      std::lock_guard lock(mutex);
      notes += notice + "\n";
    });
    service->run("run-1");
    // A candle pushed before the run has opened its stream would reach nobody, so start() returns
    // once the bot has seen the stream request.
    ASSERT_TRUE(peer.waitForRequests<pb::StreamCandleRequest>(1, 10s));
  }

  // Sends a candle of the last bar and waits until its handling reached the trade consumer.
  void tick(double close = 92) {
    // The count is read before the push and compared after it, so a candle handled before the wait
    // begins is still noticed: the predicate is then already true. Reading it after the push could
    // miss that candle and time out.
    std::unique_lock lock(mutex);
    const int before = handled;
    // The lock must be free during the push, because the signal answer and the trade consumer both
    // take this mutex while the candle is handled.
    lock.unlock();
    pb::StreamCandleResponse response;
    *response.mutable_candle() = testing::liveCandle(5, kT0 + 10 * kMinute, close);
    peer.pushToOpenStreams({response});
    lock.lock();
    // The 20 s are longer than the 10 s bound of a single call, so one call running into its
    // deadline does not by itself fail the wait.
    ASSERT_TRUE(changed.wait_for(lock, 20s, [&] { return handled > before; })) << "candle not handled";
  }
  // Between the cases of a table: a new run on an empty book.
  void nextCase() {
    // The run goes first, so that nothing is still asking or booking while the book, the requests
    // and the texts are emptied. handled is left as it is: tick() compares it with its own earlier
    // reading. amount, signalFails and the ticker keep their values too.
    service.reset();
    exchange.clear();
    peer.clearRequests();
    // Called before the lock below is taken: setSignal() locks the same mutex, and a std::mutex
    // must not be locked twice by one thread.
    setSignal(false);
    std::lock_guard lock(mutex);
    notes.clear();
    trades.clear();
  }
  // The next order check: 30 s later.
  void check(double close = 92) {
    // The time is moved before the candle, so that this candle finds the check due. One check()
    // therefore covers both the look at the protective orders and the signal, while a plain tick()
    // leaves the time where it was.
    ticker->advance(30s);
    tick(close);
  }
  // Sets both flags at once, so setSignal(true) also takes back a close signal and
  // setSignal(false) clears the two. The signal stays up for later candles until it is changed.
  void setSignal(bool buy, bool closeBuy = false) {
    std::lock_guard lock(mutex);
    signal.set_isbuy(buy);
    signal.set_isclosebuy(closeBuy);
  }
  // A long at 92 with its stop loss and take profit booked; the signal is cleared afterwards.
  void enterLong() {
    // Needs a started run without a position. The entry is at 92 with the stop loss at 85 and the
    // take profit at 110, the prices the later checks count on. The size checks make sure that the
    // id helpers below name the orders of this entry.
    setSignal(true);
    tick();
    setSignal(false);
    ASSERT_EQ(service->getBotStatus(), BotStatus::IN_POSITION);
    ASSERT_EQ(exchange.booked(pb::SL_MARKET).size(), 1u);
    ASSERT_EQ(exchange.booked(pb::TP_MARKET).size(), 1u);
  }
  // The book lists orders in the order they were booked, so the entry is the first market order
  // and a close, also a market order, the second. at() throws on an empty book, which fails the
  // test instead of reading past the end.
  std::string entryId() const { return exchange.booked(pb::MARKET).at(0); }
  std::string stopLossId() const { return exchange.booked(pb::SL_MARKET).at(0); }
  std::string takeProfitId() const { return exchange.booked(pb::TP_MARKET).at(0); }
  // Counts what the run sent, resends and refused orders included, whereas exchange.booked() has
  // what the exchange took. A lost answer shows as the difference: six sent, one booked.
  std::vector<std::string> sentIds(pb::OrderType type) const {
    std::vector<std::string> ids;
    for (const auto& r : peer.requests<pb::CreateOrderRequest>()) {
      if (r.type() == type) ids.push_back(r.orderid());
    }
    return ids;
  }
  std::vector<pb::CreateOrderRequest> ordersOf(pb::OrderType type) const {
    std::vector<pb::CreateOrderRequest> out;
    for (const auto& r : peer.requests<pb::CreateOrderRequest>()) {
      if (r.type() == type) out.push_back(r);
    }
    return out;
  }
  // Copies the list under the lock, so a test can go through it while the run may be handing over
  // a newer one.
  std::vector<TradePtr> recorded() {
    std::lock_guard lock(mutex);
    return trades;
  }
  std::string note() {
    std::lock_guard lock(mutex);
    return notes;
  }
  static bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

  TestBot peer;
  // Built on peer and therefore declared after it: members are made in this order and destroyed in
  // the reverse one.
  ExchangeBook exchange{peer};
  std::shared_ptr<common::ManualTicker> ticker = std::make_shared<common::ManualTicker>();
  // The 3 is the number of decimals of a quantity: 0.5 is sent as "0.500", which is why tests
  // compare request quantities as text and booked amounts as numbers.
  engine::CoinInfoPtr coin = std::make_shared<const domain::CoinInfo>("BTCUSDT", 2, 3, 2);
  domain::BarSeriesPtr mainSeries;
  LogCapture log{spdlog::level::info, "marovex.core.online.OnlineService"};
  std::mutex mutex;
  std::condition_variable changed;
  pb::Signal signal;
  bool signalFails = false;
  double amount = 0.5;
  int handled = 0;
  std::vector<TradePtr> trades;
  std::string notes;
  std::unique_ptr<OnlineService> service;  // last: its stream stops before the rest goes
};

// Both ways end with 0.5 sold twice against a long of 0.5, so the exchange holds a short of 0.5.
// In the first the stop loss and the take profit sell; in the second the closing market order and
// the stop loss. The run must stop, since no order of its own guards that short.
TEST_F(LiveOrderSafetyTest, AProtectiveOrderFillingWhileItsCancelIsUnderWayStopsTrading) {
  struct Case {
    std::string what;
    bool closeSignal;
    pb::OrderType fillsOnCancel;
  };
  const std::vector<Case> cases = {
      {"stop loss filled, the take profit fills during its cancel", false, pb::TP_MARKET},
      {"close signal, the stop loss fills during its cancel", true, pb::SL_MARKET},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Scripted before the run starts but without effect until the run asks for a cancel, which it
    // does once it takes the position for closed.
    exchange.fillOnCancel(c.fillsOnCancel);
    start(c.closeSignal);
    enterLong();
    if (c.closeSignal) {
      setSignal(false, true);
    } else {
      exchange.set(stopLossId(), pb::FILLED);
    }
    check();

    const std::string filled = c.fillsOnCancel == pb::TP_MARKET ? takeProfitId() : stopLossId();
    EXPECT_EQ(exchange.order(filled)->status, pb::FILLED);
    EXPECT_EQ(service->getBotStatus(), BotStatus::EXIT);
    EXPECT_TRUE(has(note(), "Order " + filled +
                                " filled after its position was closed: the exchange may now hold a "
                                "reversed position"))
        << note();
    EXPECT_TRUE(log.contains("Order " + filled + " filled after its position was closed"));
    // No new entry beside the position the run does not track.
    setSignal(true);
    check();
    // The close signal case has the entry and its close in the book, the other one the entry
    // alone; a further order would be the new long.
    EXPECT_EQ(exchange.booked(pb::MARKET).size(), c.closeSignal ? 2u : 1u);
    nextCase();
  }
}

// A duplicate refusal says nothing about a missing order: here it comes because the first send was
// booked. Taking it for a plain refusal would tell the user that no position is open while the
// exchange holds 0.5.
TEST_F(LiveOrderSafetyTest, ARefusalAfterAnUnknownOutcomeLeavesTheOrderNamedAsPossiblyPlaced) {
  // The entry is booked but its answer is lost; its resends are refused as duplicates; the status queries fail.
  exchange.loseAnswersAfterBooking(pb::MARKET, ::grpc::StatusCode::DEADLINE_EXCEEDED);
  exchange.failStatusQueries(true);
  start();
  setSignal(true);
  tick();

  const auto sent = sentIds(pb::MARKET);
  // The first send and five resends. They carry one client order id, which is what lets the
  // exchange refuse the later ones and keeps the book at a single long.
  ASSERT_EQ(sent.size(), 6u);
  EXPECT_EQ(exchange.booked(pb::MARKET), std::vector<std::string>{sent[0]});  // the exchange holds the long
  EXPECT_TRUE(sentIds(pb::SL_MARKET).empty());
  EXPECT_EQ(service->getBotStatus(), BotStatus::EXIT);
  EXPECT_TRUE(has(note(), "Order " + sent[0] + " (buy 0.500 BTCUSDT) may still be at the exchange")) << note();
  EXPECT_FALSE(has(note(), "no position is open")) << note();
  EXPECT_TRUE(has(note(), "a position may be open")) << note();
}

TEST_F(LiveOrderSafetyTest, AnExitOfUnknownOutcomeIsToldAsMaybeClosed) {
  start(true);
  enterLong();
  // Scripted after enterLong(), so the entry is answered normally and the lost answers hit the
  // close. The status failure is limited to market orders: the protective orders can still be
  // read.
  exchange.loseAnswersAfterBooking(pb::MARKET, ::grpc::StatusCode::UNAVAILABLE);
  exchange.failStatusQueriesOf(pb::MARKET);
  setSignal(false, true);
  check();

  const auto closes = sentIds(pb::MARKET);
  ASSERT_EQ(closes.size(), 7u);                       // the entry, then the close and its five resends
  EXPECT_EQ(exchange.booked(pb::MARKET).size(), 2u);  // the exchange did close
  EXPECT_EQ(service->getBotStatus(), BotStatus::EXIT);
  EXPECT_TRUE(has(note(), "may or may not be closed")) << note();
  // Advice to close by hand would be harmful here: the exchange did close, and another sell of 0.5
  // would open a short.
  EXPECT_FALSE(has(note(), "Close it at the exchange")) << note();
  EXPECT_FALSE(has(note(), "position open at the exchange")) << note();
  // rfind from position 0 can match at the very start alone, so this asks that the text begins
  // with the phrase.
  EXPECT_EQ(service->leftOpen()->rfind("a position that may or may not be closed", 0), 0u);
}

// NEW means accepted, not filled. If the run cancelled the stop loss on that answer and the close
// then did not fill, the long would be left without a guard. The two rounds reach the same state
// from a close signal and from the close that follows a refused take profit.
TEST_F(LiveOrderSafetyTest, AClosingOrderAcceptedButNotConfirmedFilledKeepsItsProtection) {
  // The closing order is answered NEW and its status cannot be read: it may not have filled.
  LogCapture traderLog{spdlog::level::info, "marovex.core.trader.ExchangeTrader"};
  for (const bool unprotected : {false, true}) {
    SCOPED_TRACE(unprotected ? "the close of an entry whose take profit was refused" : "a close signal");
    if (unprotected) exchange.refuse(pb::TP_MARKET);
    // A queued fill is used up by the next market order, the entry, which fills normally; the one
    // set below then applies to the close. Its three texts are the status, the average price and
    // the filled quantity.
    exchange.queueMarketFill({});
    exchange.setMarketFill({"NEW", "", "0"});
    exchange.failStatusQueriesOf(pb::MARKET);
    start(!unprotected);
    if (unprotected) {
      setSignal(true);
      tick();
    } else {
      enterLong();
      setSignal(false, true);
      check();
    }

    ASSERT_EQ(exchange.booked(pb::MARKET).size(), 2u);
    EXPECT_EQ(exchange.order(exchange.booked(pb::MARKET).at(1))->status, pb::NEW);
    EXPECT_EQ(exchange.order(stopLossId())->status, pb::NEW);  // still guarding a position that may be open
    // Just the entry: an exit is booked on a confirmed fill, and there is none.
    EXPECT_EQ(recorded().size(), 1u);
    EXPECT_EQ(service->getBotStatus(), BotStatus::EXIT);
    EXPECT_TRUE(has(note(), "may or may not be closed")) << note();
    EXPECT_FALSE(has(note(), "Close it at the exchange")) << note();
    EXPECT_FALSE(traderLog.contains("is OPEN without full protection"));
    nextCase();
  }
}

TEST_F(LiveOrderSafetyTest, AnUnprotectedEntryWhoseCloseIsUnconfirmedIsToldAsMaybeClosed) {
  // The entry goes through, its take profit is refused, and the close reaches the book but its answer does not.
  exchange.refuse(pb::TP_MARKET);
  // One answer is lost, after one has gone through: the entry is confirmed, and the close that
  // follows it in the same candle is booked without the run hearing of it.
  exchange.loseAnswersAfterBooking(pb::MARKET, ::grpc::StatusCode::UNAVAILABLE, 1, /*after=*/1);
  exchange.failStatusQueries(true);
  start();
  setSignal(true);
  tick();

  ASSERT_EQ(exchange.booked(pb::MARKET).size(), 2u);  // the entry and its close
  EXPECT_EQ(service->getBotStatus(), BotStatus::EXIT);
  EXPECT_TRUE(has(note(), "may or may not be closed at the exchange")) << note();
  EXPECT_FALSE(has(note(), "Close it at the exchange")) << note();
}

// A take profit whose outcome is unknown counts as missing, so the entry is closed at once, and
// also as possibly there, so it is cancelled. Left working at the exchange, it could later sell
// 0.5 from a flat account.
TEST_F(LiveOrderSafetyTest, AProtectiveOrderOfUnknownOutcomeIsCancelledAfterTheClose) {
  struct Case {
    std::string what;
    bool booked;  // the take profit reached the book although its answer was lost
  };
  for (const Case& c : std::vector<Case>{{"booked, answer lost", true}, {"never reached the book", false}}) {
    SCOPED_TRACE(c.what);
    if (c.booked) {
      // Six lost answers cover the first send and its five resends, so none of them settles
      // whether the order exists.
      exchange.loseAnswersAfterBooking(pb::TP_MARKET, ::grpc::StatusCode::DEADLINE_EXCEEDED, 6);
    } else {
      exchange.failCalls(pb::TP_MARKET);
    }
    exchange.failStatusQueries(true, {});
    start();
    setSignal(true);
    tick();
    setSignal(false);
    const std::string takeProfit = sentIds(pb::TP_MARKET).at(0);

    // Closed at once; the stop loss and the take profit, which may exist, are both cancelled.
    EXPECT_EQ(recorded().size(), 2u);
    auto cancels = exchange.cancelsAsked();
    EXPECT_NE(std::find(cancels.begin(), cancels.end(), takeProfit), cancels.end());
    if (c.booked) {
      EXPECT_EQ(exchange.order(takeProfit)->status, pb::CANCELED);
    } else {
      // Not known at the exchange; while its status cannot be read, the cancel is tried at every check.
      const size_t before = exchange.cancelsAsked().size();
      check();
      // One further cancel per check, no burst. Once the exchange answers that the order does not
      // exist, the count must stand still, as the last check shows.
      EXPECT_EQ(exchange.cancelsAsked().size(), before + 1);
      exchange.failStatusQueries(false);
      check();  // "Order does not exist": settled
      const size_t settled = exchange.cancelsAsked().size();
      check();
      EXPECT_EQ(exchange.cancelsAsked().size(), settled);
    }
    nextCase();
  }
}

// The close sold the whole 0.5 and the stop loss 0.2 before that, 0.7 against a long of 0.5, so
// the exchange is short 0.2. The order's final status is CANCELED, so the status alone would hide
// it; the filled quantity has to be looked at.
TEST_F(LiveOrderSafetyTest, AStopLossFilledInPartBeforeItsCancelAfterACloseIsTakenForAReversal) {
  // The take profit is refused, the entry is closed at once, and the stop loss filled 0.2 before its cancel.
  exchange.refuse(pb::TP_MARKET);
  exchange.fillPartOnCancel(pb::SL_MARKET, "0.200");
  start();
  setSignal(true);
  tick();
  setSignal(false);

  ASSERT_EQ(exchange.booked(pb::MARKET).size(), 2u);
  EXPECT_EQ(exchange.order(stopLossId())->status, pb::CANCELED);
  EXPECT_EQ(service->getBotStatus(), BotStatus::EXIT);
  EXPECT_TRUE(has(note(), "The stop-loss order " + stopLossId() + " of trade " + entryId() +
                              " filled 0.2 of 0.5 before it was cancelled"))
      << note();
  EXPECT_TRUE(has(note(), "the exchange may now hold a reversed position of that part")) << note();
  EXPECT_FALSE(has(note(), "no position is open")) << note();
  EXPECT_TRUE(has(*service->leftOpen(), stopLossId())) << *service->leftOpen();
  check();
  EXPECT_EQ(exchange.booked(pb::MARKET).size(), 2u);  // nothing new opens beside it
}

// A market stop can fill away from its trigger. The exit is booked at the average fill price when
// the exchange gives one, and otherwise at the order's own price, 85 for the stop loss.
TEST_F(LiveOrderSafetyTest, AProtectiveExitIsBookedAtThePriceTheExchangeFilledIt) {
  struct Case {
    std::string what;
    bool stopLoss;
    std::string avgPrice;  // empty: the order text names none
    double bookedAt;
  };
  const std::vector<Case> cases = {
      {"stop loss, no fill price", true, "", 85},
      {"stop loss filled lower", true, "84.5", 84.5},
      {"take profit filled higher", false, "110.4", 110.4},
  };
  std::optional<double> pnlAtItsPrice;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start();
    enterLong();
    exchange.set(c.stopLoss ? stopLossId() : takeProfitId(), pb::FILLED, "", c.avgPrice);
    check();

    const auto trades = recorded();
    ASSERT_EQ(trades.size(), 2u);
    const TradePtr& exit = trades[1];
    EXPECT_EQ(exit->getPrice(), c.bookedAt);
    // The entry keeps its orders' own prices.
    EXPECT_EQ(trades[0]->getStoplossPrice(), 85);
    EXPECT_EQ(trades[0]->getTakeProfitPrice(), 110);
    // The first case leaves its profit and loss for the second to compare with, so the order of
    // the table matters.
    if (c.stopLoss && c.avgPrice.empty()) pnlAtItsPrice = exit->getPnl();
    if (c.stopLoss && !c.avgPrice.empty()) {
      ASSERT_TRUE(pnlAtItsPrice);
      // The same 0.5 sold at 84.5 instead of 85 loses 0.25 more: (85 - 92) * 0.5 = -3.5 becomes
      // -3.75.
      EXPECT_NEAR(exit->getPnl(), *pnlAtItsPrice - 0.5 * 0.5, 1e-9);
    }
    EXPECT_EQ(service->getBotStatus(), BotStatus::WAIT_ORDER);
    nextCase();
  }
}

// Booking the 0.0125 asked for would leave the books 0.0005 short of what the exchange holds, and
// the exit, its result and its fee would all be off.
TEST_F(LiveOrderSafetyTest, TheBooksHoldTheQuantitySent) {
  amount = 0.0125;  // sent as 0.013 at the coin's 3 decimals
  start();
  enterLong();
  const auto entry = recorded().at(0);
  EXPECT_EQ(ordersOf(pb::MARKET).at(0).quantity(), "0.013");
  EXPECT_EQ(entry->getAmount(), 0.013);
  exchange.set(stopLossId(), pb::FILLED);
  check();
  const auto trades = recorded();
  ASSERT_EQ(trades.size(), 2u);
  EXPECT_EQ(trades[1]->getAmount(), 0.013);
  EXPECT_DOUBLE_EQ(trades[1]->getPnl(), (85 - 92) * 0.013);
  // Both sides are charged at 0.0004: 0.013 * (0.0368 + 0.034) = 0.0009204. The fee is kept apart
  // from the profit and loss, which is -0.091 before it.
  EXPECT_DOUBLE_EQ(trades[1]->getFee(), 0.013 * (92 * 0.0004 + 85 * 0.0004));
}

// The stop loss sold the whole 250.5 after the take profit had sold 125.25, so the exchange is
// left short 125.25. A filled stop loss alone would look like a normal exit and let the next buy
// signal in.
TEST_F(LiveOrderSafetyTest, APartFilledByAProtectiveOrderIsNeverTakenForACleanExit) {
  amount = 250.5;
  start();
  enterLong();
  exchange.set(takeProfitId(), pb::PARTIALLY_FILLED, "125.25");
  exchange.set(stopLossId(), pb::FILLED);
  check();

  EXPECT_EQ(service->getBotStatus(), BotStatus::EXIT);
  EXPECT_EQ(exchange.order(takeProfitId())->status, pb::CANCELED);  // the rest
  EXPECT_TRUE(has(note(), "take-profit order " + takeProfitId() + " had filled in part (125.25 of 250.5)")) << note();
  EXPECT_TRUE(has(note(), "reversed position")) << note();
  setSignal(true);
  check();
  EXPECT_EQ(exchange.booked(pb::MARKET).size(), 1u);  // no new long
}

// Selling the full 0.5 after the stop loss sold 0.2 would turn the long into a short of 0.2. The
// run reads the protective orders before it follows the signal and sells 0.5 - 0.2 = 0.3.
TEST_F(LiveOrderSafetyTest, ACloseSignalAfterAPartlyFilledStopLossClosesOnlyWhatIsLeft) {
  start(true);
  enterLong();
  exchange.set(stopLossId(), pb::PARTIALLY_FILLED, "0.2");
  setSignal(false, true);
  check();

  const auto closes = ordersOf(pb::MARKET);
  ASSERT_EQ(closes.size(), 2u);
  EXPECT_EQ(closes[1].quantity(), "0.300");
  EXPECT_EQ(closes[1].side(), pb::SELL);
  EXPECT_EQ(exchange.order(stopLossId())->status, pb::CANCELED);
  EXPECT_EQ(exchange.order(takeProfitId())->status, pb::CANCELED);
  const auto trades = recorded();
  // Two exits instead of one, because the parts were sold by different orders: 0.2 at the stop
  // loss price of 85 and 0.3 by the closing order. Together they make up the entry's 0.5, so the
  // run may trade again.
  ASSERT_EQ(trades.size(), 3u);  // the entry, the part the stop loss closed, the rest
  EXPECT_EQ(trades[0]->getAmount(), 0.5);
  EXPECT_EQ(trades[1]->getAmount(), 0.2);
  EXPECT_EQ(trades[1]->getPrice(), 85);
  EXPECT_EQ(trades[2]->getAmount(), 0.3);
  EXPECT_EQ(service->getBotStatus(), BotStatus::WAIT_ORDER);
}

// An accepted entry is no position by itself; the filled quantity decides. With 0 filled,
// protective orders would have nothing to protect and could open a short. With 0.2 filled at 92.5,
// position, stop loss and take profit all take 0.2.
TEST_F(LiveOrderSafetyTest, AnEntryTheExchangeEndedOpensNoPositionOrOnlyWhatFilled) {
  struct Case {
    std::string what;
    ExchangeBook::MarketFill fill;
    std::optional<std::string> protectedQuantity;  // none: no position, no protective orders
  };
  const std::vector<Case> cases = {
      {"expired", {"EXPIRED", "0", "0"}, std::nullopt},
      {"canceled", {"CANCELED", "0", "0"}, std::nullopt},
      {"partially filled", {"PARTIALLY_FILLED", "92.5", "0.2"}, "0.200"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    exchange.setMarketFill(c.fill);
    start();
    setSignal(true);
    tick();
    setSignal(false);
    if (!c.protectedQuantity) {
      EXPECT_TRUE(sentIds(pb::SL_MARKET).empty());
      EXPECT_TRUE(sentIds(pb::TP_MARKET).empty());
      EXPECT_TRUE(recorded().empty());
      EXPECT_NE(service->getBotStatus(), BotStatus::IN_POSITION);
    } else {
      ASSERT_EQ(ordersOf(pb::SL_MARKET).size(), 1u);
      EXPECT_EQ(ordersOf(pb::SL_MARKET)[0].quantity(), *c.protectedQuantity);
      EXPECT_EQ(ordersOf(pb::TP_MARKET)[0].quantity(), *c.protectedQuantity);
      ASSERT_EQ(recorded().size(), 1u);
      EXPECT_EQ(recorded()[0]->getAmount(), 0.2);
      EXPECT_EQ(recorded()[0]->getPrice(), 92.5);
      // The rest of the entry is cancelled: the position stays what its protection covers.
      EXPECT_EQ(exchange.cancelsAsked(), std::vector<std::string>{entryId()});
      EXPECT_EQ(exchange.order(entryId())->status, pb::CANCELED);
      EXPECT_EQ(service->getBotStatus(), BotStatus::IN_POSITION);
    }
    nextCase();
  }
}

// The signal is put off, not dropped: it is still set at the second check, and the close goes out
// as soon as the stop loss can be read as working.
TEST_F(LiveOrderSafetyTest, ACloseSignalWaitsWhileAProtectiveOrderMayHaveFilledUnseen) {
  start(true);
  enterLong();
  exchange.failStatusQueries(true, {stopLossId()});
  setSignal(false, true);
  check();
  // The stop loss may have closed the position already: a close now could open a reversed one.
  EXPECT_EQ(exchange.booked(pb::MARKET).size(), 1u);
  EXPECT_EQ(service->getBotStatus(), BotStatus::IN_POSITION);
  EXPECT_TRUE(log.contains("Close signal for trade " + entryId() + " not followed"));
  exchange.failStatusQueries(false);
  check();
  EXPECT_EQ(exchange.booked(pb::MARKET).size(), 2u);
  EXPECT_EQ(service->getBotStatus(), BotStatus::WAIT_ORDER);
}

// The position has lost its stop loss, which calls for a close, but an unread take profit may
// already have sold it. The run starts without closeMode and no signal is set, so the close comes
// from the order check itself.
TEST_F(LiveOrderSafetyTest, AnEndedStopLossWaitsForTheTakeProfitsStatusBeforeClosing) {
  start();
  enterLong();
  exchange.set(stopLossId(), pb::EXPIRED);
  exchange.failStatusQueries(true, {takeProfitId()});
  check();
  EXPECT_EQ(exchange.booked(pb::MARKET).size(), 1u);  // the take profit may have closed it
  exchange.failStatusQueries(false);
  check();
  EXPECT_EQ(exchange.booked(pb::MARKET).size(), 2u);
  EXPECT_EQ(exchange.order(takeProfitId())->status, pb::CANCELED);
}

TEST_F(LiveOrderSafetyTest, TheOrderCheckRunsWhenTheSignalCallFails) {
  start();
  enterLong();
  {
    // The block ends before check(), since the signal answer needs this mutex to reply.
    std::lock_guard lock(mutex);
    signalFails = true;
  }
  exchange.set(stopLossId(), pb::FILLED);
  check();
  EXPECT_EQ(exchange.order(takeProfitId())->status, pb::CANCELED);
  // The exit is booked and the take profit cancelled although the bot gave no signal: a failing
  // signal call must not leave the second protective order working on a flat account.
  EXPECT_EQ(recorded().size(), 2u);
  EXPECT_EQ(service->getBotStatus(), BotStatus::WAIT_ORDER);
  EXPECT_TRUE(log.contains("Error when process candle StatusError: UNAVAILABLE: bot busy"));
  EXPECT_EQ(exchange.booked(pb::MARKET).size(), 1u);  // no trade step without a signal
}

TEST_F(LiveOrderSafetyTest, EachProtectiveOrderIsAskedOnItsOwnAndAFailedCheckWaitsItsTurn) {
  start();
  enterLong();
  exchange.failStatusQueries(true, {stopLossId()});
  exchange.set(takeProfitId(), pb::FILLED);
  // Emptied here so that the count below covers the status queries of this one check.
  peer.clearRequests();
  check();

  EXPECT_EQ(peer.requests<pb::GetOrderStatusRequest>().size(), 2u);  // the stop loss failing, then the take profit
  // Cancelled without its status being known: the filled take profit has already ended the
  // position, so the stop loss has nothing left to guard.
  EXPECT_EQ(exchange.order(stopLossId())->status, pb::CANCELED);
  ASSERT_EQ(recorded().size(), 2u);
  EXPECT_EQ(recorded()[1]->getPrice(), 110);
  EXPECT_TRUE(log.contains("Status of order " + stopLossId() + " of trade " + entryId() + " unknown"));

  // A new long whose statuses all fail: asked once per 30 s, not at every candle.
  setSignal(true);
  tick();
  setSignal(false);
  exchange.failStatusQueries(true);
  peer.clearRequests();
  check();
  const size_t asked = peer.requests<pb::GetOrderStatusRequest>().size();
  EXPECT_EQ(asked, 2u);
  // tick() does not move the time, so no new check falls due, although the last one failed for
  // both orders. Without that rule an unreachable exchange would be asked again at each candle.
  for (int i = 0; i < 5; ++i) tick();
  EXPECT_EQ(peer.requests<pb::GetOrderStatusRequest>().size(), asked);
}

// Expired, cancelled and unknown at the exchange all mean the same for the long: nothing limits
// its loss any more. The run sells it without waiting for a signal and then cancels the take
// profit.
TEST_F(LiveOrderSafetyTest, AStopLossTheExchangeEndedClosesThePositionAtOnce) {
  // No status: the exchange no longer knows the stop loss and answers it as not found.
  for (const std::optional<pb::OrderStatus> status :
       std::vector<std::optional<pb::OrderStatus>>{pb::EXPIRED, pb::CANCELED, std::nullopt}) {
    const std::string told = status ? pb::OrderStatus_Name(*status) : "not found";
    SCOPED_TRACE(told);
    start();
    enterLong();
    // Kept before the book is changed, because the text checked below must name the order even
    // when the exchange has forgotten it.
    const std::string stopLoss = stopLossId();
    if (status) {
      exchange.set(stopLoss, *status);
    } else {
      exchange.forget(stopLoss);
    }
    check(93);

    const auto closes = ordersOf(pb::MARKET);
    ASSERT_EQ(closes.size(), 2u);
    EXPECT_EQ(closes[1].side(), pb::SELL);
    EXPECT_EQ(closes[1].quantity(), "0.500");
    EXPECT_EQ(exchange.order(takeProfitId())->status, pb::CANCELED);
    ASSERT_EQ(recorded().size(), 2u);
    EXPECT_EQ(*recorded()[1]->getStatus(), "exit");
    EXPECT_TRUE(has(note(), "Stop-loss order " + stopLoss + " of trade " + entryId() + " is " + told +
                                " at the exchange: the position was closed at once"))
        << note();
    nextCase();
  }
  // A working stop loss answered without isSuccess is no vanished one.
  exchange.leaveOutSuccess();
  start();
  enterLong();
  check();
  // The entry alone: a missing success flag beside a working status must not be read as "not
  // found", which would sell a position that is still protected.
  EXPECT_EQ(ordersOf(pb::MARKET).size(), 1u);
  EXPECT_EQ(service->getBotStatus(), BotStatus::IN_POSITION);
}

// Here the part was sold by the take profit, so it is booked at 110, and the 0.3 left without a
// stop loss is sold by a market order.
TEST_F(LiveOrderSafetyTest, AStopLossEndedBesideATakeProfitFilledInPartClosesOnlyWhatIsLeft) {
  start();
  enterLong();
  exchange.set(takeProfitId(), pb::PARTIALLY_FILLED, "0.2");
  exchange.set(stopLossId(), pb::EXPIRED);
  check(93);

  const auto closes = ordersOf(pb::MARKET);
  ASSERT_EQ(closes.size(), 2u);
  EXPECT_EQ(closes[1].quantity(), "0.300");
  EXPECT_EQ(exchange.order(takeProfitId())->status, pb::CANCELED);
  const auto trades = recorded();
  ASSERT_EQ(trades.size(), 3u);
  EXPECT_EQ(trades[1]->getAmount(), 0.2);
  EXPECT_EQ(trades[1]->getPrice(), 110);
  EXPECT_EQ(trades[2]->getAmount(), 0.3);
}

// Both protective orders sold 0.5, which leaves a short of 0.5. leftOpen() has to tell of it even
// though the run's own trade was closed by an exit, since an empty answer means that nothing is
// left at the exchange.
TEST_F(LiveOrderSafetyTest, AReversedPositionIsNamedAsLeftAtTheExchangeWhenTheRunStops) {
  start();
  enterLong();
  exchange.set(stopLossId(), pb::FILLED);
  exchange.set(takeProfitId(), pb::FILLED);
  check();
  ASSERT_EQ(service->getBotStatus(), BotStatus::EXIT);

  service->waitUntilStopped();
  const auto open = service->leftOpen();
  ASSERT_TRUE(open.has_value()) << "told as leaving nothing at the exchange";
  EXPECT_TRUE(has(*open, "a position this run does not track may be open")) << *open;
  EXPECT_TRUE(has(*open, takeProfitId())) << *open;
}

// No trade was booked here, so leftOpen() cannot rest on the trades alone: the order's id must be
// named, because the exchange does hold the long.
TEST_F(LiveOrderSafetyTest, AnOrderOfUnknownOutcomeIsNamedAsLeftAtTheExchangeWhenTheRunStops) {
  exchange.loseAnswersAfterBooking(pb::MARKET, ::grpc::StatusCode::DEADLINE_EXCEEDED);
  exchange.failStatusQueries(true);
  start();
  setSignal(true);
  tick();
  const std::string entry = sentIds(pb::MARKET).at(0);
  ASSERT_EQ(exchange.booked(pb::MARKET), std::vector<std::string>{entry});

  service->waitUntilStopped();
  const auto open = service->leftOpen();
  ASSERT_TRUE(open.has_value()) << "told as leaving nothing at the exchange";
  EXPECT_TRUE(has(*open, "orders that may be at the exchange unconfirmed: " + entry)) << *open;
}

// The stop loss sold 0.5 and the take profit 0.2 before it ended, so 0.2 is sold too much. The
// part must be found whether the run itself cancels the order without having read it or finds it
// cancelled already.
TEST_F(LiveOrderSafetyTest, APartAProtectiveOrderFilledBeforeItEndedIsTakenForAReversal) {
  struct Case {
    std::string what;
    pb::OrderStatus takeProfit;  // as the exchange holds it when the stop loss fills
    bool takeProfitStatusFails;  // the check cannot read it, so it is cancelled blind
  };
  const std::vector<Case> cases = {
      {"working in part, its status unreadable, cancelled", pb::PARTIALLY_FILLED, true},
      {"cancelled by the exchange after a part filled", pb::CANCELED, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start();
    enterLong();
    exchange.set(takeProfitId(), c.takeProfit, "0.2");
    exchange.set(stopLossId(), pb::FILLED);
    if (c.takeProfitStatusFails) exchange.failStatusQueries(true, {takeProfitId()});
    check();

    EXPECT_EQ(exchange.order(takeProfitId())->status, pb::CANCELED);
    EXPECT_EQ(service->getBotStatus(), BotStatus::EXIT);
    EXPECT_TRUE(has(note(), "Order " + takeProfitId() + " had filled 0.2")) << note();
    EXPECT_TRUE(has(note(), "reversed position of 0.2")) << note();
    setSignal(true);
    check();
    EXPECT_EQ(exchange.booked(pb::MARKET).size(), 1u);  // no new long beside the reversed part
    nextCase();
  }
}

// An ended order can still have sold something: EXPIRED comes with 0.2 filled. That part is booked
// as an exit at 85 and the other 0.3 is sold at once.
TEST_F(LiveOrderSafetyTest, AStopLossTheExchangeEndedAfterAPartFilledClosesOnlyWhatIsLeft) {
  start();
  enterLong();
  exchange.set(stopLossId(), pb::EXPIRED, "0.2");
  check(93);

  const auto closes = ordersOf(pb::MARKET);
  ASSERT_EQ(closes.size(), 2u);
  EXPECT_EQ(closes[1].quantity(), "0.300");  // not the whole, which would reverse the part
  EXPECT_EQ(exchange.order(takeProfitId())->status, pb::CANCELED);
  const auto trades = recorded();
  ASSERT_EQ(trades.size(), 3u);
  EXPECT_EQ(trades[1]->getAmount(), 0.2);
  EXPECT_EQ(trades[1]->getPrice(), 85);
  EXPECT_EQ(trades[2]->getAmount(), 0.3);
  EXPECT_EQ(service->getBotStatus(), BotStatus::WAIT_ORDER);
}

// Until the take profit is known to be cancelled, the run cannot tell a flat account from a short
// one, so a buy signal has to wait. Trading stops for good when the status can be read again and
// shows the fill.
TEST_F(LiveOrderSafetyTest, NoNewEntryWhileAnOrderOfTheClosedPositionIsNotCancelled) {
  start();
  enterLong();
  // The stop loss fills; the take profit fills too while its cancel is under way, and its status cannot be read.
  exchange.fillOnCancel(pb::TP_MARKET);
  exchange.failStatusQueries(true, {takeProfitId()});
  exchange.set(stopLossId(), pb::FILLED);
  check();
  // Makes sure of the setup: the exchange has the order as filled while the run can learn of it
  // neither from the cancel nor from a status query.
  ASSERT_EQ(exchange.order(takeProfitId())->status, pb::FILLED);

  setSignal(true);
  check();
  EXPECT_EQ(exchange.booked(pb::MARKET).size(), 1u);  // no long beside a position the run may not know of
  EXPECT_TRUE(log.contains("Entry signal not followed: orders of the closed position are not cancelled yet (" +
                           takeProfitId() + ")"));

  exchange.failStatusQueries(false);
  check();
  EXPECT_EQ(service->getBotStatus(), BotStatus::EXIT);
  EXPECT_TRUE(has(note(), "Order " + takeProfitId() + " filled after its position was closed")) << note();
  EXPECT_EQ(exchange.booked(pb::MARKET).size(), 1u);
}

// A close that did not sell everything leaves a long behind, all 0.5 or the remaining 0.3. Trading
// stops, but the stop loss and the take profit stay, which is the reverse of what follows a
// completed close.
TEST_F(LiveOrderSafetyTest, AClosingOrderTheExchangeEndsUnfilledOrInPartLeavesTheRestProtected) {
  struct Case {
    std::string what;
    ExchangeBook::MarketFill fill;
    size_t exitsBooked;
    std::string told;
  };
  const std::vector<Case> cases = {
      {"expired unfilled", {"EXPIRED", "0", "0"}, 0, "Trading stopped with a position open at the exchange: buy 0.5"},
      {"filled in part, the rest still working", {"PARTIALLY_FILLED", "92", "0.2"}, 1,
       "filled only 0.2 of 0.5: the rest, 0.3, stays open at the exchange"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start(true);
    enterLong();
    // Set after the entry has filled, so that it shapes the closing order.
    exchange.setMarketFill(c.fill);
    setSignal(false, true);
    check();

    ASSERT_EQ(exchange.booked(pb::MARKET).size(), 2u);
    const std::string close = exchange.booked(pb::MARKET).at(1);
    const auto trades = recorded();
    // The entry plus one exit if a part was sold; an unfilled close must add no trade.
    ASSERT_EQ(trades.size(), 1 + c.exitsBooked);
    if (c.exitsBooked > 0) {
      EXPECT_EQ(trades[1]->getAmount(), 0.2);
      EXPECT_EQ(exchange.order(close)->status, pb::CANCELED);  // its rest
    }
    // What is left open keeps its protection; nothing new opens beside it.
    EXPECT_EQ(exchange.order(stopLossId())->status, pb::NEW);
    EXPECT_EQ(exchange.order(takeProfitId())->status, pb::NEW);
    EXPECT_EQ(service->getBotStatus(), BotStatus::EXIT);
    EXPECT_TRUE(has(note(), c.told)) << note();
    nextCase();
  }
}

// The order is first answered with 0.2 filled, and the other 0.3 fills before the cancel gets to
// it. Counting 0.2 would leave 0.3 of a new long unprotected, or book 0.3 of a closed one as still
// open, so the quantity after the cancel decides.
TEST_F(LiveOrderSafetyTest, AMarketOrderWhoseRestFillsWhileItsCancelIsUnderWayCountsWhole) {
  for (const bool exit : {false, true}) {
    SCOPED_TRACE(exit ? "the close" : "the entry");
    start(true);
    if (exit) enterLong();
    exchange.setMarketFill({"PARTIALLY_FILLED", "92", "0.2"});
    exchange.fillOnCancel(pb::MARKET);
    setSignal(!exit, exit);
    // A close is looked at together with the order check, so the time is moved on for it; the
    // entry needs just a candle.
    if (exit) {
      check();
    } else {
      tick();
    }
    setSignal(false);

    const auto trades = recorded();
    EXPECT_FALSE(has(note(), "cancel of its rest failed")) << note();
    if (!exit) {
      // The position is what filled in the end, and so is its protection.
      ASSERT_EQ(ordersOf(pb::SL_MARKET).size(), 1u);
      // Sized after the cancel was settled: "0.200" here would mean that the protective orders
      // went by the first answer.
      EXPECT_EQ(ordersOf(pb::SL_MARKET)[0].quantity(), "0.500");
      EXPECT_EQ(ordersOf(pb::TP_MARKET)[0].quantity(), "0.500");
      ASSERT_EQ(trades.size(), 1u);
      EXPECT_EQ(trades[0]->getAmount(), 0.5);
      EXPECT_EQ(service->getBotStatus(), BotStatus::IN_POSITION);
    } else {
      ASSERT_EQ(trades.size(), 2u);
      EXPECT_EQ(trades[1]->getAmount(), 0.5);
      EXPECT_EQ(exchange.order(stopLossId())->status, pb::CANCELED);
      EXPECT_EQ(exchange.order(takeProfitId())->status, pb::CANCELED);
      EXPECT_EQ(service->getBotStatus(), BotStatus::WAIT_ORDER);
    }
    nextCase();
  }
}

// The refused take profit makes the run close the entry at once, and that close fails too. The
// stop loss, which had been accepted, is then the one guard left and must not be cancelled as it
// would be after a full close.
TEST_F(LiveOrderSafetyTest, AnUnprotectedEntryWhoseCloseEndsUnfilledOrInPartKeepsItsStopLoss) {
  struct Case {
    std::string what;
    ExchangeBook::MarketFill close;
    size_t trades;
    std::string told;
  };
  const std::vector<Case> cases = {
      {"expired unfilled", {"EXPIRED", "0", "0"}, 1,
       "Trading stopped with a position open at the exchange: buy 0.5 BTCUSDT"},
      {"expired after a part", {"EXPIRED", "92", "0.2"}, 2,
       "Trading stopped with a part of a position open at the exchange"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    exchange.refuse(pb::TP_MARKET);
    exchange.queueMarketFill({});  // the entry fills
    // Second in the queue: the entry takes the fill above, its close this one, all within a single
    // candle.
    exchange.queueMarketFill(c.close);
    start();
    setSignal(true);
    tick();

    ASSERT_EQ(exchange.booked(pb::MARKET).size(), 2u);  // the entry and its close
    EXPECT_EQ(exchange.order(stopLossId())->status, pb::NEW);  // still guarding what is open
    const auto trades = recorded();
    ASSERT_EQ(trades.size(), c.trades);
    if (c.trades == 2) {
      EXPECT_EQ(trades[1]->getAmount(), 0.2);
      EXPECT_TRUE(has(note(), "having filled only 0.2: 0.3 of buy 0.5 BTCUSDT")) << note();
    }
    EXPECT_EQ(service->getBotStatus(), BotStatus::EXIT);
    EXPECT_TRUE(has(note(), c.told)) << note();
    EXPECT_FALSE(has(note(), "no position is open")) << note();
    EXPECT_TRUE(service->leftOpen().has_value());
    nextCase();
  }
}

// The status query settles the lost answer: the order exists, has ended and filled 0.2. Sending it
// again would be pointless, and calling EXPIRED a failed entry would leave 0.2 at the exchange
// with neither protection nor a trade in the books.
TEST_F(LiveOrderSafetyTest, AnEntryFoundEndedAfterAPartFilledIsThePositionOfThatPart) {
  // The entry's answer is lost; the exchange ended it after a part filled, and refuses its resends as duplicates.
  exchange.loseAnswersAfterBooking(pb::MARKET, ::grpc::StatusCode::DEADLINE_EXCEEDED);
  exchange.setMarketFill({"EXPIRED", "92", "0.2"});
  start();
  setSignal(true);
  tick();

  EXPECT_EQ(sentIds(pb::MARKET).size(), 1u);  // found at the exchange: not sent again
  ASSERT_EQ(ordersOf(pb::SL_MARKET).size(), 1u);
  EXPECT_EQ(ordersOf(pb::SL_MARKET)[0].quantity(), "0.200");
  EXPECT_EQ(ordersOf(pb::TP_MARKET)[0].quantity(), "0.200");
  ASSERT_EQ(recorded().size(), 1u);
  EXPECT_EQ(recorded()[0]->getAmount(), 0.2);
  EXPECT_EQ(service->getBotStatus(), BotStatus::IN_POSITION);
  EXPECT_FALSE(has(note(), "no position is open")) << note();
}

// EXIT ends new trading, not the care for what is still open: the order checks go on as candles
// come in, and a protective fill is booked as the exit.
TEST_F(LiveOrderSafetyTest, APositionLeftOpenWhenTradingStoppedKeepsItsProtectiveOrdersWatched) {
  start(true);
  enterLong();
  // Refused after the entry is in place, since the entry is a market order as well.
  exchange.refuse(pb::MARKET);  // the close is refused: trading stops with the long open
  setSignal(false, true);
  check();
  ASSERT_EQ(service->getBotStatus(), BotStatus::EXIT);
  ASSERT_EQ(recorded().size(), 1u);

  exchange.set(stopLossId(), pb::FILLED);
  setSignal(false);
  check();
  // The take profit would open a short on the flat account.
  EXPECT_EQ(exchange.order(takeProfitId())->status, pb::CANCELED);
  ASSERT_EQ(recorded().size(), 2u);
  EXPECT_EQ(*recorded()[1]->getStatus(), "exit");
  EXPECT_EQ(service->getBotStatus(), BotStatus::EXIT);
  EXPECT_TRUE(has(note(), "Stop-loss order " + stopLossId() + " of the position left open filled")) << note();
  service->waitUntilStopped();
  // Empty because the stop loss closed the long and the take profit is gone; the position named
  // when trading stopped must no longer be reported.
  EXPECT_EQ(service->leftOpen(), std::nullopt);
}

}  // namespace
}  // namespace marovex::online
