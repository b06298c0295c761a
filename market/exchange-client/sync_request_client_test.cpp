/*
 * Runs the market-data client end to end against a fake exchange that serves prepared or canned
 * answers and records what it was sent. A test usually sets the answer first, makes a call through
 * a new client pointed at the fake's base URL, then checks the returned records or the exception,
 * and last the recorded requests. The fixture is built anew for each test, so answers and
 * recordings do not carry over. Log levels and environment variables belong to the process
 * instead, so the tests that change them put them back or clear them before their assertions.
 */
#include "market/exchange-client/sync_request_client.h"

#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "market/exchange-client/binance_api_exception.h"
#include "market/exchange-client/http_client.h"
#include "market/exchange-client/rest_api_request_impl.h"
#include "common/logging.h"
#include "testing/fake_exchange/fake_exchange.h"
#include "testing/support/log_capture.h"

namespace marovex::market {
namespace {

using marovex::testing::FakeExchange;
using marovex::testing::FakeSymbol;

// In milliseconds, as are the query's times: kDay + n * 60000 is the opening of minute n, so kDay
// + 9 * 60000 = 1704067740000 opens the tenth candle.
constexpr int64_t kDay = 1704067200000;  // 2024-01-01T00:00Z
constexpr const char* kKlines = "/fapi/v1/klines";
constexpr const char* kInfo = "/fapi/v1/exchangeInfo";

class SyncRequestClientTest : public ::testing::Test {
 protected:
  // Thirty candles cover minutes 0 to 29. Tests that count candles must stay inside that range or
  // they get fewer than their limit.
  void SetUp() override { fake.addKlines("BTCUSDT", "1m", FakeExchange::minuteKlines(kDay, 30)); }

  // Each call makes a new client. In `client()->...` the temporary lives to the end of the full
  // expression, and results come back by value, so they may outlive it.
  std::unique_ptr<SyncRequestClient> client() { return SyncRequestClient::create("", "", RequestOptions{fake.baseUrl()}); }

  // The failure of `call`, which must be a BinanceApiException.
  template <typename Call>
  BinanceApiException failureOf(Call call) {
    // An exception of another type is not caught here; it leaves the helper and GoogleTest reports
    // it as a failure of the test.
    try {
      call();
    } catch (const BinanceApiException& e) {
      return e;
    }
    // ASSERT macros cannot be used in a function that returns a value, so a non-fatal failure is
    // recorded and a placeholder exception returned. The test fails even if later expectations
    // happen to match the placeholder.
    ADD_FAILURE() << "the call succeeded";
    return BinanceApiException(std::nullopt, "");
  }

  FakeExchange fake;
};

TEST_F(SyncRequestClientTest, SendsTheKlineQueryInOrderWithoutKey) {
  // Both ends of the range are inclusive: minutes 0 to 9 give 10 candles. The limit of 1400 is far
  // above that, so here the end time bounds the result.
  auto candles = client()->getCandlestick("BTCUSDT", CandlestickInterval::ONE_MINUTE, kDay, kDay + 9 * 60000, 1400);
  // Must stop the test on a mismatch, because front() and back() of an empty vector are undefined.
  ASSERT_EQ(candles.size(), 10u);
  EXPECT_EQ(*candles.front().getOpenTime(), kDay);
  EXPECT_EQ(*candles.back().getOpenTime(), kDay + 9 * 60000);
  EXPECT_EQ(candles.front().getOpen()->toString(), "42000");  // "42000.0", normalised

  // The exchange refuses both (no interval, no symbol); the queries they sent are what matters here.
  EXPECT_THROW(client()->getCandlestick("BTCUSDT", std::nullopt, kDay, std::nullopt, 5), BinanceApiException);
  EXPECT_THROW(client()->getCandlestick("", CandlestickInterval::ONE_MINUTE, std::nullopt, kDay, std::nullopt),
               BinanceApiException);
  // Refused calls are recorded too, so the two that threw follow the successful one, in call
  // order.
  auto seen = fake.requests(kKlines);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].query, "symbol=BTCUSDT&interval=1m&startTime=" + std::to_string(kDay) +
                               "&endTime=" + std::to_string(kDay + 9 * 60000) + "&limit=1400");
  EXPECT_EQ(seen[1].query, "symbol=BTCUSDT&startTime=" + std::to_string(kDay) + "&limit=5");
  EXPECT_EQ(seen[2].query, "interval=1m&endTime=" + std::to_string(kDay));
  for (const auto& request : seen) {
    EXPECT_EQ(request.headers.count("X-MBX-APIKEY"), 0u);
    EXPECT_EQ(request.query.find("signature"), std::string::npos);
    ASSERT_EQ(request.headers.count("client_SDK_Version"), 1u);
    EXPECT_EQ(request.headers.find("Content-Type")->second, "application/x-www-form-urlencoded");
  }
}

