// The live-run service on a real candle stream from a gRPC test bot on loopback, its order checks driven by
// a manual clock; every order, status request and cancel the bot received is checked.

#include "online/online_service.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/date_time_util.h"
#include "engine/candle_conversion.h"
#include "testing/support/log_capture.h"
#include "testing/support/wait_until.h"
#include "testing/test_bot/live_bot_answers.h"
#include "testing/test_bot/test_bot.h"

namespace marovex::online {
namespace {

namespace pb = ::marovex::grpc::service::generated;
using domain::BotStatus;
using engine::Trade;
using engine::TradePtr;
using marovex::testing::LogCapture;
using marovex::testing::Reply;
using marovex::testing::StreamScript;
using marovex::testing::TestBot;
using namespace std::chrono_literals;

// Every candle time in these tests is this instant plus whole minutes, so kT0 + 15 * kMinute reads
// as 00:15 and can be compared directly with the times in the expected log lines.
constexpr int64_t kT0 = 1'700'006'400'000;  // 2023-11-15 00:00 UTC
constexpr int64_t kMinute = 60'000;

// Builds a candle from its end time and close; the rest is derived. candle("BTCUSDT", 5, kT0 + 15
// * kMinute, 92) covers 00:10 to 00:15 with open 91, high 94 and low 90, the very numbers the
// heartbeat test expects in its log line.
pb::Candle candle(const std::string& symbol, int64_t minutes, int64_t endTime, double close) {
  pb::Candle c;
  c.set_symbol(symbol);
  c.set_duration(minutes);
  c.set_endtime(endTime);
  c.set_starttime(endTime - minutes * kMinute);
  c.set_open(close - 1);
  c.set_high(close + 2);
  c.set_low(close - 2);
  c.set_close(close);
  c.set_volume(12.5);
  return c;
}

domain::BarSeriesPtr seriesOf(const std::vector<pb::Candle>& candles) {
  return engine::CandleConversion::fromCandles(candles);
}

// What the bot answers; the test changes it between candles.
struct BotScript {
  // Guards every field below: the bot's handlers read and write them while a call is served, and
  // the test changes them from its own thread.
  std::mutex mutex;
  pb::Signal signal;
  std::map<std::string, pb::OrderStatus> statuses;  // of the orders placed, and those the test names
  // A cancel of one of these ids is answered without success until the test takes the id out.
  std::set<std::string> refusedCancels;
  // The status an order takes on at the moment its cancel is refused, so the status the service
  // asks for after the refusal can differ from the one before it.
  std::map<std::string, pb::OrderStatus> statusAfterRefusedCancel;
  // Refuses market sells alone, which is how a long position is closed; the market buy that opens
  // it still succeeds.
  bool refuseExitOrders = false;
  std::set<pb::OrderType> refusedTypes;
  // Numbers the orders of all types together and counts refused ones too. A test that starts
  // several runs sets it back to 0 so that each run gets the ids mkt-1, sl-2 and tp-3 again.
  int orders = 0;
};

// Runs a real OnlineService against a scripted bot. A test sets the script, advances the manual
// ticker to make a check due, pushes one candle, and then looks at the requests the bot received
// and at what the consumers were told. Time-based rules depend on the ticker, not on how long the
// test takes.
class OnlineServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    peer.answer<pb::GetSignalRequest>([this](const pb::GetSignalRequest&) -> Reply<pb::GetSignalResponse> {
      std::lock_guard lock(script.mutex);
      pb::GetSignalResponse answer;
      *answer.mutable_signal() = script.signal;
      return answer;
    });
    // The price of 100 and the 120 minutes matter to limit entries; a market entry is booked at
    // its executed price instead, which is 92 for the usual candle.
    peer.answer<pb::GetTradeMetadataRequest>([](const pb::GetTradeMetadataRequest&) -> Reply<pb::GetTradeMetadataResponse> {
      pb::GetTradeMetadataResponse answer = testing::entryDetails();
      answer.mutable_trademetadata()->set_price(100);
      answer.mutable_trademetadata()->set_waitingminutes(120);
      return answer;
    });
    peer.answer<pb::CreateOrderRequest>([this](const pb::CreateOrderRequest& r) -> Reply<pb::CreateOrderResponse> {
      std::lock_guard lock(script.mutex);
      pb::CreateOrderResponse answer;
      // The entry, its stop loss and its take profit are placed in this order, so the first long
      // of a run gives mkt-1, sl-2 and tp-3. The prefix shows the order's type in the expected ids
      // and log lines.
      const int n = ++script.orders;
      const char* prefix = r.type() == pb::SL_MARKET ? "sl-" : r.type() == pb::TP_MARKET ? "tp-" : "mkt-";
      answer.set_orderid(prefix + std::to_string(n));
      // Echoes the requested price as the executed one, so a fill has no slippage and the booked
      // prices in the tests are exact.
      answer.set_executedprice(r.price());
      answer.set_payload("placed");
      answer.set_issuccess(!(script.refuseExitOrders && r.type() == pb::MARKET && r.side() == pb::SELL) &&
                           !script.refusedTypes.contains(r.type()));
      // try_emplace leaves a status the test has already set for this id untouched. For the same
      // reason a test with several cases must clear the statuses first: an sl-2 left FILLED by one
      // case would otherwise be filled from the start in the next.
      if (answer.issuccess()) script.statuses.try_emplace(answer.orderid(), pb::NEW);
      return answer;
    });
    peer.answer<pb::GetOrderStatusRequest>([this](const pb::GetOrderStatusRequest& r) -> Reply<pb::GetOrderStatusResponse> {
      std::lock_guard lock(script.mutex);
      pb::GetOrderStatusResponse answer;
      const auto found = script.statuses.find(r.orderid());
      // An order the bot never placed: it cannot say.
      answer.set_status(found == script.statuses.end() ? pb::NEW : found->second);
      answer.set_issuccess(found != script.statuses.end());
      return answer;
    });
    peer.answer<pb::CancelOrderRequest>([this](const pb::CancelOrderRequest& r) -> Reply<pb::CancelOrderResponse> {
      std::lock_guard lock(script.mutex);
      pb::CancelOrderResponse answer;
      answer.set_orderid(r.orderid());
      // A successful cancel does not change the order's scripted status; what the tests check is
      // which cancels were sent.
      answer.set_issuccess(!script.refusedCancels.contains(r.orderid()));
      if (const auto after = script.statusAfterRefusedCancel.find(r.orderid());
          !answer.issuccess() && after != script.statusAfterRefusedCancel.end()) {
        script.statuses[r.orderid()] = after->second;
      }
      answer.set_payload(answer.issuccess() ? "cancelled" : "unknown order");
      return answer;
    });
    // The stream starts without candles and stays open, so a test decides when each candle arrives
    // and when the stream ends.
    peer.streamCandles(StreamScript{{}, ::grpc::Status::OK, /*holdOpen=*/true});
  }

