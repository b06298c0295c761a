// Live runs from submission to the record on disk, against a real gRPC test bot and the fake exchange's
// symbol list on loopback, in a temporary HOME; the saver and the order checks run on a manual clock.

#include "web/live/online_worker.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "market/source/binance_extractor.h"
#include "market/source/working_folder.h"
#include "testing/fake_exchange/fake_exchange.h"
#include "testing/support/log_capture.h"
#include "testing/support/temporary_home.h"
#include "testing/support/wait_until.h"
#include "testing/test_bot/live_bot_answers.h"
#include "testing/test_bot/test_bot.h"
#include "web/store/online_collection.h"

namespace marovex::web {
namespace {

namespace fs = std::filesystem;
namespace pb = ::marovex::grpc::service::generated;
using marovex::testing::FakeExchange;
using marovex::testing::LogCapture;
using marovex::testing::Reply;
using marovex::testing::StreamScript;
using marovex::testing::TestBot;
using marovex::testing::waitUntil;
// An alias for the helper, called as candle(interval in minutes, time in epoch milliseconds,
// price).
constexpr auto candle = marovex::testing::liveCandle;
using namespace std::chrono_literals;

constexpr int64_t kT0 = 1'700'006'400'000;  // 2023-11-15 00:00 UTC
constexpr int64_t kMinute = 60'000;
// 26 hours after kT0, so a time taken from the wall clock (start, end, update) cannot be mistaken
// for one taken from a candle (the time of a trade row).
constexpr int64_t kSubmitted = 1'700'100'000'000;


// Gives each test its own fake exchange, bot and clocks. Workers are locals of the test bodies, so
// they are destroyed, and their runs ended, before the bot and the clocks they use.
class OnlineWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    marovex::testing::useTemporaryHome();
    ::setenv("MAROVEX_API_BASE_URL", exchange.baseUrl().c_str(), 1);
    market::BinanceExtractor::setCacheTicker(std::make_shared<common::ManualTicker>());  // forget earlier lists
    // The wall clock starts at the same millisecond in every test and several tests use the same
    // bot name, so their idents and record files would coincide. The refusal test also needs the
    // folder to be absent at its start.
    fs::remove_all(folder());