TEST_F(SyncRequestClientTest, PreparedRequestsCarryHeadersInOrderAndLogTheirAddress) {
  RestApiRequestImpl impl("key", "secret", RequestOptions{fake.baseUrl()});
  marovex::testing::LogCapture capture(spdlog::level::info, "marovex.market.exchange.RestApiRequestImpl");
  ::testing::internal::CaptureStdout();
  RestApiRequest<ExchangeInformation> info = impl.getExchangeInformation();
  const std::string printed = ::testing::internal::GetCapturedStdout();
  // Only whole log lines reach the console: no bare address that the next log line runs into.
  EXPECT_TRUE(printed.empty() || printed.back() == '\n') << printed;
  EXPECT_EQ(printed.find(fake.baseUrl() + "\n"), std::string::npos) << printed;
  EXPECT_EQ(capture.linesWithLevel(), (std::vector<std::string>{"info Exchange request " + fake.baseUrl() + kInfo}));
  EXPECT_EQ(info.request.method, "GET");
  // The "?" is there even without parameters, whereas the logged address above ends at the path.
  EXPECT_EQ(info.request.url, fake.baseUrl() + kInfo + "?");
  ASSERT_EQ(info.request.headers.size(), 2u);
  EXPECT_EQ(info.request.headers[0].name, "Content-Type");
  EXPECT_EQ(info.request.headers[1].name, "client_SDK_Version");
  // "key" is the very API key passed to the constructor above, so finding it in a header value
  // would mean it had leaked.
  for (const HttpHeader& header : info.request.headers) EXPECT_EQ(header.value.find("key"), std::string::npos);

  RestApiRequestImpl bad("", "", RequestOptions{"not a url"});
  ::testing::internal::CaptureStdout();
  // The builder is called directly, so the URL error arrives under its own type and not as a
  // BinanceApiException.
  EXPECT_THROW(bad.getExchangeInformation(), HttpUrlError);
  ::testing::internal::GetCapturedStdout();
}

TEST_F(SyncRequestClientTest, LogsRequestAndAnswerAtDebugLevelWithoutKey) {
  auto logger = common::getLogger("marovex.market.exchange.RestApiInvoker");
  const auto level = logger->level();
  // The level is saved first and restored right after the call, ahead of the assertions, because a
  // failing ASSERT leaves the test early and would keep debug output on for later tests.
  logger->set_level(spdlog::level::debug);
  marovex::testing::LogCapture capture(spdlog::level::debug, logger->name());
  fake.setResponse(kInfo, 200, R"({"code":-1,"msg":"busy"})");
  ::testing::internal::CaptureStdout();
  auto e = failureOf([&] { SyncRequestClient::create("my-key", "my-secret", RequestOptions{fake.baseUrl()})
                               ->getExchangeInformation(); });
  ::testing::internal::GetCapturedStdout();
  logger->set_level(level);
  EXPECT_STREQ(e.what(), "[Executing] -1: busy");
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{"Request URL " + fake.baseUrl() + kInfo + "?",
                                                       R"(Response =====> {"code":-1,"msg":"busy"})"}));
  const auto seen = fake.requests(kInfo);
  ASSERT_EQ(seen.size(), 1u);
  // Key and secret both start with "my-", so one search covers the two.
  for (const auto& [name, value] : seen[0].headers) {
    EXPECT_EQ(value.find("my-"), std::string::npos) << name;
  }
}

