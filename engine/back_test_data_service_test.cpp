// Data preparation against the loopback exchange (HOME in a temporary folder) and real CSV files.

#include "engine/back_test_data_service.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/date_time_util.h"
#include "common/logging.h"
#include "engine/duplicate_key_error.h"
#include "market/source/binance_extractor.h"
#include "testing/fake_exchange/fake_exchange.h"
#include "testing/support/log_capture.h"
#include "testing/support/temporary_home.h"

namespace marovex::engine {
namespace {

namespace fs = std::filesystem;
using common::Duration;
using testing::FakeExchange;
using testing::FakeKline;

using Service = BackTestDataService;

// Gives the day's first instant in epoch milliseconds, which serves both as the open time of
// generated candles and as the base of expected bar times: minute 101 of a day is dayStart plus
// 101 * 60000.
int64_t dayStart(const std::string& day) { return common::DateTimeUtil::parseDate(day); }

// The argument order differs from the order in the cache key: here the balance 1000.0 comes
// fourth, while the key starts its settings with it (1000.0_50_true_0_2.0E-4_4.0E-4).
const domain::BotConfig kConfig(0, true, 50, 1000.0, 0.0002, 0.0004);

// One loopback exchange serves the whole suite, while every test starts with an empty data cache,
// clocks that stand still and cleared request counters, so no test depends on what another one
// prepared.
class BackTestDataServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = testing::useTemporaryHome();
    exchange_ = std::make_unique<FakeExchange>();
    // The pause between REST calls is replaced by one that returns at once, so tests that reach
    // the REST API do not wait. It is process-wide state, which is why the teardown sets it again.
    market::BinanceExtractor::setRestPause([](std::chrono::milliseconds) {});
    ::setenv("MAROVEX_ARCHIVE_BASE_URL", exchange_->baseUrl().c_str(), 1);
    ::setenv("MAROVEX_API_BASE_URL", exchange_->baseUrl().c_str(), 1);
    for (const std::string symbol : {"BTCUSDT", "BTCDOMUSDT"}) {
      // The two days of 2021 lie on either side of the BTCDOMUSDT limit; the two of 2024 are the
      // default range of exchangeData. A day missing from this list has no archive file, which the
      // failure test relies on for 2024-01-03.
      for (const std::string day : {"2021-06-21", "2021-06-22", "2024-01-01", "2024-01-02"}) {
        auto klines = FakeExchange::minuteKlines(dayStart(day), 1440);
        // The erased range is half-open: minutes 100, 101 and 102 go, leaving 1437 candles. Minute
        // 99 is then the last real bar before the gap and 101 lies in its middle.
        if (symbol == "BTCUSDT" && day == "2024-01-01") klines.erase(klines.begin() + 100, klines.begin() + 103);
        // Minutes 500 and 501 go from the second symbol, on another day, so the repair of each
        // series is tested by a gap of its own.
        if (symbol == "BTCDOMUSDT" && day == "2021-06-22") klines.erase(klines.begin() + 500, klines.begin() + 502);
        exchange_->addArchiveDay(symbol, "1m", day, klines, false);
      }
    }
    sink_ = std::make_unique<testing::LogCapture>();
  }
  static void TearDownTestSuite() {
    market::BinanceExtractor::setRestPause({});
    sink_.reset();
    exchange_.reset();
  }
  void SetUp() override {
    // Time moves only when a test advances this ticker, so expiry can be tested to the exact
    // minute without sleeping. The extractor gets a separate ticker that no test advances, so its
    // own cache does not age along with this one.
    ticker_ = std::make_shared<common::ManualTicker>();
    Service::setCacheTicker(ticker_);
    market::BinanceExtractor::setCacheTicker(std::make_shared<common::ManualTicker>());
    // Request checks count from here, so a test sees only the traffic it caused itself.
    exchange_->resetCounters();
  }

