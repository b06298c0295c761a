/*
 * Drives BinanceExtractor from getCandles and getCoins down to the HTTP requests, against a fake
 * exchange that serves archive files, REST pages and the symbol list. The fixture shares one
 * exchange and one log capture among the tests of a suite; before each test it restores the base
 * URLs, installs a new manual clock, which empties the in-memory caches, and resets the counters.
 * Day cache files are not removed between tests, so each candle test works with symbols of its
 * own. Besides the bars, the tests check request counts, cache files and log lines, which show
 * where a day came from.
 */
#include "market/source/binance_extractor.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <memory>

#include <gtest/gtest.h>

#include "common/date_time_util.h"
#include "common/file_util.h"
#include "market/source/candlestick_list_json.h"
#include "market/source/working_folder.h"
#include "testing/fake_exchange/fake_exchange.h"
#include "testing/support/log_capture.h"
#include "testing/support/temporary_home.h"

namespace marovex::market {
namespace {

namespace fs = std::filesystem;
using testing::FakeExchange;
using testing::FakeKline;
using testing::FakeSymbol;

const Duration kMinute = Duration::ofMinutes(1);

int64_t dayStart(const std::string& day) { return common::DateTimeUtil::parseDate(day); }

// Spells out the path of a day file independently of EXTRACTOR_FOLDER, so a change of the folder
// layout makes the tests fail. The time frame is fixed to 1m.
std::string dayFile(const std::string& symbol, const std::string& day) {
  return WorkingFolder::TMP_FOLDER() + "/binance-future/" + symbol + "-1m-" + day;
}

// A folder that does not exist counts as 0 files, so an expected 0 holds whether the folder was
// removed or not made at all.
size_t filesBelow(const fs::path& folder) {
  size_t n = 0;
  if (fs::exists(folder)) {
    for (const auto& e : fs::recursive_directory_iterator(folder)) n += e.is_regular_file() ? 1 : 0;
  }
  return n;
}

class BinanceExtractorTest : public ::testing::Test {
 protected:
  // BinanceExtractorCoinsTest inherits this function and its counterpart, so that suite gets an
  // exchange and a log capture of its own. The home folder is replaced first, before anything can
  // write to it.
  static void SetUpTestSuite() {
    testing::useTemporaryHome();
    exchange_ = std::make_unique<FakeExchange>();
    sink_ = std::make_unique<testing::LogCapture>();
    // Adds up the pauses instead of sleeping, so a REST test can check the total without waiting
    // half a second for each page.
    BinanceExtractor::setRestPause([](std::chrono::milliseconds pause) { pausedMillis_ += pause.count(); });
  }
  static void TearDownTestSuite() {
    // An empty function brings the real pause back, so nothing set here outlasts the suite.
    BinanceExtractor::setRestPause({});
    sink_.reset();
    exchange_.reset();
  }
  void SetUp() override {
    // Some tests point the URLs at a dead port or at an exchange of their own and do not set them
    // back; this line does it for the next test.
    pointAt(exchange_->baseUrl());
    ticker_ = std::make_shared<common::ManualTicker>();
    BinanceExtractor::setCacheTicker(ticker_);
    // Undoes the delay that the tests of parallel requests set.
    exchange_->setDelay(std::chrono::milliseconds(0));
    exchange_->resetCounters();
    pausedMillis_ = 0;
  }
  static void pointAt(const std::string& url) {
    ::setenv("MAROVEX_ARCHIVE_BASE_URL", url.c_str(), 1);
    ::setenv("MAROVEX_API_BASE_URL", url.c_str(), 1);
  }
  // Archive days of one-minute klines, the first with the exchange's header line.
  static void addArchiveDays(const std::string& symbol, const std::vector<std::string>& days, int perDay = 1440) {
    // With i == 0 as the header flag, a list of several days covers both forms of the file: the
    // first with a header line, the others without.
    for (size_t i = 0; i < days.size(); ++i) {
      exchange_->addArchiveDay(symbol, "1m", days[i], FakeExchange::minuteKlines(dayStart(days[i]), perDay), i == 0);
    }
  }
  // The path is matched by substring, so a symbol alone counts the requests for all its archive
  // files, and a full file name those for one day.
  static size_t requestCount(const std::string& method, const std::string& pathPart) {
    size_t n = 0;
    for (const auto& r : exchange_->requests()) n += (r.method == method && r.path.find(pathPart) != std::string::npos);
    return n;
  }

  // The request fails with CandleDaysError and exactly this message.
  template <class Request>
  static void expectFailure(Request request, const std::string& message) {
    // An exception of another type is not caught here and fails the test through the framework.
    try {
      request();
      ADD_FAILURE() << "no failure, expected: " << message;
    } catch (const CandleDaysError& e) {
      // The expected text is a std::string, so this compares characters and not pointers.
      EXPECT_EQ(e.what(), message);
    }
  }