  // Three 5-minute bars ending at 00:05, 00:10 and 00:15, a 15-minute bar and a 5-minute BTCDOMUSDT bar.
  void start(int32_t botOrderType = 0, bool closeMode = false) {
    // Destroying the previous service stops its stream and waits for it, so none of its callbacks
    // can add a notice or an ending after the lists are cleared below. The bot's script and the
    // ticker are not reset here; a test with several cases resets the script itself.
    service.reset();
    {
      std::lock_guard lock(mutex);
      notices.clear();
      endings.clear();
    }
    mainSeries = seriesOf({candle("BTCUSDT", 5, kT0 + 5 * kMinute, 90), candle("BTCUSDT", 5, kT0 + 10 * kMinute, 91),
                           candle("BTCUSDT", 5, kT0 + 15 * kMinute, 92)});
    otherSeries = seriesOf({candle("BTCUSDT", 15, kT0 + 15 * kMinute, 92)});
    btcDomSeries = seriesOf({candle("BTCDOMUSDT", 5, kT0 + 5 * kMinute, 1500)});
    // The clock stands still at kT0 and the wait function returns at once, so pauses the run takes
    // through it cost the test no time. The intervals of the order check and the heartbeat follow
    // the ticker.
    LiveRunSettings settings{LiveCallTimeouts{10s, 10s}, ticker, [] { return kT0; }, [](std::chrono::milliseconds) {}};
    service = std::make_unique<OnlineService>(
        engine::BotRunService::ParamMap{{"fast", "9"}}, mainSeries,
        domain::BarSeriesMap{{common::Duration::ofMinutes(15), otherSeries}},
        domain::BarSeriesMap{{common::Duration::ofMinutes(5), btcDomSeries}}, coin,
        domain::BotConfig(botOrderType, closeMode, 0, 1000.0, 0.0002, 0.0004),
        std::make_shared<OnlineBot>(std::make_unique<OnlineGrpcClient>(peer.target(), "run-1", 10s)),
        std::make_shared<ExchangeGrpcConnector>(peer.target(), LiveCallTimeouts{10s, 10s}), settings);
    // The trades are handed over as the last step of a candle, so a rise of `handled` means that
    // the orders, notices and status changes of that candle are done. push relies on this.
    service->setTradeConsumer([this](const std::vector<TradePtr>& trades) {
      {
        std::lock_guard lock(mutex);
        ++handled;
        this->trades = trades;
      }
      changed.notify_all();
    });
    // Wakes nobody: the tests read the notices after a candle was handled or after the stream has
    // ended, and both are reported later than the notices that belong to them.
    service->setNoticeConsumer([this](const std::string& notice) {
      std::lock_guard lock(mutex);
      notices.push_back(notice);
    });
    service->setEndConsumer([this](const std::exception* failure) {
      {
        std::lock_guard lock(mutex);
        // A null failure means the stream ended without one; it is stored as "completed" so that
        // both kinds of end can be compared as text.
        endings.push_back(failure ? failure->what() : "completed");
      }
      changed.notify_all();
    });
    // Counted before run, so the wait below is for this run's stream and not for one opened by an
    // earlier case. A candle pushed before the stream is open would reach nobody.
    const size_t streams = peer.requests<pb::StreamCandleRequest>().size();
    service->run("run-1");
    ASSERT_TRUE(peer.waitForRequests<pb::StreamCandleRequest>(streams + 1, 10s));
    // Drops the request that opened the stream, so a test's counts begin with its own candles.
    peer.clearRequests();
  }

  // Sends the candle and waits until its handling has reached the trade consumer.
  void push(const pb::Candle& c) {
    std::unique_lock lock(mutex);
    // Read before the candle is sent: the stream's thread could otherwise finish it first, and the
    // wait below would look for one more candle that never comes.
    const int before = handled;
    lock.unlock();
    peer.pushToOpenStreams({[&] {
      pb::StreamCandleResponse response;
      *response.mutable_candle() = c;
      return response;
    }()});
    lock.lock();
    // A candle that fails before it recorded a trade does not reach the trade consumer, so this
    // wait would run out after 20 s. Tests with such a candle send it with pushToOpenStreams and
    // wait for something else.
    ASSERT_TRUE(changed.wait_for(lock, 20s, [&] { return handled > before; })) << "candle not handled";
  }
  // A candle of the coin that moves nothing: the same end time as the last main bar.
  void pushTick(double close = 92) { push(candle("BTCUSDT", 5, mainSeries->getLastBar().getEndTime().toEpochMilli(), close)); }