    // The run's id on the bot is the request's "case" parameter; "no-history" sends no candles.
    bot.answer<pb::CreateOnlineRunRequest>([](const pb::CreateOnlineRunRequest& r) -> Reply<pb::CreateOnlineResponse> {
      pb::CreateOnlineResponse answer;
      const auto found = r.config().find("case");
      // A request without indicator parameters has no "case" entry and gets the id "cx-1", whose
      // stream is held open like that of "trade".
      answer.set_onlineid(found == r.config().end() ? "cx-1" : found->second);
      // The answer still carries an id here, so the start fails on the missing candles and not on
      // a failed call.
      if (answer.onlineid() == "no-history") return answer;
      // Three 5-minute candles at kT0 + 5, + 10 and + 15 minutes with prices 91, 92 and 93. The
      // last one shares its time with the first candle the tests push, which therefore updates the
      // forming bar instead of opening a new one.
      for (int i = 1; i <= 3; ++i) *answer.mutable_candles()->add_candles() = candle(5, kT0 + i * 5 * kMinute, 90 + i);
      *(*answer.mutable_candlemap())[15].add_candles() = candle(15, kT0 + 15 * kMinute, 93);
      return answer;
    });
    // The id chosen in CreateOnlineRun comes back here and selects the ending: an INTERNAL status
    // at once, a normal end at once, or a stream that stays open until finishHeldCalls or the
    // worker ends it.
    bot.streamCandles([](const pb::StreamCandleRequest& r) {
      if (r.onlineid() == "stream-error") {
        return StreamScript{{}, ::grpc::Status(::grpc::StatusCode::INTERNAL, "bot crashed")};
      }
      if (r.onlineid() == "stream-end") return StreamScript{};
      return StreamScript{{}, ::grpc::Status::OK, /*holdOpen=*/true};
    });
    // The bot answers from its own threads while the test body changes the flags, which is why
    // buySignal and stopLossFilled are atomic. The signal is read anew on every call, so it stays
    // on until the test switches it off.
    bot.answer<pb::GetSignalRequest>([this](const pb::GetSignalRequest&) -> Reply<pb::GetSignalResponse> {
      pb::GetSignalResponse answer;
      answer.mutable_signal()->set_isbuy(buySignal.load());
      return answer;
    });
    bot.answer<pb::GetTradeMetadataRequest>(
        [](const pb::GetTradeMetadataRequest&) -> Reply<pb::GetTradeMetadataResponse> { return testing::entryDetails(); });
    // Orders of one type share one id, and any type other than the two protective ones gets "mkt".
    // The executed price echoes the requested one, so the prices expected in the trade rows follow
    // from the pushed candle.
    bot.answer<pb::CreateOrderRequest>([](const pb::CreateOrderRequest& r) -> Reply<pb::CreateOrderResponse> {
      pb::CreateOrderResponse answer;
      answer.set_orderid(r.type() == pb::SL_MARKET ? "sl" : r.type() == pb::TP_MARKET ? "tp" : "mkt");
      answer.set_executedprice(r.price());
      answer.set_payload(pb::OrderType_Name(r.type()) + " placed");
      answer.set_issuccess(true);
      return answer;
    });
    // Only the stop loss can ever be reported as filled; the take profit stays NEW, which leaves
    // it open to be cancelled once the stop loss has filled.
    bot.answer<pb::GetOrderStatusRequest>(
        [this](const pb::GetOrderStatusRequest& r) -> Reply<pb::GetOrderStatusResponse> {
          pb::GetOrderStatusResponse answer;
          answer.set_status(r.orderid() == "sl" && stopLossFilled.load() ? pb::FILLED : pb::NEW);
          answer.set_issuccess(true);
          return answer;
        });
    bot.answer<pb::CancelOrderRequest>([](const pb::CancelOrderRequest&) -> Reply<pb::CancelOrderResponse> {
      pb::CancelOrderResponse answer;
      answer.set_issuccess(true);
      return answer;
    });
  }

  static fs::path folder() { return fs::path(market::WorkingFolder::APP_FOLDER()) / "online"; }

  OnlineRequest request(const std::string& botName, const std::string& caseName = "trade") const {
    OnlineRequest r;
    r.setBotName(botName);
    r.setCoin("BTCUSDT");
    r.setExchange("binance_future");
    r.setMainInterval("5m");
    // "7m" never reaches the bot as 7 minutes: with the main interval "5m", the first test expects
    // the list 15, 240, 5 in CreateOnlineRun.
    r.setOtherIntervals(std::vector<std::string>{"15m", "4h", "7m"});
    r.setBtcDomIntervals(std::vector<std::string>{"1h"});
    r.setBotPath(bot.target());
    r.setPreFetchBar(2);
    r.setInitBalance(1000);
    r.setMakerFee(0.0002);
    r.setTakerFee(0.0004);
    r.setIndicatorParam(OrderedMap{{"fast", "9"}, {"case", caseName}});
    return r;
  }

  // Looks the record up through a fresh collection and not through the worker, so it shows what
  // was saved and not what the worker holds in memory.
  std::optional<Online> stored(const std::string& ident) { return OnlineCollection().getOnlineById(ident); }

  // The record in memory once it has that status.
  Online waitForStatus(OnlineWorker& worker, const std::string& ident, OnlineStatus status) {
    std::optional<Online> seen;
    // The worker holds nothing under the ident until the queue thread has taken the record, so a
    // null result means "not yet". EXPECT is used because ASSERT cannot return from a function
    // with a result; after a timeout the last snapshot, or an empty record, goes back and the
    // caller's checks fail on it.
    EXPECT_TRUE(waitUntil([&] {
      const auto held = worker.getHeldOnline(ident);
      if (held) seen = held->snapshot();
      return seen && seen->getStatus() == status;
    })) << ident;
    return seen.value_or(Online());
  }

