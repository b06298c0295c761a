// The blocking calls against a real gRPC bot on loopback.

#include "protocol/bot_client.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include "protocol/bot_channel.h"
#include "testing/test_bot/test_bot.h"

namespace marovex::protocol {
namespace {

using google::protobuf::util::MessageDifferencer;
using marovex::testing::Hold;
using marovex::testing::RawBytes;
using marovex::testing::Reply;
using marovex::testing::TestBot;
using namespace std::chrono_literals;

// Upper bound on waits for the bot or a worker thread. It is generous because a passing test is
// not meant to get near it, while a broken one still ends.
constexpr auto kWait = 30s;

// GoogleTest builds a new fixture for every test, so scripted answers and recorded requests start
// afresh. `bot` must stay declared before `client`: the client's initializer reads the bot's
// target, and reverse destruction drops the client first.
class BotClientTest : public ::testing::Test {
 protected:
  TestBot bot;
  BotClient client{createBotChannel(bot.target(), BotChannelKind::BackTest)};
};

// Scripts the bot's answer, makes the call and compares both directions: the answer the caller got
// and the request the bot recorded. Scripts and records are looked up by request type, so the
// count of one holds only if that type has not been sent to this bot before.
template <class Request, class Response, class Call>
void expectRoundTrip(TestBot& bot, const Request& request, const Response& response, Call call) {
  SCOPED_TRACE(Request::descriptor()->name());
  bot.answer<Request>(response);
  EXPECT_TRUE(MessageDifferencer::Equals(call(request), response));
  const auto seen = bot.requests<Request>();
  // Guards `seen[0]` below. A fatal failure here returns from this helper only, so the caller goes
  // on with its next call.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(MessageDifferencer::Equals(seen[0], request));
}

// The blocks share one bot, which works because each uses a request type of its own. A new block
// for a type already used here would break the count in `expectRoundTrip`.
TEST_F(BotClientTest, EveryUnaryCallRoundTrips) {
  {
    pb::GetTimeTravelRequest request;
    request.set_backtestid("b1");
    (*request.mutable_config())["len"] = "14";
    pb::GetTimeTravelResponse response;
    response.add_signal()->set_isbuy(true);
    response.add_trademetadata()->set_price(101.5);
    response.mutable_chartlist()->add_charts()->add_plotlist()->set_style(pb::COLUMN);
    expectRoundTrip(bot, request, response, [&](const auto& r) { return client.getTimeTravel(r); });
  }
  {
    pb::CreateBackTestRequest request;
    request.mutable_candles()->add_candles()->set_close(2.5);
    (*request.mutable_candlemap())[5].add_candles()->set_duration(5);
    request.set_priceprecision(-1);
    pb::CreateBackTestResponse response;
    response.set_backtestid("bt-7");
    expectRoundTrip(bot, request, response,
                    [&](const auto& r) { return client.createBackTest(r); });
  }
  {
    pb::CreateOnlineRunRequest request;
    request.set_exchange("binance_future");
    request.add_btcdomintervals(60);
    (*request.mutable_config())["len"] = "14";
    pb::CreateOnlineResponse response;
    response.set_onlineid("r1");
    (*response.mutable_btcdomcandlemap())[60].add_candles()->set_symbol("BTCDOMUSDT");
    expectRoundTrip(bot, request, response,
                    [&](const auto& r) { return client.createOnlineRun(r); });
  }
  {
    pb::GetTradeMetadataRequest request;
    request.set_onlineid("r1");
    request.set_tradetype(2);
    request.set_idx(5);
    pb::GetTradeMetadataResponse response;
    response.mutable_trademetadata()->set_tradelog("abc");
    expectRoundTrip(bot, request, response,
                    [&](const auto& r) { return client.getTradeMetadata(r); });
  }
  {
    pb::GetSignalRequest request;
    request.set_idx(-1);
    pb::GetSignalResponse response;
    response.mutable_signal()->set_isclosesell(true);
    expectRoundTrip(bot, request, response, [&](const auto& r) { return client.getSignal(r); });
  }
  {
    pb::GetOrderStatusRequest request;
    request.set_orderid("A1");
    request.set_symbol("BTCUSDT");
    pb::GetOrderStatusResponse response;
    response.set_status(static_cast<pb::OrderStatus>(4));
    response.set_payload("{}");
    expectRoundTrip(bot, request, response,
                    [&](const auto& r) { return client.getOrderStatus(r); });
  }
  {
    pb::CreateOrderRequest request;
    request.set_side(pb::SELL);
    request.set_type(pb::SL_MARKET);
    request.set_price("2.5");
    pb::CreateOrderResponse response;
    response.set_orderid("A1");
    response.set_issuccess(true);
    response.set_executedprice("2.5");
    expectRoundTrip(bot, request, response, [&](const auto& r) { return client.createOrder(r); });
  }
  {
    pb::CancelOrderRequest request;
    request.set_orderid("A1");
    pb::CancelOrderResponse response;  // the bot reports the cancel as not done
    response.set_payload("unknown order");
    expectRoundTrip(bot, request, response, [&](const auto& r) {
      const auto answer = client.cancelOrder(r);
      // `issuccess` was never set, so it reads as false. A refused cancel thus comes back as an
      // ordinary answer, not as a StatusError.
      EXPECT_FALSE(answer.issuccess());
      return answer;
    });
  }
}

TEST_F(BotClientTest, UnscriptedMethodAnswersItsEmptyResponse) {
  const auto answer = client.getSignal(pb::GetSignalRequest());
  // The submessage is absent, yet `signal()` may still be read: protobuf then returns the default
  // instance, whose fields hold their defaults.
  EXPECT_FALSE(answer.has_signal());
  EXPECT_FALSE(answer.signal().isbuy());
}

// Runs `call` and hands back a copy of the StatusError it threw. Exceptions of other types pass
// through to GoogleTest. A call that succeeds is recorded as a failure here, and the OK status
// returned then fails the caller's check of the code too.
StatusError callError(const std::function<void()>& call) {
  try {
    call();
  } catch (const StatusError& e) {
    return e;
  }
  ADD_FAILURE() << "the call did not fail";
  return StatusError(::grpc::StatusCode::OK, "");
}

TEST_F(BotClientTest, NonOkStatusReachesTheCallerWithCodeAndText) {
  // The third argument is gRPC's binary error details. It travels as trailing metadata under the
  // key looked up below, apart from the status text.
  bot.answer<pb::GetTimeTravelRequest>(
      ::grpc::Status(::grpc::StatusCode::FAILED_PRECONDITION, "no such backtest", "details"));
  const auto error = callError([&] { client.getTimeTravel(pb::GetTimeTravelRequest()); });
  EXPECT_EQ(error.code(), ::grpc::StatusCode::FAILED_PRECONDITION);
  EXPECT_EQ(error.description(), "no such backtest");
  EXPECT_STREQ(error.what(), "FAILED_PRECONDITION: no such backtest");
  const auto details = error.trailers().find("grpc-status-details-bin");
  // Has to be fatal, since the next line dereferences the iterator.
  ASSERT_NE(details, error.trailers().end());
  EXPECT_EQ(details->second, "details");
}

TEST_F(BotClientTest, UndecodableAnswerFailsCancelled) {
  const std::vector<std::pair<const char*, std::string>> answers = {
      {"length past the end", std::string("\x0A\x05\x10\x01", 4)},
      {"invalid UTF-8 payload", std::string("\x12\x01\xFF", 3)},
  };
  for (const auto& [name, bytes] : answers) {
    SCOPED_TRACE(name);
    // Scripting the same request type again must replace the earlier answer, so that each pass
    // meets its own bytes.
    bot.answer<pb::GetOrderStatusRequest>(RawBytes{bytes});
    const auto error = callError([&] { client.getOrderStatus(pb::GetOrderStatusRequest()); });
    EXPECT_EQ(error.code(), ::grpc::StatusCode::CANCELLED);
  }
}

TEST_F(BotClientTest, AnswerOfOtherThanOneMessageFails) {
  pb::GetSignalResponse signal;
  signal.mutable_signal()->set_isbuy(true);
  // A valid encoded answer, so the cases below differ only in how many messages arrive, not in
  // whether they decode.
  const auto encoded = signal.SerializeAsString();
  struct Case {
    const char* name;
    std::vector<std::string> messages;
    ::grpc::StatusCode code;
  };
  const std::vector<Case> cases = {
      {"two answers", {encoded, encoded}, ::grpc::StatusCode::CANCELLED},
      {"no answer", {}, ::grpc::StatusCode::INTERNAL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bot.answer<pb::GetSignalRequest>(marovex::testing::RawAnswers{c.messages});
    const auto error = callError([&] { client.getSignal(pb::GetSignalRequest()); });
    EXPECT_EQ(error.code(), c.code);
  }
  // The control case: the same bytes sent once through the same raw path succeed, so the errors
  // above come from the message count alone.
  bot.answer<pb::GetSignalRequest>(marovex::testing::RawAnswers{{encoded}});
  EXPECT_TRUE(client.getSignal(pb::GetSignalRequest()).signal().isbuy());
}

TEST_F(BotClientTest, UndeclaredOrderSideOrTypeIsNeverSent) {
  // Zero is accepted for both fields, as the tests that send a default request show. So {2, 0}
  // must be refused for its side alone and {0, 4} for its type alone, while {-1, -1} covers
  // negative numbers.
  for (const auto& [side, type] : std::vector<std::pair<int, int>>{{2, 0}, {0, 4}, {-1, -1}}) {
    pb::CreateOrderRequest request;
    request.set_side(static_cast<pb::OrderSide>(side));
    request.set_type(static_cast<pb::OrderType>(type));
    EXPECT_THROW(client.createOrder(request), std::invalid_argument);
  }
  EXPECT_TRUE(bot.requests<pb::CreateOrderRequest>().empty());
}

TEST_F(BotClientTest, StopRequestCancelsAWaitingCall) {
  bot.answer<pb::GetTimeTravelRequest>(Hold{});
  // Written by the worker and read only after `join()`, which orders the two accesses without a
  // lock. Declared before the worker so that it outlives the thread.
  std::optional<StatusError> failure;
  // The lambda takes a stop token first, so std::jthread passes its own. If the assertion below
  // returns early, the thread's destructor requests the stop and joins, which also ends the held
  // call.
  std::jthread worker([&](std::stop_token stop) {
    try {
      client.getTimeTravel(pb::GetTimeTravelRequest(), stop);
    } catch (const StatusError& e) {
      failure = e;
    }
  });
  // Makes sure the call is already waiting at the bot when the stop comes. Without this the stop
  // could win the race, and the test would cover the already stopped case instead.
  ASSERT_TRUE(bot.waitForRequests<pb::GetTimeTravelRequest>(1, kWait));
  worker.request_stop();
  worker.join();
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->code(), ::grpc::StatusCode::CANCELLED);
  EXPECT_EQ(failure->description(), "Thread interrupted");
}

TEST_F(BotClientTest, AlreadyStoppedCallerSendsNothing) {
  std::stop_source stopped;
  stopped.request_stop();
  const auto error = callError([&] { client.getSignal(pb::GetSignalRequest(), stopped.get_token()); });
  EXPECT_EQ(error.code(), ::grpc::StatusCode::CANCELLED);
  EXPECT_TRUE(bot.requests<pb::GetSignalRequest>().empty());
}

TEST_F(BotClientTest, HeldCallEndsWithTheStatusTheBotFinishesItWith) {
  bot.answer<pb::CreateOrderRequest>(Hold{});
  // Declared before the thread that sets it, so it is destroyed only after that thread has been
  // joined. An empty optional stands for a call that returned normally.
  std::promise<std::optional<StatusError>> ended;
  // A call that the finish misses is cancelled when the caller stops, so the test fails instead of hanging.
  std::jthread caller([&](std::stop_token stop) {
    try {
      client.createOrder(pb::CreateOrderRequest(), stop);
      ended.set_value(std::nullopt);
    } catch (const StatusError& e) {
      ended.set_value(e);
    }
  });
  // Safe to take after the thread has started: the shared state exists from the promise's
  // construction and keeps a value that was set early.
  auto outcome = ended.get_future();
  ASSERT_TRUE(bot.waitForRequests<pb::CreateOrderRequest>(1, kWait));
  bot.finishHeldCalls(::grpc::Status(::grpc::StatusCode::ABORTED, "exchange closed"));
  // The bounded wait comes first because `get()` alone would block without limit if the call never
  // ended.
  ASSERT_EQ(outcome.wait_for(kWait), std::future_status::ready);
  const auto failure = outcome.get();
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->code(), ::grpc::StatusCode::ABORTED);
}

TEST_F(BotClientTest, TimeoutBoundsEveryUnaryCallOfItsClient) {
  bot.answer<pb::CreateOrderRequest>(Hold{});
  // Shares the fixture's channel but not its settings: the timeout belongs to the client, and the
  // fixture's client has none.
  const BotClient bounded(client.channel(), 300ms);
  const auto started = std::chrono::steady_clock::now();
  const auto error = callError([&] { bounded.createOrder(pb::CreateOrderRequest()); });
  EXPECT_EQ(error.code(), ::grpc::StatusCode::DEADLINE_EXCEEDED);
  // Only a lower bound is checked, which shows that the call did not give up early. An upper bound
  // would depend on the machine's load.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
  // The bot got it (it may record it only after the client gave up): its outcome is unknown.
  EXPECT_TRUE(bot.waitForRequests<pb::CreateOrderRequest>(1, kWait));
  // Exactly one record shows that the timed out order was not sent again.
  EXPECT_EQ(bot.requests<pb::CreateOrderRequest>().size(), 1u);
  // A fast answer is untouched by the bound.
  EXPECT_NO_THROW(bounded.getSignal(pb::GetSignalRequest()));
}

TEST_F(BotClientTest, ConcurrentCallsShareOneChannel) {
  // The answer is computed from the request: "bars" = "3" yields three signals. An answer
  // delivered to the wrong caller would therefore show up as a wrong count.
  bot.answer<pb::GetTimeTravelRequest>([](const pb::GetTimeTravelRequest& request) {
    pb::GetTimeTravelResponse response;
    const int bars = std::stoi(request.config().at("bars"));
    for (int i = 0; i < bars; ++i) {
      response.add_signal();
    }
    return response;
  });
  constexpr int kCalls = 8;
  // Starts at -1 because 0 is a real result, expected from call 0. Each worker writes only its own
  // element, so no lock is needed.
  std::vector<int> received(kCalls, -1);
  {
    // The inner scope matters: the jthread destructors join at its closing brace, before the
    // results are read.
    std::vector<std::jthread> workers;
    for (int i = 0; i < kCalls; ++i) {
      // `i` is captured by value because the loop goes on changing it while the workers run.
      workers.emplace_back([&, i] {
        pb::GetTimeTravelRequest request;
        request.set_backtestid("shared");
        (*request.mutable_config())["bars"] = std::to_string(i);
        received[static_cast<std::size_t>(i)] = client.getTimeTravel(request).signal_size();
      });
    }
  }
  for (int i = 0; i < kCalls; ++i) {
    EXPECT_EQ(received[static_cast<std::size_t>(i)], i);
  }
  EXPECT_EQ(bot.requests<pb::GetTimeTravelRequest>().size(), static_cast<std::size_t>(kCalls));
}

// gRPC refuses received messages above 4 MiB unless the channel raises that limit. Both channel
// kinds are tried, as each could be configured differently.
TEST(BotClient, AnswersAbove4MiBAreAcceptedOnEveryChannel) {
  TestBot bot;
  pb::GetTimeTravelResponse timeTravel;
  auto* values = timeTravel.mutable_chartlist()->add_charts()->add_plotlist()->mutable_valuelist();
  // 7,500,000 floats of 4 bytes each are 30,000,000 bytes, about seven times the default limit.
  values->Resize(7'500'000, 0.5f);  // about 30 MB
  bot.answer<pb::GetTimeTravelRequest>(timeTravel);
  pb::CreateOnlineResponse history;
  for (int i = 0; i < 600'000; ++i) {  // about 30 MB of candles
    auto* candle = history.mutable_candles()->add_candles();
    // The LL suffix forces 64-bit arithmetic: the last offset, 599,999 * 60,000 = 35,999,940,000,
    // does not fit in a 32-bit int.
    candle->set_endtime(1'700'000'000'000 + i * 60'000LL);
    candle->set_close(37'000.5);
    candle->set_volume(12.25);
  }
  bot.answer<pb::CreateOnlineRunRequest>(history);
  for (const auto kind : {BotChannelKind::BackTest, BotChannelKind::Live}) {
    const BotClient client(createBotChannel(bot.target(), kind));
    EXPECT_EQ(client.getTimeTravel(pb::GetTimeTravelRequest())
                  .chartlist()
                  .charts(0)
                  .plotlist(0)
                  .valuelist_size(),
              7'500'000);
    EXPECT_EQ(client.createOnlineRun(pb::CreateOnlineRunRequest()).candles().candles_size(),
              600'000);
  }
}

// Finds a port by binding to port 0, which lets the kernel choose a free one, then reading the
// choice back and closing the socket. The socket never listens, so nothing accepts connections
// there.
int unusedLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zero initialization leaves `sin_port` at 0, the request for a port of the kernel's choice.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

TEST(BotClient, UnreachableBotFailsAtOnceWithUnavailable) {
  // Making the channel succeeds even with nobody listening, so the failure appears at the first
  // call. This client has no timeout, so a call that waited for the bot would hang the test.
  const BotClient client(createBotChannel("127.0.0.1:" + std::to_string(unusedLoopbackPort()),
                                          BotChannelKind::Live));
  const auto error = callError([&] { client.getSignal(pb::GetSignalRequest()); });
  EXPECT_EQ(error.code(), ::grpc::StatusCode::UNAVAILABLE);
}

}  // namespace
}  // namespace marovex::protocol