  // The end date is exclusive: the default range of 2024-01-01 to 2024-01-03 covers two days, or
  // 2880 minutes. Calls go through the cached entry point, so equal arguments within one test
  // return the same object.
  static Service::BackTestDataPtr exchangeData(const std::string& coin, const std::string& main,
                                               const Service::Intervals& others,
                                               const std::string& start = "2024-01-01",
                                               const std::string& end = "2024-01-03") {
    return Service::BackTestDataFrom(start, end, coin, main, "binance_future", others, kConfig);
  }
  // Counts requests for bars, leaving out the symbol list, which is needed even to refuse an
  // unknown coin. The default empty symbol is found in every path, so it counts the bar requests
  // of all symbols.
  static size_t candleRequests(const std::string& symbol = "") {
    size_t n = 0;
    for (const auto& r : exchange_->requests()) {
      n += r.path != "/fapi/v1/exchangeInfo" && r.path.find(symbol) != std::string::npos;
    }
    return n;
  }
  // A CSV file of one bar per row: open time, period, close price.
  static std::string writeCsv(const std::string& name, int64_t firstOpen, Duration period, int rows) {
    const fs::path path = home_ / name;
    std::ofstream out(path);
    out << "openTime,open,high,low,close,volume,endTime\n";
    for (int i = 0; i < rows; ++i) {
      const int64_t open = firstOpen + i * period.toMillis();
      // The close price rises by one per row from 10, which lets a test recognise a bar by its
      // price, and the end time is the open time plus the period. With zero rows only the header
      // line is written.
      out << open << ",10,12,9," << 10 + i << ",3," << open + period.toMillis() << "\n";
    }
    return path.string();
  }

  static fs::path home_;
  static inline std::unique_ptr<FakeExchange> exchange_;
  static inline std::unique_ptr<testing::LogCapture> sink_;
  std::shared_ptr<common::ManualTicker> ticker_;
};
fs::path BackTestDataServiceTest::home_;

TEST(BackTestDataServiceKey, JoinsEveryArgumentAndTheSettingsInShortestTexts) {
  struct Case {
    Service::Intervals others;
    domain::BotConfig config;
    std::string key;
  };
  // The second case has no other intervals, which leaves two underscores in a row. The third shows
  // the number format: 12345678.5 becomes 1.23456785E7 and 0 becomes 0.0, while 0.001 stays
  // decimal although 0.0002 is written 2.0E-4.
  const std::vector<Case> cases = {
      {{"15m", "1h"}, kConfig, "2024-01-01_2024-03-01_BTCUSDT_5m_binance_future_15m_1h_1000.0_50_true_0_2.0E-4_4.0E-4"},
      {{}, kConfig, "2024-01-01_2024-03-01_BTCUSDT_5m_binance_future__1000.0_50_true_0_2.0E-4_4.0E-4"},
      {{"1h"}, domain::BotConfig(1, false, 0, 12345678.5, 0, 0.001),
       "2024-01-01_2024-03-01_BTCUSDT_5m_binance_future_1h_1.23456785E7_0_false_1_0.0_0.001"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Service::cacheKey("2024-01-01", "2024-03-01", "BTCUSDT", "5m", "binance_future", c.others, c.config),
              c.key);
  }
}

TEST_F(BackTestDataServiceTest, ExchangeDataIsRepairedAndConvertedFromOneMinuteBars) {
  // The coin is given in lower case to test the symbol match, and "1m" is requested so that the
  // repaired one-minute series itself appears in the map and can be inspected.
  const auto data = exchangeData("btcusdt", "5m", {"15m", "1m", "1h"});

  // The exchange's own coin record, and its spelling on every candle request.
  const auto coins = market::BinanceExtractor().getCoins();
  ASSERT_EQ(data->getCoinInfo()->getSymbol(), "BTCUSDT");
  // This compares pointers, not contents: the data must carry the very record that the extractor
  // hands out.
  EXPECT_EQ(data->getCoinInfo(), coins->front());
  EXPECT_EQ(data->getCoinInfo()->getPricePrecision(), 2);
  for (const auto& r : exchange_->requests()) EXPECT_EQ(r.path.find("btcusdt"), std::string::npos) << r.path;
  EXPECT_DOUBLE_EQ(data->getBotConfig()->getInitBalance(), 1000.0);

  const auto& others = data->getOtherBarSeries();
  ASSERT_EQ(others.size(), 3u);
  const auto& minutes = others.at(Duration::ofMinutes(1));
  EXPECT_EQ(minutes->getBarCount(), 2 * 1440);  // the three missing minutes filled
  // Bar 101 was never served. The repair gives it the close of bar 99, the last real one, and a
  // volume of zero, and its begin time shows that the filled bars sit at their proper minutes.
  const auto& filled = minutes->getBar(101);
  EXPECT_EQ(filled.getBeginTime().toEpochMilli(), dayStart("2024-01-01") + 101 * 60000);
  EXPECT_EQ(filled.getClosePrice()->doubleValue(), minutes->getBar(99).getClosePrice()->doubleValue());
  EXPECT_EQ(filled.getVolume()->doubleValue(), 0.0);
  // A day has 1440 / 15 = 96 quarter hours and 1440 / 5 = 288 five-minute bars. The counts come
  // out whole only because the gap was filled before the conversion.
  EXPECT_EQ(others.at(Duration::ofMinutes(15))->getBarCount(), 2 * 96);
  EXPECT_EQ(others.at(Duration::ofHours(1))->getBarCount(), 48);
  EXPECT_EQ(data->getBarSeries()->getBarCount(), 2 * 288);
  EXPECT_EQ(data->getBarSeries()->getFirstBar().getTimePeriod(), Duration::ofMinutes(5));
  EXPECT_EQ(others.count(Duration::ofMinutes(5)), 0u);  // the main series is not added to the map
}