  void push(const pb::Candle& c) {
    pb::StreamCandleResponse response;
    *response.mutable_candle() = c;
    // Reaches only streams that are open at this moment, so a test first waits for the
    // StreamCandleRequest.
    bot.pushToOpenStreams({response});
  }

  FakeExchange exchange;
  TestBot bot;
  std::atomic<bool> buySignal{false};
  std::atomic<bool> stopLossFilled{false};
  // Must stay declared above `settings`: members are initialised in order of declaration, and
  // `settings` takes this pointer when it is built. Time on it moves only by advance(), so saver
  // passes after the first happen when a test asks for them.
  std::shared_ptr<common::ManualTicker> ticker = std::make_shared<common::ManualTicker>();
  std::atomic<int64_t> wallClock{kSubmitted};
  // Both call deadlines are 10 real seconds, which bounds how long a test may hold an answer of
  // the bot. The wall clock is read at each call, so a new value of `wallClock` counts from then
  // on. The last function replaces waiting with nothing, so repeated attempts follow one another
  // at once.
  online::LiveRunSettings settings{online::LiveCallTimeouts{10s, 10s}, ticker, [this] { return wallClock.load(); },
                                   [](std::chrono::milliseconds) {}};
};

TEST_F(OnlineWorkerTest, ARunGoesFromSubmissionToTradeRowsOnDisk) {
  LogCapture log(spdlog::level::info);
  OnlineWorker worker(settings);
  const std::string ident = *worker.consumeOnlineRequest(request("trend")).getIdent();
  EXPECT_EQ(ident, "trend-BTCUSDT-binance_future-1700100000000");
  EXPECT_TRUE(worker.holds(ident));
  const auto submitted = stored(ident);
  ASSERT_TRUE(submitted);  // stored before it is queued
  // The queue thread has not been started, so nothing can have changed the record since
  // submission: no status yet, and an end time of 0 while the run has not ended.
  EXPECT_EQ(submitted->getStatus(), std::nullopt);
  EXPECT_EQ(submitted->getStartTime(), kSubmitted);
  EXPECT_EQ(submitted->getEndTime(), 0);

  worker.startQueueThread();
  ASSERT_TRUE(bot.waitForRequests<pb::StreamCandleRequest>(1, 20s));
  const Online running = waitForStatus(worker, ident, OnlineStatus::RUNNING);
  // The request set none of these three values; the start fills them in from the exchange's symbol
  // list, and the same numbers must reach the bot in CreateOnlineRun below.
  EXPECT_EQ(running.getOnlineRequest()->getPricePrecision(), 2);
  EXPECT_EQ(running.getOnlineRequest()->getQuantityPrecision(), 3);
  EXPECT_EQ(running.getOnlineRequest()->getTickSize(), 1);
  EXPECT_TRUE(log.contains("Pick online : " + ident));
  EXPECT_TRUE(
      log.contains("Run online request with botName: trend, botPath: " + bot.target() +
                   ", indicatorParam: fast=9,case=trade, symbol: BTCUSDT, exchange: binance_future, cxid: trade"));
  const auto created = bot.requests<pb::CreateOnlineRunRequest>().at(0);
  EXPECT_EQ(created.exchange(), "binance_future");
  EXPECT_EQ(created.symbol(), "BTCUSDT");
  EXPECT_EQ(created.maininterval(), 5);
  EXPECT_EQ(std::vector<int32_t>(created.otherintervals().begin(), created.otherintervals().end()),
            (std::vector<int32_t>{15, 240, 5}));
  EXPECT_EQ(std::vector<int32_t>(created.btcdomintervals().begin(), created.btcdomintervals().end()),
            std::vector<int32_t>{60});
  EXPECT_EQ(created.priceprecision(), 2);
  EXPECT_EQ(created.quantityprecision(), 3);
  EXPECT_EQ(created.ticksize(), 1);
  EXPECT_EQ(created.initbar(), 2);
  EXPECT_EQ(created.botordertype(), 0);
  EXPECT_EQ(created.config().at("fast"), "9");
  EXPECT_EQ(bot.requests<pb::StreamCandleRequest>().at(0).onlineid(), "trade");

  // A buy on the forming bar: an entry with its protective orders, which becomes the record's first row.
  buySignal = true;
  // Set before the candle is pushed, because the update time expected in the file further down is
  // the clock's value when the trade was recorded.
  wallClock = kSubmitted + 1000;
  push(candle(5, kT0 + 15 * kMinute, 95.125));
  ASSERT_TRUE(waitUntil([&] { return worker.getHeldOnline(ident)->tradePointCount() == 1; }));
  // Switched off once the entry is in the record; otherwise the candle that follows the exit could
  // open a second position and add rows.
  buySignal = false;
  // Exactly one SAVE_PERIOD. The pass runs on another thread, so the file is polled afterwards and
  // not read once.
  ticker->advance(5s);  // the saver's pass
  ASSERT_TRUE(waitUntil([&] { return stored(ident)->getTradePointDtos()->size() == 1; }));
  // The row's time is kT0 + 10 minutes, one 5-minute interval before the candle's own time of kT0
  // + 15. Its price is 95.125 written with the symbol's 2 decimals, "95.13".
  TradePointDto entry(kT0 + 10 * kMinute, "95.13", "entry", "buy", 0, 0, 0.5,
                      "symbol=BTCUSDT,pricePrecision=2,tradeLog=cross");
  entry.setOrderPayload("MARKET placed");
  entry.setStoplossOrderPayload("SL_MARKET placed");
  entry.setTakeProfitOrderPayload("TP_MARKET placed");
  entry.setOrderId("mkt");
  entry.setStoplossOrderId("sl");
  entry.setTakeProfitOrderId("tp");
  // Comparing the JSON covers every field written to it at once, including those the test did not
  // set.
  EXPECT_EQ(stored(ident)->getTradePointDtos()->at(0).toJson(), entry.toJson());
  EXPECT_EQ(stored(ident)->getUpdatedTime(), kSubmitted + 1000);

  // The stop loss fills: the exit is the second row and the take profit is cancelled.
  stopLossFilled = true;
  // The order checks follow the manual ticker, so time has to move on before the next candle; the
  // candle alone would not make the run ask for the stop loss's status.
  ticker->advance(30s);
  push(candle(5, kT0 + 20 * kMinute, 96));
  ASSERT_TRUE(waitUntil([&] { return worker.getHeldOnline(ident)->tradePointCount() == 2; }));
  // Read without polling: the test relies on the cancel having reached the bot by the time the
  // second row is visible.
  EXPECT_EQ(bot.requests<pb::CancelOrderRequest>().at(0).orderid(), "tp");
  ticker->advance(5s);
  ASSERT_TRUE(waitUntil([&] { return stored(ident)->getTradePointDtos()->size() == 2; }));
  const TradePointDto exit = stored(ident)->getTradePointDtos()->at(1);
  EXPECT_EQ(exit.getStatus(), "exit");
  EXPECT_EQ(exit.getType(), "sell");
  // The exit is priced at the stop loss, not at the pushed candle's 96, which would have been a
  // gain on the entry at 95.125.
  EXPECT_EQ(exit.getPrice(), "85.00");
  EXPECT_EQ(exit.getPnl(), -5.06);  // (85 - 95.125) * 0.5, at two decimals
  // The exit comes from a protective order that filled at the exchange, so the row carries no
  // payload of a newly placed order.
  EXPECT_EQ(exit.getOrderPayload(), "");
  EXPECT_EQ(exit.getStoplossOrderPayload(), "");

  // The bot ends its stream: the record says FINISHED and when.
  wallClock = kSubmitted + 9000;
  // Ends the held stream with OK, which counts as the bot finishing the run. The wall clock was
  // moved first because the end time is taken when the stream ends.
  bot.finishHeldCalls(::grpc::Status::OK);
  EXPECT_EQ(waitForStatus(worker, ident, OnlineStatus::FINISHED).getEndTime(), kSubmitted + 9000);
  ticker->advance(5s);
  EXPECT_TRUE(waitUntil([&] { return stored(ident)->getStatus() == OnlineStatus::FINISHED; }));
}