  // The flags hold for every later candle until they are set again. Calling it with `buy` alone
  // also clears the close signal.
  void setSignal(bool buy, bool closeBuy = false) {
    std::lock_guard lock(script.mutex);
    script.signal.set_isbuy(buy);
    script.signal.set_isclosebuy(closeBuy);
  }
  // Overwrites the status, unlike the placing of an order, which keeps one already set.
  void setStatus(const std::string& orderId, pb::OrderStatus status) {
    std::lock_guard lock(script.mutex);
    script.statuses[orderId] = status;
  }
  // A buy entry "mkt-1" at 92, protected by "sl-2" at 85 and "tp-3" at 110; then the signal is cleared.
  void enterLong() {
    // The signal must be cleared again after the entry: a buy flag left on would open the next
    // position as soon as an exit brings the run back to WAIT_ORDER, in the same candle.
    setSignal(true);
    pushTick();
    setSignal(false);
    ASSERT_EQ(service->getBotStatus(), BotStatus::IN_POSITION);
    // Drops the entry's own requests, so later counts show what happens once the position is open.
    // The ticker was not moved, so the 30 s to the first order check still run from the service's
    // construction.
    peer.clearRequests();
  }
  // Repeats are kept, so the length of the list shows how many checks asked about an order.
  std::vector<std::string> statusIds() const {
    std::vector<std::string> ids;
    for (const auto& r : peer.requests<pb::GetOrderStatusRequest>()) ids.push_back(r.orderid());
    return ids;
  }
  std::vector<std::string> cancelIds() const {
    std::vector<std::string> ids;
    for (const auto& r : peer.requests<pb::CancelOrderRequest>()) {
      // Checks the symbol of each cancel in passing, so every test that compares cancel ids covers
      // it too.
      EXPECT_EQ(r.symbol(), "BTCUSDT");
      ids.push_back(r.orderid());
    }
    return ids;
  }
  // Returns what the trade consumer last got, copied under the lock. start does not clear it, so
  // until the new run has handled a candle it still shows the trades of the run before.
  std::vector<TradePtr> recorded() {
    std::lock_guard lock(mutex);
    return trades;
  }
  std::vector<std::string> noticesSeen() {
    std::lock_guard lock(mutex);
    return notices;
  }

  TestBot peer;
  BotScript script;
  std::shared_ptr<common::ManualTicker> ticker = std::make_shared<common::ManualTicker>();
  engine::CoinInfoPtr coin = std::make_shared<const domain::CoinInfo>("BTCUSDT", 2, 3, 2);
  domain::BarSeriesPtr mainSeries, otherSeries, btcDomSeries;
  // Collects over the whole test, across every start. Where a line could also stem from an earlier
  // case, the loops open a capture of their own.
  LogCapture log{spdlog::level::info, "marovex.core.online.OnlineService"};
  // Guards `handled` and the three lists after it, which the service's callbacks fill on the
  // stream's thread while the test reads them.
  std::mutex mutex;
  std::condition_variable changed;
  // Grows over all runs of a test and is not reset, which is why push compares it with its value
  // before the candle.
  int handled = 0;
  std::vector<TradePtr> trades;
  std::vector<std::string> notices;
  std::vector<std::string> endings;
  std::unique_ptr<OnlineService> service;  // last: its stream stops before the rest goes
};

// The steps share one run, so each expectation builds on the steps before it. The main series
// starts with three bars, so its end index is 2; the bar ending 00:20 makes it 3, and the one
// ending 00:35 makes it 4. Candles of other intervals or symbols leave it where it is.
TEST_F(OnlineServiceTest, ACandleChangesTheSeriesOfItsTimeFrameAndTheRunGoesOnAtTheMainEndIndex) {
  start();
  const auto at = [](int64_t minutes) { return common::DateTimeUtil::toFullDateTime(kT0 + minutes * kMinute); };
  struct Step {
    std::string what;
    pb::Candle candle;
    int32_t mainEnd;
    double mainClose;
    int32_t otherBars;
    int32_t btcDomBars;
    std::string warning;  // the one warning the odd candle gets, or none
  };
  const std::vector<Step> steps = {
      {"same end time, lower-case symbol: replaces", candle("btcusdt", 5, kT0 + 15 * kMinute, 101), 2, 101, 1, 1, ""},
      {"later end: appends", candle("BTCUSDT", 5, kT0 + 20 * kMinute, 102), 3, 102, 1, 1, ""},
      {"earlier end: ignored", candle("BTCUSDT", 5, kT0 + 10 * kMinute, 55), 3, 102, 1, 1,
       "Candle of BTCUSDT (5 minutes, ending at " + at(10) + ") is older than the last bar, ending at " + at(20)},
      {"no series of 7 minutes", candle("BTCUSDT", 7, kT0 + 27 * kMinute, 56), 3, 102, 1, 1,
       "Candle of BTCUSDT (7 minutes, ending at " + at(27) + ") is of none of the run's intervals"},
      {"the 15-minute series", candle("BTCUSDT", 15, kT0 + 30 * kMinute, 57), 3, 102, 2, 1, ""},
      {"BTC dominance", candle("BTCDOMUSDT", 5, kT0 + 10 * kMinute, 1510), 3, 102, 2, 2, ""},
      {"BTC dominance of no interval", candle("BTCDOMUSDT", 15, kT0 + 15 * kMinute, 1511), 3, 102, 2, 2,
       "Candle of BTCDOMUSDT (15 minutes, ending at " + at(15) + ") is of none of the run's intervals"},
      {"another symbol", candle("ETHUSDT", 5, kT0 + 25 * kMinute, 58), 3, 102, 2, 2,
       "Candle of ETHUSDT (5 minutes, ending at " + at(25) + ") is not of the run's symbol BTCUSDT"},
      {"the next bar after a gap: appends", candle("BTCUSDT", 5, kT0 + 35 * kMinute, 103), 4, 103, 2, 2,
       "Candle of BTCUSDT (5 minutes, ending at " + at(35) + ") leaves a gap of 10 minutes after the last bar, "
       "ending at " + at(20)},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    // A fresh capture for each step, so a warning can be matched to the candle that caused it.
    LogCapture warnings{spdlog::level::warn, "marovex.core.online.OnlineService"};
    push(step.candle);
    EXPECT_EQ(mainSeries->getEndIndex(), step.mainEnd);
    EXPECT_EQ(mainSeries->getLastBar().getClosePrice()->doubleValue(), step.mainClose);
    EXPECT_EQ(otherSeries->getBarCount(), step.otherBars);
    EXPECT_EQ(btcDomSeries->getBarCount(), step.btcDomBars);
    // The requests are not cleared between steps, so the last one belongs to this step. Even an
    // ignored candle leads to a signal request, at the unchanged end index of the main series.
    const auto signals = peer.requests<pb::GetSignalRequest>();
    ASSERT_FALSE(signals.empty());
    EXPECT_EQ(signals.back().idx(), step.mainEnd);
    EXPECT_EQ(signals.back().onlineid(), "run-1");
    EXPECT_EQ(warnings.linesWithLevel(), step.warning.empty() ? std::vector<std::string>{}
                                                               : std::vector<std::string>{"warning " + step.warning});
  }
  // The dominance candle of 15 minutes was turned away although the run has a 15-minute series:
  // that one belongs to the main symbol, and the dominance bars have their own intervals.
  EXPECT_EQ(btcDomSeries->getLastBar().getEndTime().toEpochMilli(), kT0 + 10 * kMinute);
}

