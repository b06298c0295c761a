// The connector against a real gRPC test bot on loopback.

#include "online/exchange_grpc_connector.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include "testing/support/log_capture.h"
#include "testing/test_bot/test_bot.h"

namespace marovex::online {
namespace {

namespace pb = ::marovex::grpc::service::generated;
using marovex::testing::LogCapture;
using marovex::testing::Reply;
using marovex::testing::StreamItem;
using marovex::testing::StreamScript;
using marovex::testing::TestBot;
using namespace std::chrono_literals;

// Upper bound for waiting on a stream, so a stream that never ends fails its test instead of
// hanging it. A passing test returns as soon as the event arrives.
constexpr auto kWait = 30s;

class ExchangeGrpcConnectorTest : public ::testing::Test {
 protected:
  // Declared before the connector and so destroyed after it: the connector joins its stream
  // threads while the bot still exists.
  TestBot bot;
  ExchangeGrpcConnector connector{bot.target(), LiveCallTimeouts{10s, 10s}};
};

// Neighbouring arguments of the same type get different values (fees 0.0002 and 0.0004;
// precisions, tick size and order type 4, 1, 4, 0), so swapping two neighbours would make the
// comparison with the expected request fail.
TEST_F(ExchangeGrpcConnectorTest, CreateOnlineSendsEveryField) {
  pb::CreateOnlineResponse answer;
  answer.set_onlineid("run-1");
  // A nested candle in the answer lets the comparison show that the response comes back whole, not
  // just its run id.
  answer.mutable_candles()->add_candles()->set_close(2.5);
  bot.answer<pb::CreateOnlineRunRequest>(answer);

  const auto got = connector.createOnline("binance_future", "ADAUSDT", 15, {60, 240}, {5}, 1000.5, 200, true, 0.0002,
                                          0.0004, 4, 1, 4, 0, {{"fast", "9"}, {"slow", "21"}});

  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(got, answer));
  pb::CreateOnlineRunRequest expected;
  expected.set_exchange("binance_future");
  expected.set_symbol("ADAUSDT");
  expected.set_maininterval(15);
  expected.add_otherintervals(60);
  expected.add_otherintervals(240);
  expected.add_btcdomintervals(5);
  expected.set_initbalance(1000.5);
  expected.set_initbar(200);
  expected.set_isenableclosemode(true);
  expected.set_makerfee(0.0002);
  expected.set_takerfee(0.0004);
  expected.set_priceprecision(4);
  expected.set_quantityprecision(1);
  expected.set_ticksize(4);
  expected.set_botordertype(0);
  (*expected.mutable_config())["fast"] = "9";
  (*expected.mutable_config())["slow"] = "21";
  const auto seen = bot.requests<pb::CreateOnlineRunRequest>();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(seen[0], expected)) << seen[0].DebugString();

  // The second call covers empty lists and an empty config. It also sends order type 1, since the
  // 0 of the first call could equally come from a field left at its default.
  connector.createOnline("x", "Y", 1, {}, {}, 0, 0, false, 0, 0, 0, 0, 0, 1, {});
  const auto empty = bot.requests<pb::CreateOnlineRunRequest>().at(1);
  EXPECT_EQ(empty.otherintervals_size(), 0);
  EXPECT_EQ(empty.btcdomintervals_size(), 0);
  EXPECT_TRUE(empty.config().empty());
  EXPECT_EQ(empty.botordertype(), 1);
}