// The ticker is never advanced here, so no periodic pass can come due after the trade; the row can
// reach the file only through a save made for the trade itself.
TEST_F(OnlineWorkerTest, ATradeReachesTheRecordFileWithoutWaitingForTheSaver) {
  OnlineWorker worker(settings);
  const std::string ident = *worker.consumeOnlineRequest(request("trend")).getIdent();
  worker.startQueueThread();
  ASSERT_TRUE(bot.waitForRequests<pb::StreamCandleRequest>(1, 20s));
  waitForStatus(worker, ident, OnlineStatus::RUNNING);
  buySignal = true;
  push(candle(5, kT0 + 15 * kMinute, 95.125));
  // No saver pass follows: a program killed now must still find the position in the file.
  EXPECT_TRUE(waitUntil([&] {
    const auto file = stored(ident);
    return file && file->getTradePointDtos() && file->getTradePointDtos()->size() == 1;
  }));
  buySignal = false;
}

TEST_F(OnlineWorkerTest, AStopWaitsForTheOrdersOfAnEntryInProgressAndSavesWhatTheyDid) {
  // `orders` is the exact sequence of order types the bot must have received, and `rows` the
  // number of trade rows left on disk: 1 for an open position, 2 for an entry and its exit.
  struct Case {
    std::string botName;
    bool refuseStopLoss;
    std::vector<pb::OrderType> orders;
    size_t rows;
    std::string stopped;  // the worker's line once the run has stopped
  };
  const std::string position = "buy 0.5 BTCUSDT entered at 95.0 by order mkt, stop-loss order sl, take-profit order tp";
  // With the stop loss accepted, the run goes on to the take profit and keeps the position. With
  // it refused, six stop-loss attempts are followed by a second MARKET order that closes the
  // position, hence two rows and no open position.
  const std::vector<Case> cases = {
      {"protected", false, {pb::MARKET, pb::SL_MARKET, pb::TP_MARKET}, 1,
       " stopped with a position open at the exchange: " + position},
      {"closed",
       true,
       {pb::MARKET, pb::SL_MARKET, pb::SL_MARKET, pb::SL_MARKET, pb::SL_MARKET, pb::SL_MARKET, pb::SL_MARKET,
        pb::MARKET},
       2,
       " stopped: no position open"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.botName);
    // Both cases share one bot. Without this, the waits below would be satisfied by the first
    // case's requests, and the order list would contain both runs.
    bot.clearRequests();
    // The bot holds its answer to the first stop-loss order until the test lets it go.
    std::mutex gate;
    std::condition_variable opened;
    bool released = false;
    bot.answer<pb::CreateOrderRequest>([&](const pb::CreateOrderRequest& r) -> Reply<pb::CreateOrderResponse> {
      pb::CreateOrderResponse answer;
      answer.set_orderid(r.type() == pb::SL_MARKET ? "sl" : r.type() == pb::TP_MARKET ? "tp" : "mkt");
      answer.set_executedprice(r.price());
      answer.set_payload(pb::OrderType_Name(r.type()) + " placed");
      answer.set_issuccess(true);
      // Only the first stop-loss order really waits; `released` stays true, so repeated ones pass
      // at once. The 20 seconds keep a failing test from hanging, but the test has to let go
      // within the 10-second call deadline, or the run sees a timeout instead of this answer.
      if (r.type() == pb::SL_MARKET) {
        std::unique_lock lock(gate);
        opened.wait_for(lock, 20s, [&] { return released; });
        answer.set_issuccess(!c.refuseStopLoss);
      }
      return answer;
    });
    // A refused stop loss is not at the exchange either.
    bot.answer<pb::GetOrderStatusRequest>([&](const pb::GetOrderStatusRequest&) -> Reply<pb::GetOrderStatusResponse> {
      pb::GetOrderStatusResponse answer;
      answer.set_status(c.refuseStopLoss ? pb::REJECTED : pb::NEW);
      answer.set_issuccess(true);
      return answer;
    });
    LogCapture log(spdlog::level::info, "marovex.web.service.online.OnlineWorker");
    // Declared outside the block because the record is read from disk after the worker is gone.
    std::string ident;
    {
      // The block ends this worker before the loop moves on. The bot's answers refer to `c`,
      // `gate`, `opened` and `released` of this round, so no run may still be calling the bot when
      // they go out of scope.
      OnlineWorker worker(settings);
      ident = *worker.consumeOnlineRequest(request(c.botName)).getIdent();
      worker.startQueueThread();
      ASSERT_TRUE(bot.waitForRequests<pb::StreamCandleRequest>(1, 20s));
      waitForStatus(worker, ident, OnlineStatus::RUNNING);
      buySignal = true;
      bot.pushToOpenStreams({[] {
        pb::StreamCandleResponse response;
        *response.mutable_candle() = candle(5, kT0 + 15 * kMinute, 95);
        return response;
      }()});
      // The second request proves that the run is in the middle of its entry step: the position
      // exists, but its stop loss is not confirmed. Stopping earlier would test a run without
      // orders.
      ASSERT_TRUE(bot.waitForRequests<pb::CreateOrderRequest>(2, 20s));  // the entry, then the held stop loss
      buySignal = false;

      std::atomic<bool> stopped{false};
      // `stop` blocks until the run's stream has ended, and that depends on the answer held back
      // here, so it needs a thread of its own while the test releases the gate.
      std::jthread stopper([&] {
        worker.stop();
        stopped = true;
      });
      EXPECT_TRUE(waitUntil([&] { return log.contains("Waiting for " + ident + " to finish placing its orders"); }));
      EXPECT_TRUE(log.contains("to finish placing its orders: each call to its bot ends within 10 s"));
      // Checked after the waiting line was logged, so `stop` is known to have begun and must still
      // be blocked by the held order.
      EXPECT_FALSE(stopped.load());
      {
        // The flag changes under the mutex so that the waiting handler cannot miss it between
        // testing the condition and going to sleep.
        std::lock_guard lock(gate);
        released = true;
      }
      opened.notify_all();
      stopper.join();
      EXPECT_TRUE(log.contains("Live run " + ident + c.stopped)) << ::testing::PrintToString(log.lines());
    }
    std::vector<pb::OrderType> types;
    for (const auto& r : bot.requests<pb::CreateOrderRequest>()) types.push_back(r.type());
    // In the "protected" case the take profit was sent after the stop had begun, which shows that
    // the step was completed and not cut off after the stop loss.
    EXPECT_EQ(types, c.orders);
    const auto record = stored(ident);
    ASSERT_TRUE(record);
    // A run that had started ends as FINISHED when the program stops, not as ERROR; the note tells
    // that the workbench ended it.
    EXPECT_EQ(record->getStatus(), OnlineStatus::FINISHED);
    ASSERT_TRUE(record->getTradePointDtos());
    EXPECT_EQ(record->getTradePointDtos()->size(), c.rows);
    EXPECT_EQ(record->getTradePointDtos()->at(0).getStatus(), "entry");
    const std::string note = record->getNote().value_or("");
    EXPECT_NE(note.find("The workbench stopped this run: its candle stream was closed"), std::string::npos) << note;
    // Checks both directions: the note must mention an open position when there is one (a single
    // row) and must not when the position was closed (two rows).
    EXPECT_EQ(note.find("position open at the exchange") != std::string::npos, c.rows == 1) << note;
  }
}