TEST_F(OnlineServiceTest, OrdersAreCheckedAtMostEveryThirtySeconds) {
  start();
  enterLong();
  const auto entry = recorded().at(0);
  EXPECT_EQ(entry->getStoplossId(), "sl-2");
  EXPECT_EQ(entry->getTakeProfitId(), "tp-3");

  ticker->advance(29'999ms);  // since construction
  pushTick();
  EXPECT_TRUE(statusIds().empty());
  // Reaches exactly 30,000 ms, which is enough for a check; the heartbeat, by contrast, needs more
  // than its interval.
  ticker->advance(1ms);
  pushTick();
  EXPECT_EQ(statusIds(), (std::vector<std::string>{"sl-2", "tp-3"}));
  pushTick();
  // The interval starts again at the check just made: 29,999 ms later the count is still 2, and
  // one more millisecond brings the next pair of requests.
  ticker->advance(29'999ms);
  pushTick();
  EXPECT_EQ(statusIds().size(), 2u);
  ticker->advance(1ms);
  pushTick();
  EXPECT_EQ(statusIds().size(), 4u);
  EXPECT_TRUE(cancelIds().empty());
  EXPECT_TRUE(log.contains("Trade mkt-1 : isHitStopLoss false, isHitTakeProfit false, StopLossId sl-2, TakeProfitId tp-3"));
}

TEST_F(OnlineServiceTest, AnExitIsRecordedAndOnlyThenAreTheOtherOrdersCancelled) {
  struct Case {
    std::string what;
    bool stopLossFilled, takeProfitFilled, closeMode, closeSignal;
    // None when the position is expected to stay open. The protective orders are booked at their
    // own prices, 85 and 110, since the bot reports no average price; a close by signal is booked
    // at the candle's close.
    std::optional<double> exitPrice;
    std::vector<std::string> cancels;
    BotStatus status;
  };
  const std::vector<Case> cases = {
      {"stop loss filled", true, false, false, false, 85, {"tp-3"}, BotStatus::WAIT_ORDER},
      {"take profit filled", false, true, false, false, 110, {"sl-2"}, BotStatus::WAIT_ORDER},
      {"close signal", false, false, true, true, 93, {"sl-2", "tp-3"}, BotStatus::WAIT_ORDER},
      {"close signal, close mode off", false, false, false, true, std::nullopt, {}, BotStatus::IN_POSITION},
      {"both filled: the stop loss counts, trading stops", true, true, false, false, 85, {}, BotStatus::EXIT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::lock_guard lock(script.mutex);
      // Without this the orders of the new case would inherit the fills of the previous one,
      // because their ids repeat.
      script.statuses.clear();
      script.orders = 0;
    }
    LogCapture caseLog{spdlog::level::info, "marovex.core.online.OnlineService"};
    start(0, c.closeMode);
    enterLong();
    if (c.stopLossFilled) setStatus("sl-2", pb::FILLED);
    if (c.takeProfitFilled) setStatus("tp-3", pb::FILLED);
    setSignal(false, c.closeSignal);
    ticker->advance(30s);
    // A close of 93 differs from the entry at 92 and from both protective prices, so the exit
    // price alone tells which way the position was closed.
    pushTick(93);

    const auto trades = recorded();
    EXPECT_EQ(cancelIds(), c.cancels);
    EXPECT_EQ(service->getBotStatus(), c.status);
    // Both orders are asked about in every case, even when the stop loss is already found filled;
    // that is how a double fill comes to light.
    EXPECT_EQ(statusIds(), (std::vector<std::string>{"sl-2", "tp-3"}));
    if (!c.exitPrice) {
      EXPECT_EQ(trades.size(), 1u);
      continue;
    }
    ASSERT_EQ(trades.size(), 2u);
    EXPECT_EQ(*trades[1]->getStatus(), "exit");
    EXPECT_EQ(*trades[1]->getType(), "sell");
    EXPECT_EQ(trades[1]->getPrice(), *c.exitPrice);
    if (c.status == BotStatus::EXIT) {
      EXPECT_TRUE(caseLog.contains("Stop-loss order sl-2 and take-profit order tp-3 of trade mkt-1 both filled"));
      ASSERT_EQ(noticesSeen().size(), 1u);
      EXPECT_NE(noticesSeen()[0].find("both filled"), std::string::npos);
    }
  }
}

TEST_F(OnlineServiceTest, ARefusedCloseKeepsTheProtectiveOrdersAndTellsThatThePositionIsOpen) {
  start(0, true);
  enterLong();
  {
    std::lock_guard lock(script.mutex);
    // Set after the entry. It affects the closing sell alone, so the position exists and cannot be
    // closed by the run.
    script.refuseExitOrders = true;
  }
  setSignal(false, true);
  ticker->advance(30s);
  pushTick(93);

  EXPECT_EQ(service->getBotStatus(), BotStatus::EXIT);
  EXPECT_TRUE(cancelIds().empty());
  EXPECT_EQ(recorded().size(), 1u);  // the entry alone: the position is open
  EXPECT_TRUE(log.contains("Closing order of trade mkt-1 was refused: the position stays open at the exchange, its "
                           "stop-loss order sl-2 and take-profit order tp-3 stay in place"));
  const std::string open =
      "Trading stopped with a position open at the exchange: buy 0.5 BTCUSDT entered at 92.0 by order mkt-1, "
      "stop-loss order sl-2, take-profit order tp-3. Close it at the exchange";
  EXPECT_EQ(noticesSeen(), std::vector<std::string>{open});
  // The same text goes to the notice consumer and to the log, once each.
  EXPECT_EQ(log.count(open), 1u);

  // Trading is over: no entry, only the open position's protective orders are still watched; candles,
  // signals and the callback go on.
  peer.clearRequests();
  // A buy signal is given on purpose: without it, the absence of a new order would not show that
  // trading has stopped.
  setSignal(true);
  ticker->advance(30s);
  pushTick();
  EXPECT_EQ(statusIds(), (std::vector<std::string>{"sl-2", "tp-3"}));
  EXPECT_TRUE(peer.requests<pb::CreateOrderRequest>().empty());
  EXPECT_EQ(peer.requests<pb::GetSignalRequest>().size(), 1u);
  EXPECT_EQ(noticesSeen().size(), 1u);
}

TEST_F(OnlineServiceTest, ACancelNotDoneIsTriedAgainAtEveryOrderCheckUntilTheOrderIsGone) {
  struct Case {
    std::string what;
    // What the bot reports for tp-3 once it has refused the cancel. This answer decides whether
    // the cancel stays pending, is dropped as done, or stops trading.
    pb::OrderStatus statusAfterRefusal;
    bool pending;
    bool notice;
    BotStatus status;
  };
  const std::vector<Case> cases = {
      {"still open: kept", pb::NEW, true, false, BotStatus::WAIT_ORDER},
      {"already cancelled", pb::CANCELED, false, false, BotStatus::WAIT_ORDER},
      // The exchange may now hold a reversed position: no new entry beside it.
      {"filled meanwhile", pb::FILLED, false, true, BotStatus::EXIT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::lock_guard lock(script.mutex);
      script.statuses.clear();
      script.refusedCancels = {"tp-3"};
      script.statusAfterRefusedCancel = {{"tp-3", c.statusAfterRefusal}};
      script.orders = 0;
    }
    LogCapture caseLog{spdlog::level::info, "marovex.core.online.OnlineService"};
    start();
    enterLong();
    // The filled stop loss closes the position, which leaves tp-3 as the order to cancel, and that
    // cancel is refused.
    setStatus("sl-2", pb::FILLED);
    ticker->advance(30s);
    pushTick();
    EXPECT_EQ(cancelIds(), std::vector<std::string>{"tp-3"});
    EXPECT_EQ(service->getBotStatus(), c.status);
    EXPECT_EQ(caseLog.contains("Cancel of order tp-3 failed (refused: unknown order); it is tried again at every order check"),
              c.pending);
    EXPECT_EQ(noticesSeen().size(), c.notice ? 1u : 0u);

    // The next check tries the cancel again, if any; now it is done.
    {
      std::lock_guard lock(script.mutex);
      script.refusedCancels.clear();
    }
    // Traced for the order still open: one cancel refused at the first check, one accepted at the
    // second, none at the third. In the two other cases the order was already gone, so the second
    // check sends none either.
    peer.clearRequests();
    ticker->advance(30s);
    pushTick();
    EXPECT_EQ(cancelIds(), c.pending ? std::vector<std::string>{"tp-3"} : std::vector<std::string>{});
    peer.clearRequests();
    ticker->advance(30s);
    pushTick();
    EXPECT_TRUE(cancelIds().empty());
  }
}

TEST_F(OnlineServiceTest, AnEntryClosedAtOnceLeavesNoProtectiveOrderBehindUnwatched) {
  struct Case {
    std::string what;
    // A refused protective order leaves the new position without full protection, so the run
    // closes it at once. The stop loss is placed first: when it is refused no take profit is
    // placed, and when the take profit is refused the stop loss is already there to be cancelled.
    pb::OrderType refused;
    bool closeRefused;
    std::set<std::string> refusedCancels;
    // The same list is expected three times: right after the entry, at the next check while the
    // cancel is still refused, and at the check where it is accepted. After that no cancel may
    // follow.
    std::vector<std::string> cancels;
    // Two when the entry and its immediate close are both booked, one when the close was refused
    // and the position stays open.
    size_t trades;
    std::string notice;
  };
  const std::vector<Case> cases = {
      {"stop loss refused: nothing to cancel", pb::SL_MARKET, false, {}, {}, 2,
       "Trading stopped after the account refused a trade; no position is open"},
      {"stop loss and close refused", pb::SL_MARKET, true, {}, {}, 1,
       "Trading stopped with a position open at the exchange: buy 0.5 BTCUSDT entered at 92.0 by order mkt-1, "
       "stop-loss order null, take-profit order null. Close it at the exchange"},
      {"take profit refused, the stop loss not cancelled", pb::TP_MARKET, false, {"sl-2"}, {"sl-2"}, 2,
       "Trading stopped after the account refused a trade; no position is open. Orders not cancelled yet, tried "
       "again at every order check: sl-2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::lock_guard lock(script.mutex);
      script.statuses.clear();
      script.orders = 0;
      script.refusedTypes = {c.refused};
      script.refuseExitOrders = c.closeRefused;
      script.refusedCancels = c.refusedCancels;
    }
    start();
    setSignal(true);
    pushTick();
    setSignal(false);

    EXPECT_EQ(service->getBotStatus(), BotStatus::EXIT);
    EXPECT_EQ(recorded().size(), c.trades);
    EXPECT_EQ(cancelIds(), c.cancels);
    EXPECT_EQ(noticesSeen(), std::vector<std::string>{c.notice});

    // A stop loss left on a closed position is cancelled at the next order checks, until it is gone.
    peer.clearRequests();
    ticker->advance(30s);
    pushTick();
    EXPECT_EQ(cancelIds(), c.cancels);
    {
      std::lock_guard lock(script.mutex);
      script.refusedCancels.clear();
    }
    peer.clearRequests();
    ticker->advance(30s);
    pushTick();
    EXPECT_EQ(cancelIds(), c.cancels);
    peer.clearRequests();
    ticker->advance(30s);
    pushTick();
    EXPECT_TRUE(cancelIds().empty());
  }
}

TEST_F(OnlineServiceTest, AnEntryTheBotCouldNotConfirmIsNamedInTheNote) {
  start();
  // Replaces the scripted answer by a failed call. Unlike a refusal, this does not tell whether
  // the order was placed, and with the status call failing too the run cannot find out.
  peer.answer<pb::CreateOrderRequest>(::grpc::Status(::grpc::StatusCode::UNAVAILABLE, "gateway down"));
  peer.answer<pb::GetOrderStatusRequest>(::grpc::Status(::grpc::StatusCode::UNAVAILABLE, "gateway down"));
  setSignal(true);
  pushTick();

  EXPECT_EQ(service->getBotStatus(), BotStatus::EXIT);
  EXPECT_TRUE(recorded().empty());
  const auto orders = peer.requests<pb::CreateOrderRequest>();
  ASSERT_EQ(orders.size(), 6u);
  // The bot returned no id, so the note can name the order only by the id the request itself
  // carried.
  const std::string& orderId = orders[0].orderid();
  std::string note;
  for (const auto& notice : noticesSeen()) note += notice + "\n";
  EXPECT_NE(note.find("Order " + orderId + " (buy 0.500 BTCUSDT) may still be at the exchange"), std::string::npos)
      << note;
  // The usual text for a refused trade would be a false assurance here, as the entry may have been
  // filled.
  EXPECT_EQ(note.find("no position is open"), std::string::npos) << note;
}

TEST_F(OnlineServiceTest, TradesRecordedBeforeAFailureOfTheSameCandleReachTheConsumer) {
  start();
  enterLong();
  // The order check comes before the trade step. In one candle the filled stop loss is therefore
  // booked and tp-3 cancelled, and the new entry fails only afterwards, when the bot cannot give
  // its details.
  setStatus("sl-2", pb::FILLED);
  setSignal(true);  // a new entry, whose details the bot then fails to give
  peer.answer<pb::GetTradeMetadataRequest>(::grpc::Status(::grpc::StatusCode::UNAVAILABLE, "bot busy"));
  ticker->advance(30s);
  // push returns although the candle fails, because a failed candle that had already recorded a
  // trade is still handed to the trade consumer.
  pushTick();

  const auto trades = recorded();
  ASSERT_EQ(trades.size(), 2u);
  EXPECT_EQ(*trades[1]->getStatus(), "exit");
  EXPECT_EQ(cancelIds(), std::vector<std::string>{"tp-3"});
  EXPECT_TRUE(log.contains("Error when process candle StatusError: UNAVAILABLE: bot busy"));
}

TEST_F(OnlineServiceTest, AStreamEndingWithAPositionOpenSaysSo) {
  const std::string open =
      "The candle stream ended with a position open at the exchange: buy 0.5 BTCUSDT entered at 92.0 by order "
      "mkt-1, stop-loss order sl-2, take-profit order tp-3. No order check follows: watch it at the exchange";
  const std::string pending =
      "The candle stream ended before these orders were cancelled: tp-3. Cancel them at the exchange";
  struct Case {
    std::string what;
    bool inPosition;
    // The position was closed by its stop loss but the cancel of tp-3 is refused, so the end has
    // to tell of an order instead of a position.
    bool cancelPending;
    ::grpc::Status end;
    std::string notice;
  };
  const std::vector<Case> cases = {
      {"in position, normal end", true, false, ::grpc::Status::OK, open},
      {"in position, error", true, false, ::grpc::Status(::grpc::StatusCode::INTERNAL, "bot crashed"), open},
      {"a protective order not cancelled", true, true, ::grpc::Status::OK, pending},
      {"no position", false, false, ::grpc::Status::OK, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::lock_guard lock(script.mutex);
      script.statuses.clear();
      script.orders = 0;
      script.refusedCancels.clear();
    }
    // Captures errors and above, so finding the notice here also shows that it is logged at that
    // level.
    LogCapture caseLog{spdlog::level::err, "marovex.core.online.OnlineService"};
    start();
    if (c.inPosition) enterLong();
    if (c.cancelPending) {
      {
        std::lock_guard lock(script.mutex);
        script.refusedCancels = {"tp-3"};
      }
      setStatus("sl-2", pb::FILLED);
      ticker->advance(30s);
      pushTick();
      ASSERT_EQ(service->getBotStatus(), BotStatus::WAIT_ORDER);
    }
    peer.finishHeldCalls(c.end);
    {
      std::unique_lock lock(mutex);
      // The end consumer is called after the notices of the end were given, so the list is
      // complete once an ending has arrived.
      ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return !endings.empty(); }));
    }
    EXPECT_EQ(noticesSeen(), c.notice.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.notice});
    if (!c.notice.empty()) {
      EXPECT_TRUE(caseLog.contains(c.notice));
    }
  }
}