TEST_F(ExchangeGrpcConnectorTest, CreateOrderMapsSideAndTypeAndSendsTextsUnchanged) {
  struct Case {
    int32_t side, type;
    pb::OrderSide wireSide;
    pb::OrderType wireType;
  };
  // Pairs each plain number with its wire value. The four rows go through every accepted type, 0
  // to 3, and use both sides.
  const std::vector<Case> cases = {{0, 0, pb::BUY, pb::MARKET},    {1, 1, pb::SELL, pb::LIMIT},
                                   {1, 2, pb::SELL, pb::SL_MARKET}, {0, 3, pb::BUY, pb::TP_MARKET}};
  pb::CreateOrderResponse answer;
  answer.set_orderid("ex-1");
  answer.set_issuccess(true);
  answer.set_executedprice("0.5");
  bot.answer<pb::CreateOrderRequest>(answer);
  for (const auto& c : cases) {
    // Neither text is a plain decimal: trimming, parsing or reformatting would change the space,
    // the trailing zeros, the letter or the exponent, and the checks below would fail.
    const auto got = connector.createOrder("id-1", "ADAUSDT", c.side, c.type, " 0.0100x", "1e3");
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(got, answer));
    const auto seen = bot.requests<pb::CreateOrderRequest>().back();
    EXPECT_EQ(seen.orderid(), "id-1");
    EXPECT_EQ(seen.symbol(), "ADAUSDT");
    EXPECT_EQ(seen.side(), c.wireSide);
    EXPECT_EQ(seen.type(), c.wireType);
    EXPECT_EQ(seen.price(), " 0.0100x");
    EXPECT_EQ(seen.quantity(), "1e3");
  }
  // Side 2 and type 4 lie just past the accepted ranges. The request count afterwards is still
  // four, one for each table row, which proves that the refusal came before sending.
  EXPECT_THROW(connector.createOrder("id", "ADAUSDT", 2, 0, "1", "1"), std::invalid_argument);
  EXPECT_THROW(connector.createOrder("id", "ADAUSDT", 0, 4, "1", "1"), std::invalid_argument);
  EXPECT_EQ(bot.requests<pb::CreateOrderRequest>().size(), cases.size());
}

TEST_F(ExchangeGrpcConnectorTest, GetOrderStatusReturnsAndLogsTheBotsStatus) {
  struct Case {
    int number;
    bool isSuccess;
    std::string name;
    bool warns;
  };
  // FILLED appears twice because only its combination with a false success flag may warn. The
  // numbers 4 and 99 have no name in the schema, and 99 with a false flag shows that failure alone
  // does not trigger the warning.
  const std::vector<Case> cases = {{0, true, "NEW", false},        {1, true, "PARTIALLY_FILLED", false},
                                   {2, true, "FILLED", false},     {2, false, "FILLED", true},
                                   {3, true, "CANCELED", false},   {4, true, "UNRECOGNIZED", false},
                                   {99, false, "UNRECOGNIZED", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    // A new capture for each case keeps earlier lines out, so the first line read below belongs to
    // this case. Info level is needed because the status line is logged there.
    LogCapture log(spdlog::level::info, "marovex.core.online.ExchangeGrpcConnector");
    pb::GetOrderStatusResponse answer;
    // The cast puts numbers into the message that the enum does not name, as a bot with a
    // different schema could send.
    answer.set_status(static_cast<pb::OrderStatus>(c.number));
    answer.set_issuccess(c.isSuccess);
    answer.set_payload("p" + std::to_string(c.number));
    bot.answer<pb::GetOrderStatusRequest>(answer);

    // Compared as integers because an unnamed number must come through unchanged: 99 is returned
    // as 99, although the log shows it as UNRECOGNIZED.
    EXPECT_EQ(static_cast<int>(connector.getOrderStatus("ADAUSDT", "sl-1")), c.number);

    const auto seen = bot.requests<pb::GetOrderStatusRequest>().back();
    EXPECT_EQ(seen.orderid(), "sl-1");
    EXPECT_EQ(seen.symbol(), "ADAUSDT");
    EXPECT_EQ(log.lines().at(0), "Order sl-1 status: " + c.name + ", payload: p" + std::to_string(c.number));
    EXPECT_EQ(log.contains("counted as filled"), c.warns);
  }
}

// Runs both outcomes through the same call: the refusal must come back as a normal response and
// leave a warning with the bot's payload, without throwing.
TEST_F(ExchangeGrpcConnectorTest, CancelOrderReportsWhetherTheBotCancelled) {
  for (const bool done : {true, false}) {
    pb::CancelOrderResponse answer;
    answer.set_issuccess(done);
    answer.set_payload(done ? "cancelled" : "unknown order");
    bot.answer<pb::CancelOrderRequest>(answer);
    LogCapture log(spdlog::level::warn, "marovex.core.online.ExchangeGrpcConnector");
    EXPECT_EQ(connector.cancelOrder("ADAUSDT", "tp-1").issuccess(), done);
    EXPECT_EQ(log.contains("Cancel of order tp-1 was not done: unknown order"), !done);
  }
  // Two loop passes and exactly two requests: a refused cancel is not sent again.
  const auto seen = bot.requests<pb::CancelOrderRequest>();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].orderid(), "tp-1");
  EXPECT_EQ(seen[0].symbol(), "ADAUSDT");
}