TEST_F(OnlineWorkerTest, AStopCancelsTheStartUpsAndTheirRecordsSaySo) {
  // CreateOnlineRun is never answered, so each start-up that reaches the bot stays in that call
  // until it is cancelled or its deadline passes.
  bot.answer<pb::CreateOnlineRunRequest>(marovex::testing::Hold{});
  OnlineWorker waiting(settings);  // never takes its records
  // All submissions here carry the same millisecond, and the two workers write to the same folder;
  // the distinct bot names keep their idents apart.
  const std::string unpicked = *waiting.consumeOnlineRequest(request("unpicked")).getIdent();
  OnlineWorker worker(settings);
  std::vector<std::string> idents;
  // One more than POOL_SIZE: three start-ups occupy the pool's threads, and the fourth has none
  // left to run on.
  for (const char* name : {"a", "b", "c", "d"}) idents.push_back(*worker.consumeOnlineRequest(request(name)).getIdent());
  worker.startQueueThread();
  // Without this wait the stop could arrive before the calls do, and cancelling a call in progress
  // would go untested.
  ASSERT_TRUE(bot.waitForRequests<pb::CreateOnlineRunRequest>(OnlineWorker::POOL_SIZE, 20s));

  const auto asked = std::chrono::steady_clock::now();
  worker.stop();
  waiting.stop();
  // The held calls are cancelled, not waited for until their 10 s deadline; the fourth never starts.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
  EXPECT_EQ(bot.requests<pb::CreateOnlineRunRequest>().size(), OnlineWorker::POOL_SIZE);
  idents.push_back(unpicked);
  // Five records from three situations: cancelled during CreateOnlineRun, waiting for a pool
  // thread, and never taken from the queue. All must end with the same status and note.
  for (const auto& ident : idents) {
    const auto record = stored(ident);
    ASSERT_TRUE(record) << ident;
    EXPECT_EQ(record->getStatus(), OnlineStatus::ERROR) << ident;
    EXPECT_EQ(record->getNote(),
              "Not started: the workbench stopped before the run's candle stream opened; no order was placed")
        << ident;
  }
  try {
    worker.consumeOnlineRequest(request("late"));
    ADD_FAILURE() << "accepted while stopping";
  } catch (const OnlineRequestError& e) {
    EXPECT_STREQ(e.what(), "The workbench is stopping: no live run starts now");
  }
}

