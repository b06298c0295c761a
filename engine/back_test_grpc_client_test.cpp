// The upload and the time-travel call against a real gRPC bot on loopback.

#include "engine/back_test_grpc_client.h"

#include <chrono>
#include <functional>
#include <future>
#include <stop_token>
#include <memory>
#include <string>
#include <vector>

#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include "common/duration.h"
#include "common/zoned_date_time.h"
#include "engine/duplicate_key_error.h"
#include "protocol/status_error.h"
#include "testing/test_bot/test_bot.h"

namespace marovex::engine {
namespace {

namespace pb = ::marovex::grpc::service::generated;
using common::Duration;
using google::protobuf::util::MessageDifferencer;
using testing::TestBot;

constexpr int64_t kStart = 1704067200000;  // 2024-01-01 00:00 UTC

// The braces below fill this by position, so the field order open, high, low, close, volume is
// part of every row's meaning.
struct Row {
  double open, high, low, close, volume;
};

// Double-valued bars of `period`, the first beginning at kStart.
domain::BarSeriesPtr seriesOf(Duration period, const std::vector<Row>& rows) {
  std::vector<market::Bar> bars;
  for (size_t i = 0; i < rows.size(); ++i) {
    // Bars lie end to end: bar i ends at kStart plus i + 1 periods, so the first one-minute bar
    // ends at 1704067260000. The index is cast before the product to keep the sum signed and 64
    // bits wide.
    const auto end = common::ZonedDateTime::ofEpochMilliUtc(kStart + static_cast<int64_t>(i + 1) * period.toMillis());
    bars.emplace_back(period, end, rows[i].open, rows[i].high, rows[i].low, rows[i].close, rows[i].volume);
  }
  return std::make_shared<market::BaseBarSeries>(std::move(bars));
}

// The candle the upload should hold for row i, worked out apart from the client's own conversion.
// The first five-minute row gives duration 5, start 1704067200000 and end 1704067500000.
pb::Candle candle(Duration period, size_t i, const Row& row) {
  pb::Candle c;
  c.set_duration(period.toMinutes());
  c.set_starttime(kStart + static_cast<int64_t>(i) * period.toMillis());
  c.set_endtime(kStart + static_cast<int64_t>(i + 1) * period.toMillis());
  c.set_open(row.open);
  c.set_high(row.high);
  c.set_low(row.low);
  c.set_close(row.close);
  c.set_volume(row.volume);
  return c;
}

pb::Candles candlesOf(Duration period, const std::vector<Row>& rows) {
  pb::Candles out;
  for (size_t i = 0; i < rows.size(); ++i) *out.add_candles() = candle(period, i, rows[i]);
  return out;
}

const std::vector<Row> kMinuteRows = {{10, 12, 9, 11, 1.5}, {11, 13, 10, 12.25, 0}, {12.25, 12.5, 8, 9, 7}};
const std::vector<Row> kFiveRows = {{10, 13, 8, 9, 8.5}};
const Duration kOddPeriod = Duration::ofMillis(59'999);  // keyed 0 whole minutes

// Built anew on each call, so a case may spoil its own copy. The one-minute series is both the
// main series and an entry of the other series, so the upload must carry it twice: as the candles
// and under key 1.
domain::BackTestData sampleData() {
  domain::BackTestData data;
  auto minutes = seriesOf(Duration::ofMinutes(1), kMinuteRows);
  data.setBarSeries(minutes);
  data.setOtherBarSeries({{Duration::ofMinutes(1), minutes},
                          {Duration::ofMinutes(5), seriesOf(Duration::ofMinutes(5), kFiveRows)},
                          {kOddPeriod, seriesOf(kOddPeriod, {{1, 2, 0.5, 1.5, 3}})}});
  // One hour is keyed by its 60 whole minutes.
  data.setBtcDomBarSeries({{Duration::ofHours(1), seriesOf(Duration::ofHours(1), {{50, 51, 49, 50.5, 2}})}});
  data.setCoinInfo(std::make_shared<const domain::CoinInfo>("BTCUSDT", 2, 3, 1));
  data.setBotConfig(domain::BotConfig(1, true, 50, 1000.0, 0.0002, 0.0004));
  return data;
}

// The bot is declared before the client because the client takes its address from it. Each test
// gets a fresh pair, so the requests counted in one test hold nothing from another.
class BackTestGrpcClientTest : public ::testing::Test {
 protected:
  TestBot bot;
  BackTestGrpcClient client{bot.target()};
};

// Compares the whole message, so a field that is missing, wrong or not expected at all fails the
// test.
TEST_F(BackTestGrpcClientTest, UploadCarriesEverySeriesSettingAndCoinField) {
  pb::CreateBackTestResponse response;
  response.set_backtestid("bt-42");
  bot.answer<pb::CreateBackTestRequest>(response);

  EXPECT_EQ(client.createBackTest(sampleData()), "bt-42");

  pb::CreateBackTestRequest expected;
  *expected.mutable_candles() = candlesOf(Duration::ofMinutes(1), kMinuteRows);
  (*expected.mutable_candlemap())[1] = candlesOf(Duration::ofMinutes(1), kMinuteRows);
  (*expected.mutable_candlemap())[5] = candlesOf(Duration::ofMinutes(5), kFiveRows);
  auto& odd = (*expected.mutable_candlemap())[0];
  *odd.add_candles() = candle(kOddPeriod, 0, {1, 2, 0.5, 1.5, 3});
  // Pins the duration to 0 whatever the helper worked out of 59,999 ms; the start and end still
  // lie 59,999 ms apart.
  odd.mutable_candles(0)->set_duration(0);
  (*expected.mutable_btcdomcandlemap())[60] = candlesOf(Duration::ofHours(1), {{50, 51, 49, 50.5, 2}});
  expected.set_symbol("BTCUSDT");
  expected.set_priceprecision(2);
  expected.set_quantityprecision(3);
  expected.set_ticksize(1);
  expected.set_botordertype(1);
  expected.set_isenableclosemode(true);
  expected.set_initbar(50);
  expected.set_initbalance(1000.0);
  expected.set_makerfee(0.0002);
  expected.set_takerfee(0.0004);

  const auto seen = bot.requests<pb::CreateBackTestRequest>();
  // An assertion and not an expectation, since `seen[0]` is read below and an empty list would
  // have no such element.
  ASSERT_EQ(seen.size(), 1u);
  std::string difference;
  MessageDifferencer differencer;
  // The reporter has to be set before `Compare`, which fills the text as it finds differences.
  differencer.ReportDifferencesToString(&difference);
  EXPECT_TRUE(differencer.Compare(expected, seen[0])) << difference;
  // The bot reads no close flag and no symbol on the uploaded candles.
  EXPECT_FALSE(seen[0].candles().candles(0).isclosecandle());
  EXPECT_EQ(seen[0].candles().candles(0).symbol(), "");
}

// The other series and the dominance series are left unset and must arrive as empty maps, while a
// precision of -1 must pass through unchanged instead of being refused or replaced.
TEST_F(BackTestGrpcClientTest, LocalDataTravelsWithUnknownPrecisionsAndNoDominance) {
  domain::BackTestData data;
  data.setBarSeries(seriesOf(Duration::ofMinutes(1), kMinuteRows));
  data.setCoinInfo(std::make_shared<const domain::CoinInfo>("my-coin", -1, -1, 1));
  data.setBotConfig(domain::BotConfig());
  EXPECT_EQ(client.createBackTest(data), "");  // the bot's empty id is accepted

  const auto seen = bot.requests<pb::CreateBackTestRequest>();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].priceprecision(), -1);
  EXPECT_EQ(seen[0].quantityprecision(), -1);
  EXPECT_EQ(seen[0].ticksize(), 1);
  EXPECT_TRUE(seen[0].candlemap().empty());
  EXPECT_TRUE(seen[0].btcdomcandlemap().empty());
  EXPECT_EQ(seen[0].candles().candles_size(), 3);
}

// Each case spoils one thing in otherwise valid data and names a part of the message it expects.
// The request list is checked only after the last call, so it covers all of them.
TEST_F(BackTestGrpcClientTest, BadDataFailsBeforeAnythingIsSent) {
  struct Case {
    const char* name;
    void (*spoil)(domain::BackTestData&);
    std::string message;
  };
  const std::vector<Case> cases = {
      {"two periods of one whole minute",
       [](domain::BackTestData& d) {
         // Ninety seconds and one minute are different periods in the source map but both hold one
         // whole minute, so they meet at key 1 of the upload.
         d.getMutableOtherBarSeries()[Duration::ofSeconds(90)] = seriesOf(Duration::ofSeconds(90), kFiveRows);
       },
       "Duplicate key 1 in candleMap"},
      {"dominance periods of zero minutes",
       [](domain::BackTestData& d) {
         // One and two seconds both come to 0 whole minutes; the sample's hour series stays apart
         // at key 60.
         d.getMutableBtcDomBarSeries()[Duration::ofSeconds(1)] = seriesOf(Duration::ofSeconds(1), kFiveRows);
         d.getMutableBtcDomBarSeries()[Duration::ofSeconds(2)] = seriesOf(Duration::ofSeconds(2), kFiveRows);
       },
       "Duplicate key 0 in btcDomCandleMap"},
      {"no main series", [](domain::BackTestData& d) { d.setBarSeries(nullptr); }, "no main series"},
      {"no coin", [](domain::BackTestData& d) { d.setCoinInfo(nullptr); }, "no coin"},
      {"no settings", [](domain::BackTestData& d) { d.setBotConfig(std::nullopt); }, "no bot settings"},
      {"a bar without prices",
       [](domain::BackTestData& d) {
         // No price is set at all, yet the expected text names the high, so it also pins which
         // absent price is reported.
         std::vector<market::Bar> bars = {market::BaseBar::builder()
                                               .timePeriod(Duration::ofMinutes(1))
                                               .endTime(common::ZonedDateTime::ofEpochMilliUtc(kStart + 60000))
                                               .build()};
         d.setBarSeries(std::make_shared<market::BaseBarSeries>(std::move(bars)));
       },
       "has no high price"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto data = sampleData();
    c.spoil(data);
    try {
      client.createBackTest(data);
      ADD_FAILURE() << "no failure";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  // The loop catches std::invalid_argument, which does not tell a duplicate key from other bad
  // data; here the narrower type is required.
  auto duplicate = sampleData();
  cases[0].spoil(duplicate);
  EXPECT_THROW(client.createBackTest(duplicate), DuplicateKeyError);
  EXPECT_TRUE(bot.requests<pb::CreateBackTestRequest>().empty());
}

// The status set on the bot must come out with its code and text unchanged, for the upload as well
// as for the time-travel call.
TEST_F(BackTestGrpcClientTest, BotFailuresReachTheCaller) {
  bot.answer<pb::CreateBackTestRequest>(::grpc::Status(::grpc::StatusCode::INTERNAL, "no room"));
  bot.answer<pb::GetTimeTravelRequest>(::grpc::Status(::grpc::StatusCode::NOT_FOUND, "unknown backtest"));
  try {
    client.createBackTest(sampleData());
    ADD_FAILURE() << "no failure";
  } catch (const protocol::StatusError& e) {
    EXPECT_EQ(e.code(), ::grpc::StatusCode::INTERNAL);
    EXPECT_EQ(e.description(), "no room");
  }
  EXPECT_THROW(client.getTimeTravel("bt", {}), protocol::StatusError);

  // The address is taken while this bot still runs, then the bot is stopped. Making the client
  // contacts nobody, so the failure comes from the call itself.
  TestBot gone;
  const std::string target = gone.target();
  gone.stop();
  EXPECT_THROW(BackTestGrpcClient(target).createBackTest(sampleData()), protocol::StatusError);
}

// The bot builds each answer from that request's own `len`, so an answer handed to the wrong
// caller shows up as a wrong trade log; only the call with 7 gets a buy.
TEST_F(BackTestGrpcClientTest, TimeTravelCallsFromManyThreadsShareTheClient) {
  bot.answer<pb::GetTimeTravelRequest>([](const pb::GetTimeTravelRequest& request) {
    pb::GetTimeTravelResponse response;
    response.add_signal()->set_isbuy(request.config().at("len") == "7");
    response.add_trademetadata()->set_tradelog(request.config().at("len"));
    return testing::Reply<pb::GetTimeTravelResponse>(response);
  });
  std::vector<std::future<pb::GetTimeTravelResponse>> answers;
  for (int i = 0; i < 16; ++i) {
    // The async policy gives each call its own thread; a deferred one would run inside `get()`,
    // one after the other. `i` is captured by value because the loop goes on changing it.
    answers.push_back(std::async(std::launch::async, [this, i] {
      return client.getTimeTravel("", {{"len", std::to_string(i)}, {"fast", "yes"}});
    }));
  }
  for (int i = 0; i < 16; ++i) {
    const auto answer = answers[static_cast<size_t>(i)].get();
    EXPECT_EQ(answer.trademetadata(0).tradelog(), std::to_string(i));
    EXPECT_EQ(answer.signal(0).isbuy(), i == 7);
  }
  const auto seen = bot.requests<pb::GetTimeTravelRequest>();
  ASSERT_EQ(seen.size(), 16u);
  // The requests may arrive in any order, so only what is the same in all sixteen is checked.
  for (const auto& request : seen) {
    EXPECT_EQ(request.backtestid(), "");
    EXPECT_EQ(request.config().size(), 2u);
    EXPECT_EQ(request.config().at("fast"), "yes");
  }
}

TEST_F(BackTestGrpcClientTest, BotThatNeverAnswersMeetsTheCallTimeoutOrTheStop) {
  bot.answer<pb::CreateBackTestRequest>(testing::Hold{});
  bot.answer<pb::GetTimeTravelRequest>(testing::Hold{});
  // Both calls below run one after the other, and each has to end by its own 200 ms limit.
  const BackTestGrpcClient bounded(bot.target(), std::chrono::milliseconds(200));
  for (const auto& call : std::vector<std::function<void()>>{
           [&] { bounded.createBackTest(sampleData()); }, [&] { bounded.getTimeTravel("bt", {{"len", "7"}}); }}) {
    try {
      call();
      ADD_FAILURE() << "no failure";
    } catch (const protocol::StatusError& e) {
      EXPECT_EQ(e.code(), ::grpc::StatusCode::DEADLINE_EXCEEDED);
    }
  }

  // Without a timeout the client's stop ends the wait, and later calls fail at once.
  std::stop_source stop;
  const BackTestGrpcClient stoppable(bot.target(), std::nullopt, stop.get_token());
  auto upload = std::async(std::launch::async, [&] { return stoppable.createBackTest(sampleData()); });
  // Two uploads: the bounded client's, which timed out above, and this one. Waiting for the second
  // makes sure the call is in flight when the stop comes.
  ASSERT_TRUE(bot.waitForRequests<pb::CreateBackTestRequest>(2, std::chrono::seconds(30)));
  stop.request_stop();
  // `get()` rethrows what the upload thread threw. The second call starts only after the stop was
  // requested, so the pair covers a call cut short and one begun too late.
  for (const auto& call : std::vector<std::function<void()>>{[&] { upload.get(); },
                                                             [&] { stoppable.getTimeTravel("bt", {}); }}) {
    try {
      call();
      ADD_FAILURE() << "no failure";
    } catch (const protocol::StatusError& e) {
      EXPECT_EQ(e.code(), ::grpc::StatusCode::CANCELLED);
    }
  }
}

}  // namespace
}  // namespace marovex::engine