// The bot answers after 600 ms, which lies between the two limits of 300 ms and 10 s. Creating the
// run must therefore succeed and the status call must run out of time; if the limits were swapped
// or shared, one of the two checks would fail.
TEST_F(ExchangeGrpcConnectorTest, CreatingTheRunWaitsLongerThanOtherCalls) {
  ExchangeGrpcConnector bounded(bot.target(), LiveCallTimeouts{10s, 300ms});
  bot.answer<pb::CreateOnlineRunRequest>([](const pb::CreateOnlineRunRequest&) -> Reply<pb::CreateOnlineResponse> {
    std::this_thread::sleep_for(600ms);
    return pb::CreateOnlineResponse();
  });
  bot.answer<pb::GetOrderStatusRequest>([](const pb::GetOrderStatusRequest&) -> Reply<pb::GetOrderStatusResponse> {
    std::this_thread::sleep_for(600ms);
    return pb::GetOrderStatusResponse();
  });
  EXPECT_NO_THROW(bounded.createOnline("x", "Y", 1, {}, {}, 0, 0, false, 0, 0, 0, 0, 0, 0, {}));
  try {
    bounded.getOrderStatus("ADAUSDT", "id");
    ADD_FAILURE() << "the call outlived its timeout";
  } catch (const protocol::StatusError& e) {
    EXPECT_EQ(e.code(), ::grpc::StatusCode::DEADLINE_EXCEEDED);
  }
}

// What one stream delivered, and on which threads.
struct StreamRecord {
  // Guards the fields below except the two atomics, which the candle callback updates outside the
  // lock. Tests read the fields without it only once the stream has ended.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<pb::Candle> candles;
  std::vector<protocol::StatusError> errors;
  int completions = 0;
  // Number of candle callbacks running at this moment; it should never be above one for a single
  // stream.
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::optional<std::thread::id> handlerThread;
  bool oneHandlerThread = true;

  // Waits until the stream has reported an error or completion, and returns false when kWait
  // passes first. The predicate is checked before sleeping, so an end that came earlier is not
  // missed. Candles are complete by then, because the end is reported after the last candle's
  // callback has returned.
  bool waitForEnd() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kWait, [&] { return completions + errors.size() > 0; });
  }
};

// The start time doubles as a sequence number, from which tests check the order of delivery.
pb::StreamCandleResponse candleItem(int64_t startTime) {
  pb::StreamCandleResponse item;
  item.mutable_candle()->set_starttime(startTime);
  item.mutable_candle()->set_symbol("ADAUSDT");
  item.mutable_candle()->set_close(0.5);
  return item;
}