TEST_F(BackTestDataServiceTest, TheMainSeriesReusesTheSeriesOfItsInterval) {
  // Equal pointers prove that the main series was taken from the map and not converted a second
  // time.
  const auto hourly = exchangeData("BTCUSDT", "1h", {"1h", "4h"});
  EXPECT_EQ(hourly->getBarSeries(), hourly->getOtherBarSeries().at(Duration::ofHours(1)));

  // An unknown code counts as five minutes.
  const auto unknown = exchangeData("BTCUSDT", "7m", {"5m"});
  EXPECT_EQ(unknown->getBarSeries(), unknown->getOtherBarSeries().at(Duration::ofMinutes(5)));

  const auto minutes = exchangeData("BTCUSDT", "1m", {"1m"});
  EXPECT_EQ(minutes->getBarSeries(), minutes->getOtherBarSeries().at(Duration::ofMinutes(1)));

  const auto alone = exchangeData("BTCUSDT", "1m", {});
  EXPECT_TRUE(alone->getOtherBarSeries().empty());
  // Converted, so a series of its own.
  EXPECT_EQ(alone->getBarSeries()->getFirstBar().getTimePeriod(), Duration::ofMinutes(1));
  EXPECT_EQ(alone->getBarSeries()->getFirstBar().getBeginTime().toEpochMilli(), dayStart("2024-01-01"));
  EXPECT_NE(alone->getBarSeries(), minutes->getBarSeries());
}

TEST_F(BackTestDataServiceTest, DominanceSeriesOnlyAfterTheirFirstDay) {
  const std::string warning = "Not support BTCDOMUSDT for 2021-06-21 and before";
  // The log sink lives as long as the suite and may already hold this warning from another test,
  // so only the increase is checked.
  const size_t warnedBefore = sink_->count(warning);
  // The start date equals the last unsupported day, so this is the boundary case: no dominance
  // series, one warning and no request for their bars. One day later, below, all twelve are built.
  const auto early = exchangeData("BTCUSDT", "5m", {}, "2021-06-21", "2021-06-22");
  EXPECT_TRUE(early->getBtcDomBarSeries().empty());
  EXPECT_EQ(sink_->count(warning), warnedBefore + 1);
  EXPECT_EQ(candleRequests("BTCDOMUSDT"), 0u);

  const auto later = exchangeData("BTCUSDT", "5m", {}, "2021-06-22", "2021-06-23");
  EXPECT_EQ(sink_->count(warning), warnedBefore + 1);
  std::vector<Duration> keys;
  for (const auto& [duration, series] : later->getBtcDomBarSeries()) keys.push_back(duration);
  // The map is ordered by duration, so the keys come out from the shortest to the longest and can
  // be compared as one list.
  EXPECT_EQ(keys, (std::vector<Duration>{Duration::ofMinutes(1), Duration::ofMinutes(3), Duration::ofMinutes(5),
                                         Duration::ofMinutes(15), Duration::ofMinutes(30), Duration::ofHours(1),
                                         Duration::ofHours(2), Duration::ofHours(4), Duration::ofHours(6),
                                         Duration::ofHours(8), Duration::ofHours(12), Duration::ofDays(1)}));
  EXPECT_GT(candleRequests("BTCDOMUSDT"), 0u);
  EXPECT_EQ(BackTestDataService::btcDomIntervals(),
            (BackTestDataService::Intervals{"1m", "3m", "5m", "15m", "30m", "1h", "2h", "4h", "6h", "8h", "12h", "1d"}));
  // Its two missing minutes are filled like the coin's.
  const auto& domMinutes = later->getBtcDomBarSeries().at(Duration::ofMinutes(1));
  EXPECT_EQ(domMinutes->getBarCount(), 1440);
  // Bar 501 is the second of the two erased minutes, so it exists only through the repair.
  EXPECT_EQ(domMinutes->getBar(501).getVolume()->doubleValue(), 0.0);
  EXPECT_EQ(later->getBtcDomBarSeries().at(Duration::ofDays(1))->getBarCount(), 1);
}