TEST_F(OnlineServiceTest, AFailingSignalSkipsTheRestOfItsCandleOnly) {
  start();
  peer.answer<pb::GetSignalRequest>(::grpc::Status(::grpc::StatusCode::UNAVAILABLE, "bot busy"));
  ticker->advance(30s);
  // Sent directly and not with push: this candle fails without a trade and is not handed to the
  // trade consumer.
  peer.pushToOpenStreams({[] {
    pb::StreamCandleResponse response;
    *response.mutable_candle() = candle("BTCUSDT", 5, kT0 + 20 * kMinute, 99);
    return response;
  }()});
  // The failing answer may be replaced only once the request has arrived. The series is updated
  // before the signal is asked for, so from here on pushTick also finds the bar ending 00:20 as
  // the last one and replaces it.
  ASSERT_TRUE(peer.waitForRequests<pb::GetSignalRequest>(1, 10s));
  peer.answer<pb::GetSignalRequest>(pb::GetSignalResponse());
  pushTick(100);  // handled once the failing one is done

  {
    std::lock_guard lock(mutex);
    // Only the second candle was handed over; the failed one had no trade to report.
    EXPECT_EQ(handled, 1);
  }
  EXPECT_EQ(mainSeries->getEndIndex(), 3);  // the bar of the failing candle stayed
  EXPECT_EQ(mainSeries->getLastBar().getClosePrice()->doubleValue(), 100);
  EXPECT_TRUE(log.contains("Error candle time:2023-11-15:00-15-00,symbol:BTCUSDT,open:98.0,high:101.0,low:97.0,"
                           "close:99.0,volume:12.5 "));
  EXPECT_TRUE(log.contains("Error when process candle StatusError: UNAVAILABLE: bot busy"));
}