// Starts a stream whose callbacks write into the record. They hold it by reference, so it must
// outlive the stream's last callback, whereas the action is copied because the callbacks run after
// this function returns.
void startRecording(ExchangeGrpcConnector& connector, StreamRecord& record,
                    std::function<void(const pb::Candle&)> action = {}) {
  pb::StreamCandleRequest request;
  request.set_onlineid("run-1");
  connector.streamCandle(
      request,
      [&record, action](const pb::Candle& candle) {
        // fetch_add returns the value before the increment: the first callback sees 0, while a
        // second one entering before the first has left would see 1 and set the overlap flag.
        if (record.inside.fetch_add(1) != 0) record.overlapped = true;
        {
          std::lock_guard lock(record.mutex);
          // Compares with the thread of the previous candle, so a single change of thread during
          // the stream clears the flag for good.
          if (record.handlerThread && *record.handlerThread != std::this_thread::get_id()) {
            record.oneHandlerThread = false;
          }
          record.handlerThread = std::this_thread::get_id();
        }
        // Runs without the lock, so a slow or blocking action does not hold up other users of the
        // record, and inside the counted section, so an overlap during it is noticed. A candle is
        // recorded only after its action has returned.
        if (action) action(candle);
        {
          std::lock_guard lock(record.mutex);
          record.candles.push_back(candle);
        }
        record.inside.fetch_sub(1);
      },
      [&record](const protocol::StatusError& error) {
        // Notifying with the lock held keeps a waiting test from returning, and destroying the
        // record, while the condition variable is still in use.
        std::lock_guard lock(record.mutex);
        record.errors.push_back(error);
        record.changed.notify_all();
      },
      [&record] {
        std::lock_guard lock(record.mutex);
        ++record.completions;
        record.changed.notify_all();
      });
}

// Checks order, one-at-a-time delivery and the use of one thread, with a handler slow enough for
// later candles to arrive while it is still busy.
TEST_F(ExchangeGrpcConnectorTest, StreamDeliversCandlesOneAtATimeWhileTheHandlerMakesBlockingCalls) {
  constexpr int kCandles = 20;
  std::vector<StreamItem> items;
  for (int i = 0; i < kCandles; ++i) items.emplace_back(candleItem(i));
  items.emplace_back(pb::StreamCandleResponse());  // a response without a candle
  bot.streamCandles(StreamScript{items});
  pb::GetOrderStatusResponse filled;
  filled.set_status(pb::FILLED);
  filled.set_issuccess(true);
  bot.answer<pb::GetOrderStatusRequest>(filled);
  StreamRecord record;
  // Filled on the stream's thread without a lock of its own. That is enough because handlers do
  // not overlap, and the test reads it only after waitForEnd, whose mutex orders the accesses.
  std::vector<pb::OrderStatus> statuses;

  startRecording(connector, record, [&](const pb::Candle& candle) {
    // Blocking calls on the stream's own channel, then a pause that the stream must wait out.
    statuses.push_back(connector.getOrderStatus(candle.symbol(), std::to_string(candle.starttime())));
    // The answer is ignored, but a failure would not go unnoticed: an exception from the handler
    // cancels the stream, and the check for no errors below would fail.
    connector.createOrder("o", candle.symbol(), 0, 0, "1", "1");
    std::this_thread::sleep_for(2ms);
  });

  ASSERT_TRUE(record.waitForEnd());
  EXPECT_EQ(record.completions, 1);
  EXPECT_TRUE(record.errors.empty());
  // Twenty numbered candles and the one from the response without a candle make 21.
  ASSERT_EQ(record.candles.size(), kCandles + 1u);
  for (int i = 0; i < kCandles; ++i) EXPECT_EQ(record.candles[i].starttime(), i);
  // The response without a candle is not skipped; its handler receives a default message.
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(record.candles.back(), pb::Candle()));
  EXPECT_FALSE(record.overlapped);
  EXPECT_TRUE(record.oneHandlerThread);
  // The handler did not run on the test's thread, so streamCandle did not read the stream in its
  // caller.
  EXPECT_NE(*record.handlerThread, std::this_thread::get_id());
  EXPECT_EQ(statuses, std::vector<pb::OrderStatus>(kCandles + 1, pb::FILLED));
  EXPECT_EQ(bot.requests<pb::StreamCandleRequest>().at(0).onlineid(), "run-1");
}

// One candle precedes the failure, which shows that delivered data is kept and that the stream
// ends with either an error or a completion, not both. The error text joins the status name and
// the bot's message.
TEST_F(ExchangeGrpcConnectorTest, StreamEndedByTheBotWithAnErrorReachesTheErrorConsumer) {
  bot.streamCandles(StreamScript{{candleItem(1)}, ::grpc::Status(::grpc::StatusCode::UNAVAILABLE, "socket closed")});
  StreamRecord record;
  startRecording(connector, record);
  ASSERT_TRUE(record.waitForEnd());
  ASSERT_EQ(record.candles.size(), 1u);
  ASSERT_EQ(record.errors.size(), 1u);
  EXPECT_EQ(record.errors[0].code(), ::grpc::StatusCode::UNAVAILABLE);
  EXPECT_STREQ(record.errors[0].what(), "UNAVAILABLE: socket closed");
  EXPECT_EQ(record.completions, 0);
}