TEST_F(OnlineWorkerTest, TheRecordTellsHowTheStartOrTheStreamEnded) {
  struct Case {
    std::string caseName;
    std::string coin;
    OnlineStatus status;
    std::string note;
  };
  // The first case fails at the symbol list, whose names are matched with their case: "btcusdt" is
  // not "BTCUSDT". The second fails after the bot has answered, the last two only once the stream
  // is open.
  const std::vector<Case> cases = {
      {"trade", "btcusdt", OnlineStatus::ERROR,
       "No value present: btcusdt is not among the exchange's trading symbols"},
      {"no-history", "BTCUSDT", OnlineStatus::ERROR, "the bot sent no candles for it"},
      {"stream-error", "BTCUSDT", OnlineStatus::ERROR, "StatusError: INTERNAL: bot crashed"},
      {"stream-end", "BTCUSDT", OnlineStatus::FINISHED, ""},
  };
  OnlineWorker worker(settings);
  worker.startQueueThread();
  std::vector<std::string> idents;
  for (const auto& c : cases) {
    OnlineRequest r = request("bot", c.caseName);
    r.setCoin(c.coin);
    // The queue thread is already running, so records are taken as they arrive. The three BTCUSDT
    // requests share a bot name and a millisecond, so their idents differ only by the added "-2"
    // and "-3"; the returned idents are kept for that reason.
    idents.push_back(*worker.consumeOnlineRequest(std::move(r)).getIdent());
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].caseName + " " + cases[i].coin);
    const Online record = waitForStatus(worker, idents[i], cases[i].status);
    EXPECT_NE(record.getNote().value_or("").find(cases[i].note), std::string::npos) << record.getNote().value_or("");
    // The wall clock never moves in this test, so the end time equals the submission time. A run
    // that failed to start gets an end time as well.
    EXPECT_EQ(record.getEndTime(), kSubmitted);
  }
  ticker->advance(5s);
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_TRUE(waitUntil([&] { return stored(idents[i])->getStatus() == cases[i].status; })) << idents[i];
  }
}