TEST_F(SyncRequestClientTest, ReadsTheExchangeInformation) {
  // Fields not named here keep their defaults, and the expectations on BTCUSDT such as "TRADING"
  // and "PoW" rest on those.
  fake.setExchangeInfo(FakeExchange::exchangeInfoJson(
      {FakeSymbol{.symbol = "BTCUSDT", .tickSize = "0.10"},
       FakeSymbol{.symbol = "OLDUSDT", .status = "SETTLING", .pricePrecision = 4, .underlyingSubType = {}}}));
  ExchangeInformation info = client()->getExchangeInformation();
  EXPECT_EQ(fake.requests(kInfo).at(0).query, "");
  EXPECT_EQ(info.getTimezone(), "UTC");
  EXPECT_EQ(info.getServerTime(), 1704067200123);
  ASSERT_EQ(info.getRateLimits()->size(), 3u);
  EXPECT_EQ(info.getRateLimits()->at(0).getRateLimitType(), "REQUEST_WEIGHT");
  EXPECT_EQ(info.getRateLimits()->at(0).getLimit(), 2400);
  EXPECT_TRUE(info.getExchangeFilters()->empty());
  ASSERT_EQ(info.getSymbols()->size(), 2u);
  const ExchangeInfoEntry& btc = info.getSymbols()->at(0);
  EXPECT_EQ(btc.getSymbol(), "BTCUSDT");
  EXPECT_EQ(btc.getStatus(), "TRADING");
  EXPECT_EQ(btc.getDeliveryDate(), 4133404800000);
  EXPECT_EQ(btc.getPricePrecision(), 2);
  EXPECT_EQ(btc.getMaintMarginPercent()->toString(), "2.5");
  EXPECT_EQ(btc.getUnderlyingSubType(), (std::vector<std::string>{"PoW"}));
  EXPECT_EQ(btc.getOrderTypes()->front(), "LIMIT");
  const auto& filters = *btc.getFilters();
  ASSERT_EQ(filters.size(), 4u);
  ASSERT_EQ(filters[0].size(), 4u);  // one map per key of the price filter
  // Filter entries are reached by position, so these checks also fix the order of the keys within
  // a filter.
  EXPECT_EQ(filters[0][3], (JsonDict{{"tickSize", "0.10"}}));
  EXPECT_EQ(filters[2][0], (JsonDict{{"limit", "200"}}));
  EXPECT_EQ(info.getSymbols()->at(1).getStatus(), "SETTLING");
  EXPECT_TRUE(info.getSymbols()->at(1).getUnderlyingSubType()->empty());
}

TEST_F(SyncRequestClientTest, FailsTheWholeCallOnAMissingMandatoryKey) {
  std::string json = FakeExchange::exchangeInfoJson({FakeSymbol{.symbol = "BTCUSDT"}});
  // The trailing comma is part of the text removed, which keeps the JSON well formed. If the text
  // were not found, erase would throw std::out_of_range and the test would fail rather than pass
  // unnoticed.
  const std::string key = "\"underlyingSubType\":[\"PoW\"],";
  json.erase(json.find(key), key.size());
  // "filters" is read after "underlyingSubType", so its bad value is never reached.
  const std::string filters = "\"filters\":[";
  // The original array moves to a key of another name, so its closing bracket still matches.
  // Reading "filters" first would give a different error from the one expected below.
  json.replace(json.find(filters), filters.size(), "\"filters\":7,\"otherFilters\":[");
  fake.setExchangeInfo(json);
  auto e = failureOf([&] { client()->getExchangeInformation(); });
  EXPECT_EQ(e.getErrType(), std::optional<std::string>("RuntimeError"));
  EXPECT_STREQ(e.what(), "[Json] Get json item field: underlyingSubType does not exist");
}

TEST_F(SyncRequestClientTest, JudgesAnswersByContentNotByStatus) {
  struct Case {
    int status;
    std::string body;
    std::optional<std::string> type;  // absent: success
    std::string message;
  };
  const std::string rows = FakeExchange::klinesJson(FakeExchange::minuteKlines(kDay, 2));
  const std::vector<Case> cases = {
      {400, R"({"code":-1121,"msg":"Invalid symbol."})", "ExecuteError", "[Executing] -1121: Invalid symbol."},
      {500, rows, std::nullopt, ""},
      {200, R"({"code":200,"msg":"ok"})", "RuntimeError", "[Json] Get json item field: data does not exist"},
      {200, "", "RuntimeError", "[Json] Unknown error when parse: "},
      {502, "<html>Bad Gateway</html>", "RuntimeError", "[Json] Fail to parse json: <html>Bad Gateway</html>"},
  };
  auto call = [&] { return client()->getCandlestick("BTCUSDT", CandlestickInterval::ONE_MINUTE, kDay, std::nullopt, 2); };
  for (const Case& c : cases) {
    fake.setResponse(kKlines, c.status, c.body);
    // Success needs its own branch, since failureOf records a failure when nothing is thrown. The
    // 500 answer with valid rows goes this way.
    if (!c.type) {
      EXPECT_EQ(call().size(), 2u) << c.body;
      continue;
    }
    auto e = failureOf(call);
    EXPECT_EQ(e.getErrType(), c.type) << c.body;
    EXPECT_EQ(std::string(e.what()), c.message) << c.body;
  }
  // A short row fails the whole call with the element getters' untyped bounds failure.
  fake.setResponse(kKlines, 200, R"([[1704067200000,"1"]])");
  // The row has two elements, so the failure comes from reading index 2 or beyond.
  auto e = failureOf(call);
  EXPECT_EQ(e.getErrType(), std::nullopt);
  EXPECT_STREQ(e.what(), "[Json] Index is out of bound or array is null");
}