TEST_F(ExchangeGrpcConnectorTest, DestroyingTheConnectorEndsAnOpenStream) {
  // The bot holds the stream open after its candle, so the end observed below can only come from
  // the connector's destructor.
  bot.streamCandles(StreamScript{{candleItem(1)}, ::grpc::Status::OK, /*holdOpen=*/true});
  StreamRecord record;
  {
    // Lives in an inner scope so that its destructor runs before the checks, while the record
    // outside outlasts the stream's callbacks.
    ExchangeGrpcConnector own(bot.target(), LiveCallTimeouts{10s, 10s});
    startRecording(own, record);
    // Makes sure the stream has reached the bot before the connector goes, so an open stream is
    // cancelled and not one still starting. The candle count is left unchecked, since the cancel
    // may overtake the candle.
    ASSERT_TRUE(bot.waitForRequests<pb::StreamCandleRequest>(1, kWait));
  }
  ASSERT_EQ(record.errors.size(), 1u);  // delivered before the destructor returned
  EXPECT_EQ(record.errors[0].code(), ::grpc::StatusCode::CANCELLED);
}

// Building the connector must succeed even though nobody listens, because connection trouble shows
// only when a call is made.
TEST(ExchangeGrpcConnector, UnreachableBotFailsAtTheFirstCall) {
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  // The port in the zeroed address is 0, so the system picks a free one; getsockname then reads
  // which it was.
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ::close(probe);  // nothing listens on this port now
  // The port is held in network byte order and must be converted before it is printed into the
  // target.
  const std::string target = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));

  ExchangeGrpcConnector connector(target, LiveCallTimeouts{10s, 10s});
  try {
    connector.getOrderStatus("ADAUSDT", "id");
    ADD_FAILURE() << "an unreachable bot answered";
  } catch (const protocol::StatusError& e) {
    // UNAVAILABLE, and not DEADLINE_EXCEEDED, shows that the refused connection itself was
    // reported instead of the 10 s limit running out.
    EXPECT_EQ(e.code(), ::grpc::StatusCode::UNAVAILABLE);
  }
}

// The settings come from environment variables, which belong to the whole process. They are
// cleared first so that inherited values cannot hide the defaults, and again at the end so that
// later tests do not see them.
TEST(LiveCallTimeouts, SettingsOrGenerousDefaults) {
  ::unsetenv("MAROVEX_LIVE_CREATE_TIMEOUT_S");
  ::unsetenv("MAROVEX_LIVE_CALL_TIMEOUT_S");
  EXPECT_EQ(LiveCallTimeouts::fromSettings().createOnlineRun, 600s);
  EXPECT_EQ(LiveCallTimeouts::fromSettings().call, 60s);
  ::setenv("MAROVEX_LIVE_CREATE_TIMEOUT_S", "900", 1);
  ::setenv("MAROVEX_LIVE_CALL_TIMEOUT_S", "5", 1);
  // The new values show up without a restart, so the environment is read again by each
  // fromSettings call and not cached from the first.
  EXPECT_EQ(LiveCallTimeouts::fromSettings().createOnlineRun, 900s);
  EXPECT_EQ(LiveCallTimeouts::fromSettings().call, 5s);
  ::setenv("MAROVEX_LIVE_CALL_TIMEOUT_S", "0", 1);
  // The create timeout is still a valid 900 here, so the exception can only be due to the zero
  // call timeout.
  EXPECT_THROW(LiveCallTimeouts::fromSettings(), std::invalid_argument);
  ::unsetenv("MAROVEX_LIVE_CREATE_TIMEOUT_S");
  ::unsetenv("MAROVEX_LIVE_CALL_TIMEOUT_S");
}

}  // namespace
}  // namespace marovex::online