TEST_F(OnlineWorkerTest, AFailedStartDoesNotKeepTheNextRunFromStarting) {
  LogCapture log(spdlog::level::err, "marovex.web.service.online.OnlineRunnable");
  OnlineWorker worker(settings);
  OnlineRequest unknown = request("first");
  unknown.setCoin("NOPEUSDT");
  const std::string failed = *worker.consumeOnlineRequest(std::move(unknown)).getIdent();
  OnlineRequest withoutParameters = request("second");
  withoutParameters.setIndicatorParam(std::nullopt);  // counts as none
  const std::string next = *worker.consumeOnlineRequest(std::move(withoutParameters)).getIdent();
  worker.startQueueThread();
  waitForStatus(worker, failed, OnlineStatus::ERROR);
  waitForStatus(worker, next, OnlineStatus::RUNNING);
  // One call for two submissions: the unknown symbol fails before the bot is asked, so the call
  // inspected next is the second run's.
  ASSERT_EQ(bot.requests<pb::CreateOnlineRunRequest>().size(), 1u);
  EXPECT_TRUE(bot.requests<pb::CreateOnlineRunRequest>()[0].config().empty());
  EXPECT_TRUE(log.contains("Error running online request with botName: first, botPath: " + bot.target() +
                           ", indicatorParam: fast=9,case=trade, symbol: NOPEUSDT, exchange: binance_future, Error: "
                           "std::invalid_argument: No value present"));
}

