// A live run through the real program over HTTP, with a test bot that is also the exchange: the program is
// killed while the run holds a position, and its next start lists the run as what it is.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>

#include "testing/fake_exchange/fake_exchange.h"
#include "testing/support/wait_until.h"
#include "testing/support/workbench_fixture.h"
#include "testing/test_bot/exchange_book.h"
#include "testing/test_bot/live_bot_answers.h"
#include "testing/test_bot/test_bot.h"
#include "web/document/online_request.h"
#include "web/store/online_collection.h"

namespace marovex::web {
namespace {

namespace pb = ::marovex::grpc::service::generated;
using marovex::testing::ExchangeBook;
using marovex::testing::Reply;
using marovex::testing::StreamScript;
using marovex::testing::TestBot;
using marovex::testing::waitUntil;
using namespace std::chrono_literals;

// Start of the test's time line in milliseconds; the candle times below are offsets from it, so 15
// * kMinute lands on 00:15 UTC.
constexpr int64_t kT0 = 1'700'006'400'000;  // 2023-11-15 00:00 UTC
constexpr int64_t kMinute = 60'000;

// The test process plays both sides the program talks to: the bot answers its gRPC calls and the
// fake exchange its HTTP calls. Both outlive the killed program, so the restarted one finds them
// still there.
class LiveRunFlowTest : public testing::WorkbenchTest {
 protected:
  LiveRunFlowTest() : WorkbenchTest(MAROVEX_PROGRAM) {}

  void SetUp() override {
    bot.answer<pb::CreateOnlineRunRequest>([](const pb::CreateOnlineRunRequest&) -> Reply<pb::CreateOnlineResponse> {
      pb::CreateOnlineResponse answer;
      answer.set_onlineid("cx-1");
      // History of three candles at 00:05, 00:10 and 00:15 with the values 91, 92 and 93.
      for (int i = 1; i <= 3; ++i) {
        *answer.mutable_candles()->add_candles() = testing::liveCandle(5, kT0 + i * 5 * kMinute, 90 + i);
      }
      return answer;
    });
    // The script holds no candles and keeps the stream open, so the test alone decides when a
    // candle arrives.
    bot.streamCandles(StreamScript{{}, ::grpc::Status::OK, /*holdOpen=*/true});
    bot.answer<pb::GetSignalRequest>([](const pb::GetSignalRequest&) -> Reply<pb::GetSignalResponse> {
      pb::GetSignalResponse answer;
      answer.mutable_signal()->set_isbuy(true);
      return answer;
    });
    bot.answer<pb::GetTradeMetadataRequest>(testing::entryDetails());
  }

  std::map<std::string, std::string> environment() const { return {{"MAROVEX_API_BASE_URL", fakeExchange.baseUrl()}}; }

  // Posts one live run and returns its ident, or an empty string on failure. The checks are
  // EXPECT, since a fatal ASSERT cannot be used in a function that returns a value.
  std::string submit() {
    OnlineRequest request;
    request.setBotName("live");
    request.setCoin("BTCUSDT");
    request.setExchange("binance_future");
    request.setMainInterval("5m");
    request.setBotPath(bot.target());
    request.setPreFetchBar(2);
    request.setInitBalance(1000);
    request.setMakerFee(0.0002);
    request.setTakerFee(0.0004);
    httplib::Client client("127.0.0.1", port_);
    const auto res = client.Post("/api/online", request.toJson(), "application/json");
    EXPECT_TRUE(res);
    if (!res) return {};
    EXPECT_EQ(res->status, 200) << res->body;
    std::smatch ident;
    // The raw string needs its own delimiter because the pattern itself contains a closing
    // parenthesis followed by a quote.
    EXPECT_TRUE(std::regex_search(res->body, ident, std::regex(R"re("ident":"([^"]+)")re"))) << res->body;
    return ident.size() > 1 ? ident[1].str() : std::string();
  }

  testing::FakeExchange fakeExchange;
  TestBot bot;
  // Declared after the bot it is built on, as members are initialised in the order of declaration.
  ExchangeBook book{bot};
};

TEST_F(LiveRunFlowTest, ARunKilledWithAPositionOpenIsListedAsErrorNamingItsOrders) {
  serve(environment());
  const std::string ident = submit();
  // The stream must be open before the candle is pushed, as the push goes to open streams.
  ASSERT_TRUE(bot.waitForRequests<pb::StreamCandleRequest>(1, 20s));
  pb::StreamCandleResponse candle;
  *candle.mutable_candle() = testing::liveCandle(5, kT0 + 15 * kMinute, 92);
  bot.pushToOpenStreams({candle});
  // The long, its stop loss and its take profit are booked, and the record on disk holds the entry.
  ASSERT_TRUE(waitUntil([&] { return book.booked(pb::TP_MARKET).size() == 1; }, 20s));
  // Reads the stored record directly, not through the program. The kill must wait for this: an
  // entry not yet saved could not be named after the restart.
  ASSERT_TRUE(waitUntil(
      [&] {
        const auto stored = OnlineCollection().getOnlineById(ident);
        return stored && stored->getStatus() == OnlineStatus::RUNNING && stored->getTradePointDtos() &&
               stored->getTradePointDtos()->size() == 1;
      },
      20s));

  // SIGKILL cannot be caught, so no shut-down step runs and the record stays RUNNING on disk.
  program_->signal(SIGKILL);
  ASSERT_TRUE(program_->waitForExit(10s).has_value());
  program_ = start(environment(), "restarted");  // output files of its own: the port read is its own
  port_ = program_->waitForAddress();

  httplib::Client client("127.0.0.1", port_);
  const auto list = client.Get("/api/online?page=1&pageSize=10");
  ASSERT_TRUE(list) << httplib::to_string(list.error());
  EXPECT_NE(list->body.find(R"("status":"ERROR")"), std::string::npos) << list->body;
  const auto stored = OnlineCollection().getOnlineById(ident);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->getStatus(), OnlineStatus::ERROR);
  const std::string note = stored->getNote().value_or("");
  EXPECT_NE(note.find("The workbench stopped while this run was live"), std::string::npos) << note;
  // The expected order ids come from the book in the test process, which the kill did not touch.
  EXPECT_NE(note.find("by order " + book.booked(pb::MARKET).at(0) + ", stop-loss order " +
                      book.booked(pb::SL_MARKET).at(0) + ", take-profit order " + book.booked(pb::TP_MARKET).at(0)),
            std::string::npos)
      << note;
  EXPECT_EQ(stop(), 0);
}

}  // namespace
}  // namespace marovex::web