TEST_F(SyncRequestClientTest, TransportFailuresAreEnvironmentErrors) {
  std::string closedUrl;
  {
    // The inner scope destroys this exchange before the call, leaving an address where nothing
    // should answer; the copied string outlives it.
    FakeExchange gone;
    closedUrl = gone.baseUrl();
  }
  auto e = failureOf([&] { SyncRequestClient::create("", "", RequestOptions{closedUrl})->getExchangeInformation(); });
  EXPECT_EQ(e.getErrType(), std::optional<std::string>("EnvironmentError"));
  // rfind with position 0 tests for a prefix. The rest of the message comes from the transport and
  // may vary.
  EXPECT_EQ(std::string(e.what()).rfind("[Invoking] Unexpected error: ", 0), 0u) << e.what();
}

TEST_F(SyncRequestClientTest, TakesTheBaseUrlFromTheSetting) {
  ::setenv("MAROVEX_API_BASE_URL", (fake.baseUrl() + "/").c_str(), 1);
  RequestOptions options;
  ::unsetenv("MAROVEX_API_BASE_URL");
  // The setting is read when the options are constructed, so it survives the unsetenv, and its
  // trailing slash is dropped. The next line shows that a later construction reads the environment
  // again.
  EXPECT_EQ(options.url, fake.baseUrl());
  EXPECT_EQ(RequestOptions().url, "https://fapi.binance.com");
  EXPECT_EQ(SyncRequestClient::create("", "", options)->getExchangeInformation().getSymbols()->size(), 2u);
}

TEST_F(SyncRequestClientTest, ServesManyThreadsAtOnce) {
  // Holding each answer back for 50 ms makes the calls overlap; without it one could finish before
  // the next starts, and the in-flight check below could fail.
  fake.setDelay(std::chrono::milliseconds(50));
  constexpr int kThreads = 8;
  // Sized before the threads start, so each writes its own element without a lock and nothing is
  // reallocated.
  std::vector<size_t> sizes(kThreads);
  {
    // The jthread destructors join at the end of this block, so the results and the recordings are
    // read after all calls have finished.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        // Starts are staggered by a minute: the last thread, t = 7, reads minutes 7 to 11, still
        // within the 30 loaded, so each gets its full 5.
        sizes[t] = client()->getCandlestick("BTCUSDT", CandlestickInterval::ONE_MINUTE, kDay + t * 60000,
                                            std::nullopt, 5).size();
      });
    }
  }
  for (size_t size : sizes) EXPECT_EQ(size, 5u);
  EXPECT_EQ(fake.requests(kKlines).size(), static_cast<size_t>(kThreads));
  // How many of the eight calls overlap depends on scheduling, so more than one is all that can be
  // required.
  EXPECT_GT(fake.maxInFlight(), 1);
}

// Slow by nature: the server accepts the request and never answers, so the read limit must end the call.
TEST_F(SyncRequestClientTest, ASilentServerFailsTheCallAfterTheReadTimeOut) {
  fake.setSilent(kInfo);
  auto e = failureOf([&] { client()->getExchangeInformation(); });
  // A time-out has the same type and message prefix as a refused connection, so callers cannot
  // tell the two apart by type.
  EXPECT_EQ(e.getErrType(), std::optional<std::string>("EnvironmentError"));
  EXPECT_EQ(std::string(e.what()).rfind("[Invoking] Unexpected error: ", 0), 0u) << e.what();
  EXPECT_EQ(fake.requests(kInfo).size(), 1u);  // not retried
}

}  // namespace
}  // namespace marovex::market