TEST_F(OnlineServiceTest, AHeartbeatComesStrictlyMoreThanTwoMinutesAfterTheLastOne) {
  start();
  const std::string line =
      "PingPong : Receive candle time:2023-11-15-00-10,symbol:BTCUSDT,open:91.0,high:94.0,low:90.0,close:92.0,"
      "volume:12.5 . IsBuy : false, isSell: false, isBuyClose false, isSellClose false";
  // Exactly 120 s is not enough for a heartbeat; the extra millisecond below is what makes it due.
  // The next interval counts from that line, so another 120 s again falls short.
  ticker->advance(120s);
  pushTick();
  EXPECT_EQ(log.count(line), 0u);
  ticker->advance(1ms);
  pushTick();
  EXPECT_EQ(log.count(line), 1u);
  ticker->advance(120s);
  pushTick();
  EXPECT_EQ(log.count(line), 1u);
}

TEST_F(OnlineServiceTest, TheEndOfTheStreamIsHandedOn) {
  struct Case {
    ::grpc::Status end;
    std::string ending;
    std::string line;
  };
  const std::vector<Case> cases = {
      {::grpc::Status::OK, "completed", "Stream candle completed"},
      {::grpc::Status(::grpc::StatusCode::INTERNAL, "bot crashed"), "INTERNAL: bot crashed",
       "Error when stream candle StatusError: INTERNAL: bot crashed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ending);
    start();
    EXPECT_FALSE(service->hasEnded());
    peer.finishHeldCalls(c.end);
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return !endings.empty(); }));
    EXPECT_EQ(endings, std::vector<std::string>{c.ending});
    // Checked as soon as the ending is seen, so the flag has to be set before the end consumer is
    // called.
    EXPECT_TRUE(service->hasEnded());
    EXPECT_TRUE(log.contains(c.line));
  }
}