  static inline std::unique_ptr<FakeExchange> exchange_;
  static inline std::unique_ptr<testing::LogCapture> sink_;
  // Atomic because the pause runs on the download threads, of which several can be in a REST call
  // at once.
  static inline std::atomic<int64_t> pausedMillis_{0};  // the REST pauses taken, in all
  std::shared_ptr<common::ManualTicker> ticker_;
  BinanceExtractor extractor_;
};

// The values are picked for their notation: a whole number, a trailing zero, a small fraction and
// a power of ten. Each is read as a double and then takes the digits of that double's text.
TEST_F(BinanceExtractorTest, ArchiveDaysBecomeBarsAndByteExactCacheFiles) {
  const std::string day = "2023-03-01";
  FakeKline k;
  k.openTime = dayStart(day);
  // The last millisecond of the minute; the bar is expected to end one millisecond later.
  k.closeTime = k.openTime + 59999;
  k.open = "42000";
  k.high = "42000.10";
  k.low = "0.0005";
  k.close = "10000000";
  k.volume = "0.10000000";
  k.quoteAssetVolume = "12345678.9";
  k.numTrades = 7;
  k.takerBuyBaseAssetVolume = "0.00001";
  k.takerBuyQuoteAssetVolume = "1";
  FakeKline next = k;
  next.openTime += 60000;
  next.closeTime += 60000;
  exchange_->addArchiveDay("EXACTUSDT", "1m", day, {k, next}, false);  // no header: the first row is data

  const auto bars = extractor_.getCandles("EXACTUSDT", day, "2023-03-02", kMinute);
  ASSERT_EQ(bars->size(), 2u);
  const Bar& bar = (*bars)[0];
  EXPECT_EQ(bar.getEndTime(), ZonedDateTime::ofEpochMilliUtc(k.closeTime + 1));
  EXPECT_EQ(bar.getBeginTime().toEpochMilli(), k.openTime);
  EXPECT_EQ(bar.getTimePeriod(), kMinute);
  // Decimal::of takes the digits and the scale. "42000" becomes 42000.0, digits 420000 at scale 1,
  // hence the precision of 6 below; "0.0005" becomes 0.00050, digits 50 at scale 5; "10000000"
  // becomes digits 10 at scale -6.
  EXPECT_TRUE(bar.getOpenPrice()->decimalValue().sameRepresentation(Decimal::of(420000, 1)));
  EXPECT_EQ(bar.getOpenPrice()->precisionSetting(), 6);
  EXPECT_TRUE(bar.getHighPrice()->decimalValue().sameRepresentation(Decimal::of(420001, 1)));
  EXPECT_TRUE(bar.getLowPrice()->decimalValue().sameRepresentation(Decimal::of(50, 5)));
  EXPECT_TRUE(bar.getClosePrice()->decimalValue().sameRepresentation(Decimal::of(10, -6)));
  EXPECT_TRUE(bar.getVolume()->decimalValue().sameRepresentation(Decimal::of(1, 1)));
  EXPECT_FALSE(bar.getAmount().has_value());
  EXPECT_EQ(bar.getTrades(), 0);

  // The file must match to the byte. It holds the digits after the conversion, not those of the
  // CSV: 42000.10 is written as 42000.1 and 10000000 as 1.0E+7. The twelfth column is not read, so
  // "ignore" is null.
  const std::string text = common::readWholeFile(dayFile("EXACTUSDT", day));
  const auto object = [](int64_t openTime) {
    return "{\"openTime\":" + std::to_string(openTime) +
           R"(,"open":42000.0,"high":42000.1,"low":0.00050,"close":1.0E+7,"volume":0.1,"closeTime":)" +
           std::to_string(openTime + 59999) +
           R"(,"quoteAssetVolume":12345678.9,"numTrades":7,"takerBuyBaseAssetVolume":0.000010,)"
           R"("takerBuyQuoteAssetVolume":1.0,"ignore":null})";
  };
  EXPECT_EQ(text, "[" + object(k.openTime) + "," + object(next.openTime) + "]");
  // The day key begins with a slash, so the prefix of the temporary name acts as a folder. Neither
  // the ZIP nor the CSV may be left in it.
  EXPECT_EQ(filesBelow(WorkingFolder::TMP_FOLDER() + "/buildCandlestickFromBinanceVisionData-"), 0u);
  EXPECT_EQ(filesBelow(WorkingFolder::TMP_FOLDER() + "/extractCandlestickFileTmp-"), 0u);
}

// The first file has a header line and the other two have none. A header taken for data, a lost
// candle or a swapped day would break the step of 60000 ms checked from bar to bar.
TEST_F(BinanceExtractorTest, HeaderLineIsSkippedAndDaysJoinInTimeOrder) {
  addArchiveDays("JOINUSDT", {"2023-04-01", "2023-04-02", "2023-04-03"});
  const auto bars = extractor_.getCandles("JOINUSDT", "2023-04-01", "2023-04-04", kMinute);
  ASSERT_EQ(bars->size(), 3u * 1440);
  for (size_t i = 0; i < bars->size(); ++i) {
    ASSERT_EQ((*bars)[i].getBeginTime().toEpochMilli(), dayStart("2023-04-01") + int64_t{60000} * static_cast<int64_t>(i));
  }
  // One HEAD and one GET for each of the three days.
  EXPECT_EQ(requestCount("HEAD", "JOINUSDT"), 3u);
  EXPECT_EQ(requestCount("GET", "JOINUSDT"), 3u);
}

// The file holds minutes 2, 1, 0 and 1 again, which takes joinInTimeOrder through its sorting
// branch. The twin came after the candle with the same open time, so it must follow it, at index
// 2, where its open price of 7 tells the two apart.
TEST_F(BinanceExtractorTest, CandlesOutOfOrderAreSortedStablyAndKeepDuplicates) {
  auto klines = FakeExchange::minuteKlines(dayStart("2023-04-20"), 3);
  FakeKline twin = klines[1];
  twin.open = "7";
  exchange_->addArchiveDay("SORTUSDT", "1m", "2023-04-20", {klines[2], klines[1], klines[0], twin}, false);
  const auto bars = extractor_.getCandles("SORTUSDT", "2023-04-20", "2023-04-21", kMinute);
  ASSERT_EQ(bars->size(), 4u);
  std::vector<int64_t> begins;
  for (const auto& b : *bars) begins.push_back(b.getBeginTime().toEpochMilli());
  EXPECT_EQ(begins, (std::vector<int64_t>{klines[0].openTime, klines[1].openTime, klines[1].openTime, klines[2].openTime}));
  EXPECT_EQ((*bars)[2].getOpenPrice()->toString(), "7.0");
}

// An archive file without rows is no day of trading the archive vouches for: REST is asked, and nothing
// is cached, so that gap repair never fills a day the exchange has with invented bars.
TEST_F(BinanceExtractorTest, ArchiveDayWithoutRowsIsAskedOfTheRestApiAndNeverCached) {
  struct Case {
    std::string symbol;
    bool withHeader;  // false: a CSV of zero bytes
    bool restHasTheDay;
  };
  const std::vector<Case> cases = {{"NONEAUSDT", true, true},
                                   {"NONEBUSDT", false, true},
                                   {"NONECUSDT", true, false},
                                   {"NONEDUSDT", false, false}};
  const std::string day = "2023-04-10";
  for (const Case& c : cases) {
    exchange_->addArchiveDay(c.symbol, "1m", day, {}, c.withHeader);
    // Where REST has no candles either, an empty list is registered, so the call is answered with
    // an empty page instead of candles.
    exchange_->addKlines(c.symbol, "1m", c.restHasTheDay ? FakeExchange::minuteKlines(dayStart(day), 1440)
                                                         : std::vector<FakeKline>{});
    // Inside the loop, so the count of klines requests below belongs to one case.
    exchange_->resetCounters();
    if (c.restHasTheDay) {
      const auto bars = extractor_.getCandles(c.symbol, day, "2023-04-11", kMinute);
      EXPECT_EQ(bars->size(), 1440u) << c.symbol;
    } else {
      expectFailure([&] { extractor_.getCandles(c.symbol, day, "2023-04-11", kMinute); },
                    "1 of 1 days of " + c.symbol + " 1m could not be loaded: " + day +
                        " (the exchange has no candles of that day)");
    }
    EXPECT_EQ(requestCount("GET", c.symbol + "-1m-" + day + ".zip"), 1u) << c.symbol;
    // 1440 candles at 1400 a page need two requests; an empty first page ends the day after one.
    EXPECT_EQ(exchange_->requests("/fapi/v1/klines").size(), c.restHasTheDay ? 2u : 1u) << c.symbol;
    EXPECT_TRUE(sink_->contains("Archive file " + c.symbol + "-1m-" + day + ".csv holds no candles")) << c.symbol;
    EXPECT_FALSE(fs::exists(dayFile(c.symbol, day))) << c.symbol;
  }
}

// A stored empty list must not pass for a loaded day: the file is passed over with a log line and
// the day is fetched from the archive.
TEST_F(BinanceExtractorTest, EmptyDayCacheFileIsNoCachedDay) {
  addArchiveDays("OLDEMPTYUSDT", {"2023-04-12"});
  WorkingFolder::save("/binance-future/OLDEMPTYUSDT-1m-2023-04-12", std::vector<Candlestick>{});
  EXPECT_EQ(extractor_.getCandles("OLDEMPTYUSDT", "2023-04-12", "2023-04-13", kMinute)->size(), 1440u);
  EXPECT_EQ(requestCount("GET", "OLDEMPTYUSDT-1m-2023-04-12.zip"), 1u);
  EXPECT_TRUE(sink_->contains("OLDEMPTYUSDT-1m-2023-04-12 holds no candles"));
}

// The second call can succeed from disk alone: the in-memory result has expired and both base URLs
// lead nowhere.
TEST_F(BinanceExtractorTest, CachedDaysLoadWithTheExchangeGone) {
  addArchiveDays("OFFLUSDT", {"2023-05-01", "2023-05-02"});
  const auto first = extractor_.getCandles("OFFLUSDT", "2023-05-01", "2023-05-03", kMinute);
  ticker_->advance(std::chrono::minutes(61));  // the in-memory result has expired
  exchange_->resetCounters();
  pointAt("http://127.0.0.1:9");  // nothing listens there
  // A new object on purpose: the caches belong to the process, so the outcome must not depend on
  // the instance.
  const auto second = BinanceExtractor().getCandles("OFFLUSDT", "2023-05-01", "2023-05-03", kMinute);
  // Different pointers prove that the list was built anew; equal contents prove that the trip
  // through the day file changed no bar.
  EXPECT_NE(first, second);
  ASSERT_EQ(second->size(), first->size());
  EXPECT_EQ(*second, *first);
  EXPECT_TRUE(exchange_->requests().empty());
}

// No archive file is registered for this symbol, so the HEAD request finds nothing and the day is
// read in pages.
TEST_F(BinanceExtractorTest, DayMissingFromTheArchiveComesWholeFromTheRestApi) {
  const std::string day = "2023-06-01";
  exchange_->addKlines("RESTUSDT", "1m", FakeExchange::minuteKlines(dayStart(day), 1440));
  const auto bars = extractor_.getCandles("RESTUSDT", day, "2023-06-02", kMinute);
  ASSERT_EQ(bars->size(), 1440u);
  // The last candle opens at 23:59, so its bar ends at the next midnight.
  EXPECT_EQ(bars->back().getEndTime().toEpochMilli(), dayStart(day) + 86'400'000);
  const auto pages = exchange_->requests("/fapi/v1/klines");
  ASSERT_EQ(pages.size(), 2u);
  // The end is 23:59:59.000 of the day, which still takes in the last candle, opened at 23:59:00.
  const std::string end = "&endTime=" + std::to_string(dayStart(day) + 86'399'000) + "&limit=1400";
  EXPECT_EQ(pages[0].query, "symbol=RESTUSDT&interval=1m&startTime=" + std::to_string(dayStart(day)) + end);
  // The first page ends with candle 1399, counted from 0. The second starts one millisecond after
  // that candle's open time, so the candle is not sent twice and 40 remain.
  EXPECT_EQ(pages[1].query,
            "symbol=RESTUSDT&interval=1m&startTime=" + std::to_string(dayStart(day) + 1399 * 60000 + 1) + end);
  EXPECT_TRUE(sink_->contains("Start fetch data from BinanceAPI to : 2023-06-01-23-59"));
  EXPECT_EQ(pausedMillis_, 2 * BinanceExtractor::REST_PAUSE.count());  // one pause before each page
  EXPECT_FALSE(fs::exists(dayFile("RESTUSDT", day)));  // REST days are never cached on disk
}

// The whole list of lines is compared, so an additional line from this logger would fail the test
// as well.
TEST_F(BinanceExtractorTest, ArchiveAndCacheLinesNameTheDayKey) {
  addArchiveDays("LOGSUSDT", {"2024-03-01"});
  const auto logger = common::getLogger("marovex.market.source.BinanceExtractor");
  const auto level = logger->level();
  // The cache line is logged at debug level, so the logger must let that level through while the
  // test runs; the old level is put back below.
  logger->set_level(spdlog::level::debug);
  testing::LogCapture lines(spdlog::level::debug, "marovex.market.source.BinanceExtractor");
  extractor_.getCandles("LOGSUSDT", "2024-03-01", "2024-03-02", kMinute);
  // Past the 60 minutes, so the second request has to read the day file and logs that instead of a
  // download.
  ticker_->advance(std::chrono::minutes(61));
  extractor_.getCandles("LOGSUSDT", "2024-03-01", "2024-03-02", kMinute);
  logger->set_level(level);
  EXPECT_EQ(lines.linesWithLevel(),
            (std::vector<std::string>{"warning Fetch data from binance vision /binance-future/LOGSUSDT-1m-2024-03-01",
                                      "debug Load from cache /binance-future/LOGSUSDT-1m-2024-03-01"}));
}

// The archive is still asked with one HEAD request for each time frame. Only then is the missing
// REST interval noticed, before a klines request goes out.
TEST_F(BinanceExtractorTest, TimeFramesWithoutRestIntervalFailTheirDayWithoutARequest) {
  // 43200 minutes are 30 days of 1440 minutes, the length that has the code 1mo.
  const std::vector<std::pair<Duration, std::string>> frames = {{Duration::ofMinutes(180), "3h"},
                                                                {Duration::ofMinutes(43200), "1mo"}};
  for (const auto& [duration, code] : frames) {
    expectFailure([&] { extractor_.getCandles("NORESTUSDT", "2024-03-05", "2024-03-06", duration); },
                  "1 of 1 days of NORESTUSDT " + code +
                      " could not be loaded: 2024-03-05 (the REST API has no interval " + code + ")");
    EXPECT_TRUE(sink_->contains("The REST API has no interval for the time frame " + code)) << code;
    EXPECT_EQ(requestCount("HEAD", "/NORESTUSDT/" + code + "/NORESTUSDT-" + code + "-2024-03-05.zip"), 1u) << code;
  }
  EXPECT_TRUE(exchange_->requests("/fapi/v1/klines").empty());
}

// The first day is in neither source, the second is in the archive. The request fails as a whole
// both times, and the second attempt shows that the failure was not remembered.
TEST_F(BinanceExtractorTest, EmptyRestPageFailsTheRequestAndNothingIsKeptInMemory) {
  exchange_->addKlines("HOLEUSDT", "1m", {});
  addArchiveDays("HOLEUSDT", {"2023-07-02"});
  for (int attempt = 0; attempt < 2; ++attempt) {
    exchange_->resetCounters();
    expectFailure([&] { extractor_.getCandles("HOLEUSDT", "2023-07-01", "2023-07-03", kMinute); },
                  "1 of 2 days of HOLEUSDT 1m could not be loaded: 2023-07-01 (the exchange has no candles of that day)");
    EXPECT_EQ(exchange_->requests("/fapi/v1/klines").size(), 1u);  // the failed day is tried again each time
  }
  EXPECT_TRUE(sink_->contains("The REST API has no candles of HOLEUSDT"));
  EXPECT_TRUE(fs::exists(dayFile("HOLEUSDT", "2023-07-02")));  // the day that loaded stays in the day cache
  // The counters were reset at the start of the second attempt, so 0 means that the good day then
  // came from its file.
  EXPECT_EQ(requestCount("GET", "HOLEUSDT-1m-2023-07-02.zip"), 0u);
}

// One request whose days fail in every way a day can fail, beside a good day and an empty one.
TEST_F(BinanceExtractorTest, FailedDaysFailTheWholeRequestNamingEachDayAndItsCause) {
  // A separate exchange, so that the error set for all klines calls does not reach the tests that
  // share the other one.
  FakeExchange local;  // its REST API answers every call with the exchange's rate-limit error
  pointAt(local.baseUrl());
  const std::string symbol = "FAILUSDT";
  const auto path = [&](const std::string& day) { return FakeExchange::archivePath(symbol, "1m", day); };
  const auto member = [&](const std::string& day) { return symbol + "-1m-" + day + ".csv"; };
  local.addArchiveDay(symbol, "1m", "2024-03-01", FakeExchange::minuteKlines(dayStart("2024-03-01"), 1440), true);
  local.setFile(path("2024-03-02"), "not a zip");
  // 2024-03-03 is not in the archive: the REST API answers 429.
  local.setError("/fapi/v1/klines", 429, -1003, "Too many requests");
  // A readable ZIP whose only member has the wrong name, so the failure comes from the member
  // lookup and not from the archive format.
  local.setFile(path("2024-03-04"), FakeExchange::zipOf("other.csv", "1,2,3,4,5,6,7,8,9,10,11\n"));
  auto badRow = FakeExchange::minuteKlines(dayStart("2024-03-05"), 3);
  badRow[1].high = "x";
  local.setFile(path("2024-03-05"), FakeExchange::zipOf(member("2024-03-05"), FakeExchange::csvOf(badRow, true)));
  // The candles open at 00:01 and 00:02 of March 7 but are stored in the file of March 6, so they
  // parse and then fail the day check.
  local.addArchiveDay(symbol, "1m", "2024-03-06", FakeExchange::minuteKlines(dayStart("2024-03-07") + 60000, 2), false);
  local.addArchiveDay(symbol, "1m", "2024-03-07", {}, true);  // no rows: asked of the REST API, which answers 429

  // March 3 and March 7 have the same cause but are not neighbours, so they are named one by one
  // and not as a range.
  expectFailure([&] { extractor_.getCandles(symbol, "2024-03-01", "2024-03-08", kMinute); },
                "6 of 7 days of FAILUSDT 1m could not be loaded: 2024-03-02 (archive ZIP is corrupt), "
                "2024-03-03 (REST answered -1003: Too many requests), "
                "2024-03-04 (archive ZIP has no member FAILUSDT-1m-2024-03-04.csv), "
                "2024-03-05 (archive CSV line 3, column 2: not a decimal number: \"x\"), "
                "2024-03-06 (archive CSV holds candles of another day), "
                "2024-03-07 (REST answered -1003: Too many requests)");
  // Each day's own line names the symbol, the day and the file.
  EXPECT_TRUE(sink_->contains("FAILUSDT 2024-03-05: archive file FAILUSDT-1m-2024-03-05.csv: line 3, column 2"));
  EXPECT_TRUE(sink_->contains("FAILUSDT 2024-03-06: archive file FAILUSDT-1m-2024-03-06.csv: candle 1 (open "
                              "2024-03-07-00-01, close 2024-03-07-00-01) lies outside the day"));
  // The good day keeps its cache file although the request failed; the rejected day and the one
  // without rows get none.
  EXPECT_TRUE(fs::exists(dayFile(symbol, "2024-03-01")));
  EXPECT_FALSE(fs::exists(dayFile(symbol, "2024-03-07")));
  EXPECT_FALSE(fs::exists(dayFile(symbol, "2024-03-06")));
  EXPECT_EQ(filesBelow(WorkingFolder::TMP_FOLDER() + "/buildCandlestickFromBinanceVisionData-"), 0u);
  EXPECT_EQ(filesBelow(WorkingFolder::TMP_FOLDER() + "/extractCandlestickFileTmp-"), 0u);
}

// The stored file is valid JSON and its first candle belongs to the day. One stray candle is
// enough to discard the file as a whole and download the day again.
TEST_F(BinanceExtractorTest, CachedDayWithCandlesOfAnotherDayIsDamagedAndFetchedAgain) {
  addArchiveDays("STRAYUSDT", {"2023-11-05"});
  auto stray = FakeExchange::minuteKlines(dayStart("2023-11-05"), 2);
  // Just the two times are set, because the check of the day works on those and does not need
  // prices.
  std::vector<Candlestick> cached(2);
  for (size_t i = 0; i < 2; ++i) {
    cached[i].setOpenTime(stray[i].openTime);
    cached[i].setCloseTime(stray[i].closeTime);
  }
  cached[1].setOpenTime(int64_t{4'000'000'000'000});  // far in the future
  cached[1].setCloseTime(int64_t{4'000'000'059'999});
  WorkingFolder::save("/binance-future/STRAYUSDT-1m-2023-11-05", cached);
  const auto bars = extractor_.getCandles("STRAYUSDT", "2023-11-05", "2023-11-06", kMinute);
  EXPECT_EQ(bars->size(), 1440u);
  EXPECT_EQ(bars->back().getEndTime().toEpochMilli(), dayStart("2023-11-06"));
  // Candles are counted from 1 in this message, so index 1 is candle 2.
  EXPECT_TRUE(sink_->contains("STRAYUSDT-1m-2023-11-05 is damaged: candle 2 (open 2096-10-02-07-06"));
  EXPECT_EQ(requestCount("GET", "STRAYUSDT-1m-2023-11-05.zip"), 1u);
}

// Ten candles a day keep the data small: 30 days give the 300 bars expected below.
TEST_F(BinanceExtractorTest, AtMostTwentyDaysInFlightPerRequest) {
  std::vector<std::string> days;
  for (int i = 0; i < 30; ++i) days.push_back(common::DateTimeUtil::toDateStr(dayStart("2023-08-01") + int64_t{86'400'000} * i));
  addArchiveDays("MANYUSDT", days, 10);
  // Without a delay the answers could come so fast that no two requests overlapped, and the check
  // for more than 1 in flight would mean nothing.
  exchange_->setDelay(std::chrono::milliseconds(20));
  const auto bars = extractor_.getCandles("MANYUSDT", "2023-08-01", "2023-08-31", kMinute);
  EXPECT_EQ(bars->size(), 300u);
  // A worker sends the HEAD and the GET of its day one after the other, so the number of open
  // requests cannot exceed the number of workers.
  EXPECT_LE(exchange_->maxInFlight(), 20);
  EXPECT_GT(exchange_->maxInFlight(), 1);
  EXPECT_EQ(requestCount("GET", "MANYUSDT"), 30u);
}

// Whichever thread comes second either waits for the lock of the request or finds the finished
// list. In both cases it returns the same pointer, and the exchange sees one HEAD and one GET for
// each of the two days.
TEST_F(BinanceExtractorTest, TwoIdenticalRequestsAtOnceShareOneBuild) {
  addArchiveDays("TWINUSDT", {"2023-09-01", "2023-09-02"});
  // Keeps the first build running long enough for the second request to arrive during it.
  exchange_->setDelay(std::chrono::milliseconds(20));
  auto a = std::async(std::launch::async, [] { return BinanceExtractor().getCandles("TWINUSDT", "2023-09-01", "2023-09-03", kMinute); });
  auto b = std::async(std::launch::async, [] { return BinanceExtractor().getCandles("TWINUSDT", "2023-09-01", "2023-09-03", kMinute); });
  const auto first = a.get();
  EXPECT_EQ(b.get(), first);
  EXPECT_EQ(requestCount("HEAD", "TWINUSDT"), 2u);
  EXPECT_EQ(requestCount("GET", "TWINUSDT"), 2u);
}

TEST_F(BinanceExtractorTest, ResultsStayInMemoryForSixtyMinutes) {
  addArchiveDays("KEEPUSDT", {"2023-10-01"});
  const auto first = extractor_.getCandles("KEEPUSDT", "2023-10-01", "2023-10-02", kMinute);
  ticker_->advance(std::chrono::minutes(59));
  EXPECT_EQ(extractor_.getCandles("KEEPUSDT", "2023-10-01", "2023-10-02", kMinute), first);
  // Brings the age to exactly 60 minutes, at which the entry already counts as expired.
  ticker_->advance(std::chrono::minutes(1));
  const auto rebuilt = extractor_.getCandles("KEEPUSDT", "2023-10-01", "2023-10-02", kMinute);
  EXPECT_NE(rebuilt, first);
  EXPECT_EQ(*rebuilt, *first);
  EXPECT_EQ(requestCount("GET", "KEEPUSDT"), 1u);  // the rebuild read the day cache
}

TEST_F(BinanceExtractorTest, ResultsInMemoryAreBoundedByTheirMegabytes) {
  // A day of one-minute bars is far below a megabyte; three days are not kept under a bound of 0.
  addArchiveDays("SIZEUSDT", {"2023-10-01", "2023-10-02", "2023-10-03"});
  const auto oneDay = [&] { return extractor_.getCandles("SIZEUSDT", "2023-10-01", "2023-10-02", kMinute); };
  ::setenv(BinanceExtractor::CACHE_MB_SETTING, "1", 1);
  // The setting is read during a build, so the new bound takes effect with the first request that
  // is not served from memory.
  const auto first = oneDay();
  EXPECT_EQ(oneDay(), first);
  ::setenv(BinanceExtractor::CACHE_MB_SETTING, "0", 1);
  // A weak pointer does not keep the list alive. The returned pointer dies at the end of the
  // statement, so the list survives only if the cache holds it.
  const std::weak_ptr<const std::vector<Bar>> unkept =
      extractor_.getCandles("SIZEUSDT", "2023-10-01", "2023-10-04", kMinute);
  EXPECT_TRUE(unkept.expired());
  // `first` is still held here, so a rebuilt list cannot happen to get the same address.
  EXPECT_NE(oneDay(), first);  // the lower bound let the earlier result go too
  ::unsetenv(BinanceExtractor::CACHE_MB_SETTING);
}

// A file that cannot be parsed is treated like a missing one: the request succeeds, and the
// download overwrites the file.
TEST_F(BinanceExtractorTest, DamagedCacheFileIsReplacedByAFreshDownload) {
  addArchiveDays("MENDUSDT", {"2023-11-01"});
  // An output stream does not create folders, and this test may run before any other has saved a
  // day.
  fs::create_directories(WorkingFolder::TMP_FOLDER() + "/binance-future");
  // The open time is the start of 2023-11-01, but the JSON breaks off inside the first object.
  std::ofstream(dayFile("MENDUSDT", "2023-11-01")) << R"([{"openTime":1698796800000,"open":3)";
  const auto bars = extractor_.getCandles("MENDUSDT", "2023-11-01", "2023-11-02", kMinute);
  EXPECT_EQ(bars->size(), 1440u);
  // Reads the file back through WorkingFolder, which shows that the broken text was replaced by
  // the full day.
  EXPECT_EQ(WorkingFolder::load<std::vector<Candlestick>>("/binance-future/MENDUSDT-1m-2023-11-01").size(), 1440u);
  EXPECT_TRUE(sink_->contains("Cannot load"));
}

// An unreachable host says nothing about whether the days exist, so REST is not tried. Three days
// in a row with one cause are reported as a single range.
TEST_F(BinanceExtractorTest, UnreachableArchiveFailsEveryDayWithoutRestFallback) {
  pointAt("http://127.0.0.1:9");
  expectFailure([&] { extractor_.getCandles("GONEUSDT", "2024-01-01", "2024-01-04", kMinute); },
                "3 of 3 days of GONEUSDT 1m could not be loaded: 2024-01-01 to 2024-01-03 (archive host unreachable)");
  EXPECT_TRUE(sink_->contains("GONEUSDT 2024-01-02: cannot reach the archive at http://127.0.0.1:9/"));
}

// The time limit is real time, not that of the manual clock, so this test lasts until the HEAD
// request gives up. The other day loads normally, hence 1 of 2.
TEST_F(BinanceExtractorTest, ArchiveThatNeverAnswersFailsTheDayAtItsTimeLimit) {
  exchange_->setSilent(FakeExchange::archivePath("MUTEUSDT", "1m", "2024-02-01"));
  addArchiveDays("MUTEUSDT", {"2024-02-02"});
  expectFailure([&] { extractor_.getCandles("MUTEUSDT", "2024-02-01", "2024-02-03", kMinute); },
                "1 of 2 days of MUTEUSDT 1m could not be loaded: 2024-02-01 (archive host unreachable)");
  // A timeout is not an answer that the file is missing, so the REST API must not be asked.
  EXPECT_TRUE(exchange_->requests("/fapi/v1/klines").empty());
}

TEST_F(BinanceExtractorTest, DatesAndSymbolsAreCheckedBeforeAnyWork) {
  // Equal dates are a valid, empty range: the result is an empty list and not an error.
  EXPECT_TRUE(extractor_.getCandles("DATEUSDT", "2024-01-01", "2024-01-01", kMinute)->empty());
  EXPECT_THROW(extractor_.getCandles("DATEUSDT", "2024-01-02", "2024-01-01", kMinute), DateRangeError);
  EXPECT_THROW(extractor_.getCandles("DATEUSDT", "2024/01/01", "2024-01-02", kMinute), common::DateTimeParseError);
  EXPECT_THROW(extractor_.getCandles("DATEUSDT", "2024-01-32", "2024-02-01", kMinute), common::DateTimeParseError);
  // The long text has 41 characters, one above the limit, and the last one ends in a letter
  // encoded as two bytes outside ASCII. The others contain a slash, dots, a space or a percent
  // sign.
  for (const std::string& bad : std::vector<std::string>{"", "BTC/USDT", "../etc", "BTC USDT", "BTC%2F", std::string(41, 'A'), "BTC\xc3\xa9"}) {
    EXPECT_THROW(extractor_.getCandles(bad, "2024-01-01", "2024-01-02", kMinute), InvalidSymbolError) << bad;
  }
  EXPECT_NO_THROW(BinanceExtractor::checkSymbol("BTCUSDT_240628"));
  EXPECT_NO_THROW(BinanceExtractor::checkSymbol(std::string(40, 'A')));
  // Covers all calls above, the accepted empty range included: none of them may have reached the
  // exchange.
  EXPECT_TRUE(exchange_->requests().empty());
}

// The end day is excluded. 2024 is a leap year, so the second range contains February 29.
TEST(BinanceExtractorSplit, DaysFromStartUpToEnd) {
  EXPECT_EQ(BinanceExtractor::splitDateRange(dayStart("2024-01-01"), dayStart("2024-01-03")),
            (std::vector<std::string>{"2024-01-01", "2024-01-02"}));
  EXPECT_EQ(BinanceExtractor::splitDateRange(dayStart("2024-02-28"), dayStart("2024-03-01")),
            (std::vector<std::string>{"2024-02-28", "2024-02-29"}));
  EXPECT_TRUE(BinanceExtractor::splitDateRange(dayStart("2024-01-01"), dayStart("2024-01-01")).empty());
}

// 86340000 ms is 23:59 and 86399999 ms the last millisecond of the day; one more gives the start
// of January 2.
TEST(BinanceExtractorStickToBar, BarEndsOneMillisecondAfterTheClose) {
  Candlestick c;
  c.setOpenTime(dayStart("2024-01-01") + 86'340'000);
  c.setCloseTime(dayStart("2024-01-01") + 86'399'999);
  c.setOpen(Decimal::parse("1.50"));
  const Bar bar = BinanceExtractor::stickToBar(c, kMinute);
  EXPECT_EQ(bar.getEndTime(), ZonedDateTime::ofEpochMilliUtc(dayStart("2024-01-02")));
  // The trailing zero of "1.50" counts, so the precision is 3 and not 2.
  EXPECT_EQ(bar.getOpenPrice()->precisionSetting(), 3);
  // No close price was set, and the bar must show that as empty, not as zero.
  EXPECT_FALSE(bar.getClosePrice().has_value());
  EXPECT_THROW(BinanceExtractor::stickToBar(Candlestick(), kMinute), DayFetchError);
  Candlestick last;
  last.setCloseTime(std::numeric_limits<int64_t>::max());  // no millisecond after it
  // Adding one millisecond to the largest 64-bit value would overflow; stickToBar has to throw
  // instead.
  EXPECT_THROW(BinanceExtractor::stickToBar(last, kMinute), DayFetchError);
}

// Tests here replace the symbol list of the shared exchange, so each one leaves a plain list with
// one symbol behind.
class BinanceExtractorCoinsTest : public BinanceExtractorTest {
 protected:
  void TearDown() override { exchange_->setExchangeInfo(FakeExchange::exchangeInfoJson({FakeSymbol{.symbol = "BTCUSDT"}})); }
};

TEST_F(BinanceExtractorCoinsTest, TradingSymbolsInOrderWithTickSizeDigits) {
  struct Tick {
    const char* text;
    int32_t digits;
  };
  // Trailing zeros do not count: 0.01000000 has 2 decimals and 0.00001000 has 5. The result does
  // not go below 1, as 1, 10 and 0 show.
  const std::vector<Tick> ticks = {{"0.10", 1},      {"0.01000000", 2}, {"0.0001", 4}, {"0.00001000", 5},
                                   {"0.0000001", 7}, {"0.0005", 4},     {"1", 1},      {"10", 1},
                                   {"0", 1},         {"123.45", 2}};
  std::vector<FakeSymbol> symbols;
  for (size_t i = 0; i < ticks.size(); ++i) {
    symbols.push_back(FakeSymbol{.symbol = "S" + std::to_string(i), .tickSize = ticks[i].text});
    // A symbol that is not in trading follows each one that is. The list must leave these out and
    // still keep the order of the rest.
    symbols.push_back(FakeSymbol{.symbol = "HALT" + std::to_string(i), .status = "SETTLING"});
  }
  // Values set for the first symbol alone, so a field that is mixed up with another or taken from
  // the wrong entry is noticed.
  symbols[0].pricePrecision = 4;
  symbols[0].quantityPrecision = 1;
  symbols[0].underlyingSubType = {"Layer-1", "PoW"};
  exchange_->setExchangeInfo(FakeExchange::exchangeInfoJson(symbols));
  const auto coins = extractor_.getCoins();
  ASSERT_EQ(coins->size(), ticks.size());
  for (size_t i = 0; i < ticks.size(); ++i) {
    EXPECT_EQ((*coins)[i]->getSymbol(), "S" + std::to_string(i));
    EXPECT_EQ((*coins)[i]->getTickSize(), ticks[i].digits) << ticks[i].text;
  }
  const auto& first = *(*coins)[0];
  EXPECT_EQ(first.getPricePrecision(), 4);
  EXPECT_EQ(first.getQuantityPrecision(), 1);
  EXPECT_EQ(first.getDeliveryDate(), symbols[0].deliveryDate);
  EXPECT_EQ(first.getOnboardDate(), symbols[0].onboardDate);
  EXPECT_EQ(first.getUnderlyingSubType(), (std::vector<std::string>{"Layer-1", "PoW"}));

  exchange_->setExchangeInfo(FakeExchange::exchangeInfoJson({FakeSymbol{.symbol = "OTHER"}}));
  // The exchange already offers another list, so getting the same pointer proves that the answer
  // came from memory.
  EXPECT_EQ(extractor_.getCoins(), coins);  // kept for 60 minutes
  ticker_->advance(std::chrono::minutes(60));
  EXPECT_EQ(extractor_.getCoins()->front()->getSymbol(), "OTHER");
}

TEST_F(BinanceExtractorCoinsTest, BadSymbolEntriesFailTheCallAndCacheNothing) {
  std::string noTick = FakeExchange::exchangeInfoJson({FakeSymbol{.symbol = "NOTICK"}});
  // Cuts the field out of the JSON text. If the text were not found, replace would throw, so the
  // case cannot pass unnoticed with the tick size still in place.
  noTick.replace(noTick.find(",\"tickSize\":\"0.10\""), std::string(",\"tickSize\":\"0.10\"").size(), "");
  // No tick size at all, precisions of 2^33 and -2^33, which do not fit in 32 bits, and tick sizes
  // that are no number, NaN or too large for a double.
  const std::vector<std::string> answers = {
      noTick,
      FakeExchange::exchangeInfoJson({FakeSymbol{.symbol = "WIDE", .pricePrecision = int64_t{1} << 33}}),
      FakeExchange::exchangeInfoJson({FakeSymbol{.symbol = "WIDE", .quantityPrecision = -(int64_t{1} << 33)}}),
      FakeExchange::exchangeInfoJson({FakeSymbol{.symbol = "TICK", .tickSize = "abc"}}),
      FakeExchange::exchangeInfoJson({FakeSymbol{.symbol = "TICK", .tickSize = "NaN"}}),
      FakeExchange::exchangeInfoJson({FakeSymbol{.symbol = "TICK", .tickSize = "1e400"}}),
  };
  for (const auto& answer : answers) {
    exchange_->setExchangeInfo(answer);
    // If a failed call left a list in the cache, the next pass would return it instead of
    // throwing.
    EXPECT_THROW(extractor_.getCoins(), CoinListError);
  }
  exchange_->setExchangeInfo(FakeExchange::exchangeInfoJson({FakeSymbol{.symbol = "GOOD"}}));
  EXPECT_EQ(extractor_.getCoins()->front()->getSymbol(), "GOOD");
}

}  // namespace
}  // namespace marovex::market