TEST_F(OnlineWorkerTest, RefusesWhatCannotRunBeforeStoringAnything) {
  struct Case {
    std::string what;
    std::function<void(OnlineRequest&)> spoil;
    std::string message;
  };
  // Each entry alters an otherwise valid request and names a part of the expected message. The
  // first replaces the request as a whole, because it has to leave makerFee out while the other
  // required numbers are present.
  const std::vector<Case> cases = {
      {"no maker fee",
       [](OnlineRequest& r) { r = OnlineRequest::fromJson(R"({"preFetchBar":1,"initBalance":1,"takerFee":0})"); },
       "A live run needs makerFee"},
      {"limit entries", [](OnlineRequest& r) { r.setBotOrderType(domain::BotOrderType::LIMIT_ORDER); },
       "A live run places market entries only"},
      {"a path in the bot name", [](OnlineRequest& r) { r.setBotName("../x"); }, "plain file name"},
  };
  OnlineWorker worker(settings);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OnlineRequest r = request("bot");
    c.spoil(r);
    try {
      worker.consumeOnlineRequest(std::move(r));
      ADD_FAILURE() << "accepted";
    } catch (const OnlineRequestError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  // SetUp removed the folder, so its absence shows that neither a refused request nor the idle
  // worker wrote anything there.
  EXPECT_FALSE(fs::exists(folder()));
  // With "../x" as the bot name, a record path built from the ident would leave the "online"
  // folder and end up one level higher, at this place.
  EXPECT_FALSE(fs::exists(fs::path(market::WorkingFolder::APP_FOLDER()) / "x-BTCUSDT-binance_future-1700100000000.ol"));
}

TEST_F(OnlineWorkerTest, SubmissionsWithinOneMillisecondGetIdentsOfTheirOwn) {
  // The wall clock stands still, so the three submissions surely fall within one millisecond, and
  // only the added number can tell them apart.
  OnlineWorker worker(settings);
  const std::vector<std::string> idents = {*worker.consumeOnlineRequest(request("trend")).getIdent(),
                                           *worker.consumeOnlineRequest(request("trend")).getIdent(),
                                           *worker.consumeOnlineRequest(request("trend")).getIdent()};
  const std::string base = "trend-BTCUSDT-binance_future-1700100000000";
  EXPECT_EQ(idents, (std::vector<std::string>{base, base + "-2", base + "-3"}));
  for (const auto& ident : idents) {
    // Each ident has a file of its own, so a later submission has not replaced an earlier record.
    EXPECT_TRUE(stored(ident)) << ident;
    EXPECT_TRUE(worker.holds(ident));
  }
  EXPECT_FALSE(worker.holds(base + "-4"));
}

}  // namespace
}  // namespace marovex::web