TEST_F(OnlineServiceTest, AStopEndsTheStreamTellingWhatStaysOpenAndNoLaterCandleTrades) {
  start();
  enterLong();
  service->requestStop();
  service->waitUntilStopped();
  EXPECT_TRUE(service->hasEnded());
  {
    std::lock_guard lock(mutex);
    // A requested stop is not a failure, so the end consumer gets none.
    EXPECT_EQ(endings, std::vector<std::string>{"completed"});
  }
  const std::string position =
      "buy 0.5 BTCUSDT entered at 92.0 by order mkt-1, stop-loss order sl-2, take-profit order tp-3";
  EXPECT_EQ(noticesSeen(), (std::vector<std::string>{"The workbench stopped this run: its candle stream was closed",
                                                     "The candle stream ended with a position open at the exchange: " +
                                                         position + ". No order check follows: watch it at the exchange"}));
  EXPECT_EQ(service->leftOpen(), "a position open at the exchange: " + position);
  EXPECT_TRUE(log.contains("Stream candle closed: the run is stopping"));
  EXPECT_FALSE(log.contains("Error when stream candle"));

  // A candle handed over after the stop asks the bot nothing, whatever the order check or the signal would do.
  setStatus("sl-2", pb::FILLED);
  setSignal(true);
  // Makes an order check due, so the empty call log below is the effect of the stop and not of the
  // 30 s interval.
  ticker->advance(30s);
  peer.clearRequests();
  // Calling accept on the test's thread is allowed here because the stream's thread has already
  // ended.
  service->accept(candle("BTCUSDT", 5, kT0 + 20 * kMinute, 93));
  EXPECT_TRUE(peer.callLog().empty());
  EXPECT_EQ(service->getBotStatus(), BotStatus::IN_POSITION);
  EXPECT_EQ(recorded().size(), 1u);
}

TEST_F(OnlineServiceTest, AStopCutsShortASignalCallInFlight) {
  start();
  // The signal call is left without an answer, so the candle can end only by the stop or by the
  // deadline of 10 s.
  peer.answer<pb::GetSignalRequest>(marovex::testing::Hold{});
  peer.pushToOpenStreams({[] {
    pb::StreamCandleResponse response;
    *response.mutable_candle() = candle("BTCUSDT", 5, kT0 + 15 * kMinute, 92);
    return response;
  }()});
  ASSERT_TRUE(peer.waitForRequests<pb::GetSignalRequest>(1, 10s));
  // Real time and not the ticker, since the deadline of the call is what the stop has to beat.
  const auto asked = std::chrono::steady_clock::now();
  service->requestStop();
  service->waitUntilStopped();
  // Well before the call's own 10 s deadline.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
  EXPECT_TRUE(log.contains("cut short: the run is stopping"));
  EXPECT_FALSE(log.contains("Error when process candle"));
  EXPECT_EQ(peer.requests<pb::CreateOrderRequest>().size(), 0u);
}