TEST_F(BackTestDataServiceTest, RefusedRequestsFetchNoBarsAndAreNotCached) {
  struct Case {
    const char* coin;
    Service::Intervals others;
    std::string message;
  };
  // The main interval "5m" also appears among the others without being a duplicate; only the other
  // intervals are checked against each other. "7m" collides with "5m" because an unknown code
  // counts as five minutes.
  const std::vector<Case> cases = {
      {"FOO", {"5m"}, "FOO not found"},
      {"BTCUSDT", {"5m", "5m"}, "Duplicate key 5m: the intervals \"5m\" and \"5m\" have one duration"},
      {"BTCUSDT", {"5m", "7m"}, "Duplicate key 5m: the intervals \"5m\" and \"7m\" have one duration"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // Both kinds of refusal are caught through their common base to compare the exact text; an
    // exception of another type would escape and fail the test. The concrete types are checked
    // after the loop.
    try {
      exchangeData(c.coin, "5m", c.others);
      ADD_FAILURE() << "no failure";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
  EXPECT_THROW(exchangeData("FOO", "5m", {}), CoinNotFoundError);
  EXPECT_THROW(exchangeData("BTCUSDT", "5m", {"5m", "7m"}), DuplicateKeyError);
  // Covers every attempt above: the coin and the intervals are checked before the first bar is
  // requested.
  EXPECT_EQ(candleRequests(), 0u);

  // Equal dates give no bars; converting none fails, and again on the next try.
  EXPECT_THROW(exchangeData("BTCUSDT", "5m", {}, "2024-01-01", "2024-01-01"), std::invalid_argument);
  EXPECT_THROW(exchangeData("BTCUSDT", "5m", {}, "2024-01-01", "2024-01-01"), std::invalid_argument);
}

TEST_F(BackTestDataServiceTest, ADayThatDidNotLoadFailsThePreparationInsteadOfBeingMadeUp) {
  // 2024-01-03 is in no archive, and the REST API refuses it.
  const std::string message =
      "1 of 3 days of BTCUSDT 1m could not be loaded: 2024-01-03 (REST answered -1121: Invalid symbol.)";
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Without this reset the second attempt would count the first one's request too, and the check
    // for exactly one would fail.
    exchange_->resetCounters();
    try {
      // The exclusive end makes this three days, of which the archive holds the first two. The one
      // missing day must fail the whole preparation and not be filled like a gap of a few minutes.
      exchangeData("BTCUSDT", "5m", {"15m"}, "2024-01-01", "2024-01-04");
      ADD_FAILURE() << "no failure";
    } catch (const market::CandleDaysError& e) {
      EXPECT_EQ(e.what(), message);
    }
    EXPECT_EQ(exchange_->requests("/fapi/v1/klines").size(), 1u);  // not cached: asked again each time
  }
}

TEST_F(BackTestDataServiceTest, RepeatedRequestsShareOneObjectForAnHour) {
  const auto first = exchangeData("BTCUSDT", "5m", {"1h"});
  exchange_->resetCounters();
  const auto again = exchangeData("BTCUSDT", "5m", {"1h"});
  EXPECT_EQ(again, first);
  // Not even the symbol list was requested again, so the answer came from the cache alone.
  EXPECT_TRUE(exchange_->requests().empty());

  const auto otherBalance = Service::BackTestDataFrom("2024-01-01", "2024-01-03", "BTCUSDT", "5m", "binance_future",
                                                      {"1h"}, domain::BotConfig(0, true, 50, 2000.0, 0.0002, 0.0004));
  EXPECT_NE(otherBalance, first);
  EXPECT_DOUBLE_EQ(otherBalance->getBotConfig()->getInitBalance(), 2000.0);

  // The hit at 59 minutes must not prolong the entry's life: one minute later, exactly an hour
  // after the write, it is gone. Holding `first` keeps its address in use, so a new object cannot
  // compare equal by chance.
  ticker_->advance(std::chrono::minutes(59));
  EXPECT_EQ(exchangeData("BTCUSDT", "5m", {"1h"}), first);
  ticker_->advance(std::chrono::minutes(1));
  EXPECT_NE(exchangeData("BTCUSDT", "5m", {"1h"}), first);
}

TEST_F(BackTestDataServiceTest, TheCacheHoldsFiftyEntries) {
  const std::string path = writeCsv("bounded.csv", dayStart("2024-02-01"), Duration::ofMinutes(1), 2);
  // Only the settings change from call to call, which is enough for a key of its own, so one small
  // file can fill the cache.
  const auto prepare = [&](int32_t initBar) {
    return Service::BackTestDataFrom("", "", "X", path, "local", {}, domain::BotConfig(0, true, initBar, 1, 0, 0));
  };
  // Keeping every result alive makes the pointer checks reliable, since the address of a dropped
  // object could otherwise be used again for a new one.
  std::vector<Service::BackTestDataPtr> written;
  for (int32_t i = 0; i <= 50; ++i) written.push_back(prepare(i));
  // The order matters: the calls for 50 and 1 are hits and write nothing, whereas the call for 0
  // prepares anew and would push out a further entry, so it comes last.
  EXPECT_EQ(prepare(50), written[50]);
  EXPECT_EQ(prepare(1), written[1]);
  EXPECT_NE(prepare(0).get(), written[0].get());  // the oldest of 51 was dropped
}

TEST_F(BackTestDataServiceTest, RequestsThatDifferOnlyInSettingsShareTheBars) {
  const auto first = exchangeData("BTCUSDT", "5m", {"1h"});
  exchange_->resetCounters();
  const auto otherFee = Service::BackTestDataFrom("2024-01-01", "2024-01-03", "BTCUSDT", "5m", "binance_future",
                                                  {"1h"}, domain::BotConfig(0, true, 50, 1000.0, 0.0005, 0.0004));
  EXPECT_NE(otherFee, first);
  EXPECT_DOUBLE_EQ(otherFee->getBotConfig()->getMakerFee(), 0.0005);
  EXPECT_DOUBLE_EQ(first->getBotConfig()->getMakerFee(), 0.0002);
  // The two data objects differ, yet their series are the same pointers, so a sweep over fees
  // costs no second copy of the bars. `first` is still held here, which keeps them available for
  // sharing.
  EXPECT_EQ(otherFee->getBarSeries(), first->getBarSeries());
  EXPECT_EQ(otherFee->getOtherBarSeries().at(Duration::ofHours(1)), first->getOtherBarSeries().at(Duration::ofHours(1)));
  EXPECT_EQ(otherFee->getCoinInfo(), first->getCoinInfo());
  EXPECT_TRUE(exchange_->requests().empty());
  // Another coin or interval is other bars.
  EXPECT_NE(exchangeData("BTCUSDT", "15m", {"1h"})->getBarSeries(), first->getBarSeries());
}

TEST_F(BackTestDataServiceTest, TheCacheKeepsAtMostItsMegabytesOfBars) {
  struct Case {
    const char* setting;
    int rows;
    bool kept;
  };
  const std::vector<Case> cases = {
      {nullptr, 20'000, true},  // the default bound holds far more
      {"1", 2, true},
      {"1", 20'000, false},  // more than a megabyte of bars
      {"0", 2, false},
  };
  // Each case gets a file name of its own and thereby a new key, so an entry kept by an earlier
  // case cannot answer a later one.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.setting ? c.setting : "default") + " MB, rows " + std::to_string(c.rows));
    // The cases change the variable within one process, so they pass only if the bound is not
    // fixed at first use.
    if (c.setting != nullptr) ::setenv(Service::CACHE_MB_SETTING, c.setting, 1);
    const std::string path = writeCsv("sized" + std::to_string(n++) + ".csv", dayStart("2024-02-01"), Duration::ofMinutes(1), c.rows);
    const auto prepare = [&] { return Service::BackTestDataFrom("", "", "X", path, "local", {}, kConfig); };
    // The returned shared pointer dies at the end of this statement. Whether the weak pointer is
    // still alive afterwards therefore tells whether the cache kept the entry.
    const std::weak_ptr<const domain::BackTestData> first = prepare();  // held by nothing but the cache
    EXPECT_EQ(!first.expired(), c.kept);
    // If the entry was not kept, lock() gives null and the newly prepared object differs from it;
    // if it was, both are the same object.
    EXPECT_EQ(prepare() == first.lock(), c.kept);
    ::unsetenv(Service::CACHE_MB_SETTING);
  }
}

TEST_F(BackTestDataServiceTest, LocalFilesAreKeyedByTheirBarPeriod) {
  const int64_t open = dayStart("2024-02-01");
  const std::string main = writeCsv("main.csv", open, Duration::ofMinutes(5), 12);
  const std::string hourly = writeCsv("hourly.csv", open, Duration::ofHours(1), 3);
  const std::string quarter = writeCsv("quarter.csv", open, Duration::ofMinutes(15), 4);

  // The start date is deliberately unreadable: local data must not parse it. The hourly file is
  // listed before the shorter one, as the map is keyed by bar period and not by position.
  const auto data = Service::BackTestDataFrom("not a date", "", "MYCOIN", main, "local", {hourly, quarter}, kConfig);
  EXPECT_EQ(data->getCoinInfo()->getSymbol(), "MYCOIN");
  EXPECT_EQ(data->getCoinInfo()->getPricePrecision(), -1);
  EXPECT_EQ(data->getCoinInfo()->getQuantityPrecision(), -1);
  EXPECT_EQ(data->getCoinInfo()->getTickSize(), 1);
  EXPECT_EQ(data->getBarSeries()->getBarCount(), 12);
  // Row 11 was written with a close of 10 + 11 = 21, so the last row was read and the order kept.
  EXPECT_EQ(data->getBarSeries()->getBar(11).getClosePrice()->doubleValue(), 21);
  ASSERT_EQ(data->getOtherBarSeries().size(), 2u);
  EXPECT_EQ(data->getOtherBarSeries().at(Duration::ofHours(1))->getBarCount(), 3);
  EXPECT_EQ(data->getOtherBarSeries().at(Duration::ofMinutes(15))->getBarCount(), 4);
  EXPECT_TRUE(data->getBtcDomBarSeries().empty());
  EXPECT_TRUE(exchange_->requests().empty());

  // This file starts an hour later and has other rows, but its bars also last one hour. The period
  // alone decides, so it counts as a duplicate.
  const std::string hourlyAgain = writeCsv("hourly-again.csv", open + 3600000, Duration::ofHours(1), 2);
  EXPECT_THROW(Service::BackTestDataFrom("", "", "MYCOIN", main, "local", {hourly, hourlyAgain}, kConfig),
               DuplicateKeyError);
  // With only a header line there is no first bar to take the period from. The exchange text
  // "binance_spot" also shows that anything but "binance_future" is read from files.
  const std::string empty = writeCsv("empty.csv", open, Duration::ofHours(1), 0);
  EXPECT_THROW(Service::BackTestDataFrom("", "", "MYCOIN", main, "binance_spot", {empty}, kConfig),
               std::out_of_range);
}

TEST_F(BackTestDataServiceTest, AFailedPreparationIsTriedAgain) {
  const std::string path = (home_ / "late.csv").string();
  // The file must be absent for the first call to fail. Writing it under the same path leaves the
  // key unchanged, so the second call would fail as well if the failure had been cached.
  fs::remove(path);
  EXPECT_ANY_THROW(Service::BackTestDataFrom("", "", "X", path, "local", {}, kConfig));
  writeCsv("late.csv", dayStart("2024-02-01"), Duration::ofMinutes(1), 2);
  EXPECT_EQ(Service::BackTestDataFrom("", "", "X", path, "local", {}, kConfig)->getBarSeries()->getBarCount(), 2);
}

}  // namespace
}  // namespace marovex::engine