TEST_F(OnlineServiceTest, AStopKeepsTheStreamOpenUntilTheEntryInProgressIsProtected) {
  start();
  // The bot is the run's way to the exchange: it must not see the run end while orders are still to come.
  std::mutex gate;
  std::condition_variable opened;
  bool released = false;
  // For each order the bot receives, its type and the number of candle streams open at that
  // moment.
  std::vector<std::pair<pb::OrderType, size_t>> openStreamsAtOrder;
  peer.answer<pb::CreateOrderRequest>([&](const pb::CreateOrderRequest& r) -> Reply<pb::CreateOrderResponse> {
    std::unique_lock lock(gate);
    openStreamsAtOrder.emplace_back(r.type(), peer.openStreamCount());
    // Holds the answer to the stop loss, which keeps the order step under way while the stop
    // arrives. The limit of 20 s keeps the bot from waiting for ever if the test never releases
    // it.
    if (r.type() == pb::SL_MARKET) opened.wait_for(lock, 20s, [&] { return released; });
    pb::CreateOrderResponse answer;
    answer.set_orderid(pb::OrderType_Name(r.type()));
    answer.set_executedprice(r.price());
    answer.set_issuccess(true);
    return answer;
  });
  setSignal(true);
  peer.pushToOpenStreams({[] {
    pb::StreamCandleResponse response;
    *response.mutable_candle() = candle("BTCUSDT", 5, kT0 + 15 * kMinute, 92);
    return response;
  }()});
  ASSERT_TRUE(peer.waitForRequests<pb::CreateOrderRequest>(2, 10s));  // the entry, then the held stop loss

  // On a thread of its own: waitUntilStopped returns only after the order step is done, and that
  // step waits for the answer released further down.
  std::jthread stopper([&] { service->waitUntilStopped(); });
  // The stream's cancel would reach the bot at once; wait for it to show before the stop loss is answered.
  EXPECT_FALSE(testing::waitUntil([&] { return peer.openStreamCount() == 0; }, 1s)) << "stream cancelled mid-step";
  {
    std::lock_guard lock(gate);
    released = true;
  }
  opened.notify_all();
  stopper.join();

  // The take profit is sent after the stop was requested and still finds the stream open: a step
  // that has begun finishes the protection of its entry.
  EXPECT_EQ(openStreamsAtOrder, (std::vector<std::pair<pb::OrderType, size_t>>{
                                    {pb::MARKET, 1}, {pb::SL_MARKET, 1}, {pb::TP_MARKET, 1}}));
  EXPECT_TRUE(testing::waitUntil([&] { return peer.openStreamCount() == 0; }, 10s));
  EXPECT_EQ(service->getBotStatus(), BotStatus::IN_POSITION);
  std::lock_guard lock(mutex);
  EXPECT_EQ(endings, std::vector<std::string>{"completed"});
}

TEST_F(OnlineServiceTest, AWaitingLimitEntryIsFilledOrDroppedAfterItsWaitingTime) {
  // With this order type the run waits for its entry to fill instead of buying at market, and it
  // sends the bot no order for it, as the check after the first candle shows.
  start(/*botOrderType=*/1);
  setSignal(true);
  pushTick();  // bar 00:10-00:15: the order waits 120 minutes from 00:10
  setSignal(false);
  EXPECT_EQ(service->getBotStatus(), BotStatus::WAIT_LIMIT_ORDER_FILL);
  EXPECT_TRUE(peer.requests<pb::CreateOrderRequest>().empty());

  // A part fill neither opens the position nor keeps the entry alive beyond its waiting time.
  setStatus("", pb::PARTIALLY_FILLED);
  // Each look at the waiting entry is part of the order check, so 30 s must pass before every
  // candle that is to decide about it.
  ticker->advance(30s);
  // The waiting time is measured to the start of the bar: 00:10 plus 120 minutes is 02:10, which
  // is exactly the limit and still counts as waiting. The next bar starts five minutes past it and
  // drops the entry.
  push(candle("BTCUSDT", 5, kT0 + 135 * kMinute, 92));  // begins 02:10: not past the waiting time
  EXPECT_EQ(service->getBotStatus(), BotStatus::WAIT_LIMIT_ORDER_FILL);
  ticker->advance(30s);
  push(candle("BTCUSDT", 5, kT0 + 140 * kMinute, 92));  // begins 02:15
  EXPECT_EQ(service->getBotStatus(), BotStatus::WAIT_ORDER);
  EXPECT_TRUE(cancelIds().empty());
  EXPECT_TRUE(recorded().empty());

  // A filled one opens the position; it has no protective orders to ask about.
  setSignal(true);
  pushTick();
  setSignal(false);
  setStatus("", pb::FILLED);
  peer.clearRequests();
  ticker->advance(30s);
  pushTick();
  EXPECT_EQ(service->getBotStatus(), BotStatus::IN_POSITION);
  ASSERT_EQ(recorded().size(), 1u);
  EXPECT_TRUE(recorded()[0]->isFilled());
  // The entry is booked at the price of 100 from the trade details, not at the candle's close of
  // 92.
  EXPECT_EQ(recorded()[0]->getPrice(), 100);
  EXPECT_EQ(statusIds(), std::vector<std::string>{""});
  EXPECT_TRUE(peer.requests<pb::CreateOrderRequest>().empty());
}

// A streamed candle of the main symbol is replaced, appended or ignored by comparison with the
// last bar, which an empty series does not have. The constructor therefore throws, before any
// stream is opened.
TEST_F(OnlineServiceTest, RefusesAMainSeriesWithoutBars) {
  EXPECT_THROW(OnlineService({}, seriesOf({}), {}, {}, coin, domain::BotConfig(0, false, 0, 1000, 0, 0),
                             std::make_shared<OnlineBot>(std::make_unique<OnlineGrpcClient>(peer.target(), "r", 1s)),
                             std::make_shared<ExchangeGrpcConnector>(peer.target(), LiveCallTimeouts{1s, 1s})),
               std::invalid_argument);
}

}  // namespace
}  // namespace marovex::online
