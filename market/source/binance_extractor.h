#pragma once
// The exchange candle source: one-minute (or other) candles of a USD-margined futures symbol for a range of
// UTC days, each day from the day cache of the working folder, else from the exchange's public daily
// archive when its file holds candles (then cached), else from the REST API; and the list of symbols in trading. A day's candles must lie
// in that day: a day file that holds others is damaged.
//
// The class is defined in one file per concern: the build (binance_extractor.cpp), archive days
// (binance_archive_days.cpp, with zip_member.h and temporary_files.h), REST days (binance_rest_days.cpp), the
// symbol list (binance_coin_list.cpp); the day cache is day_cache.h.
//
// All state is process-wide, so callers make a new BinanceExtractor for every use: the bar results and the
// symbol list are kept in memory (at most 100 entries each, the bars at most MAROVEX_CANDLE_CACHE_MB
// megabytes, 60 minutes after write); requests with the same symbol, dates and time frame take one lock and
// so share one build; within a build at most DAYS_IN_FLIGHT days are fetched at once; one lock per day
// keeps overlapping builds off each other's files.
// Every method is safe from any thread.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/duration.h"
#include "common/expiring_cache.h"
#include "common/sleeper.h"
#include "market/bar/base_bar.h"
#include "market/exchange-client/candlestick.h"
#include "market/exchange-client/candlestick_interval.h"
#include "market/exchange-client/exchange_information.h"
#include "market/source/exchange_extractor.h"

namespace spdlog {
class logger;
}

namespace marovex::market {

// A symbol that may not go into file paths and URLs (letters, digits and "_" only, 1 to 40 characters).
class InvalidSymbolError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// An end date before the start date.
class DateRangeError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// A day whose candles cannot be had (archive file, REST answer, a candle without its times or outside its
// day). `cause` is the short reason a failed request names ("archive ZIP is corrupt"); the message says it
// in full, with the symbol and the day.
class DayFetchError : public std::runtime_error {
 public:
  DayFetchError(std::string cause, const std::string& message)
      : std::runtime_error(message), cause_(std::move(cause)) {}
  explicit DayFetchError(const std::string& message) : DayFetchError(message, message) {}
  // The failure of one day: `cause` for the request's message, `detail` for the log, after symbol and day.
  static DayFetchError ofDay(const std::string& symbol, const std::string& day, std::string cause,
                             std::string_view detail);
  const std::string& cause() const noexcept { return cause_; }

 private:
  std::string cause_;
};

// A candle request with days that could not be loaded, for example "2 of 30 days of BTCUSDT 1m could not be
// loaded: 2024-03-02 (archive ZIP is corrupt), 2024-03-05 (REST answered -1003: Too many requests)";
// neighbouring days with one cause are named as a range ("2019-01-01 to 2019-03-31 (...)").
class CandleDaysError : public std::runtime_error {
 public:
  struct FailedDay {
    std::string day;
    std::string cause;
  };
  CandleDaysError(const std::string& symbol, std::string_view code, size_t dayCount, std::vector<FailedDay> failed);
  const std::vector<FailedDay>& failedDays() const noexcept { return failed_; }

 private:
  std::vector<FailedDay> failed_;
};

// A symbol list that cannot be built (no tick size, a precision outside 32 bits).
class CoinListError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class BinanceExtractor : public ExchangeExtractor {
 public:
  static constexpr std::string_view EXTRACTOR_FOLDER = "binance-future";
  static constexpr size_t DAYS_IN_FLIGHT = 20;
  static constexpr int32_t REST_PAGE_LIMIT = 1400;
  static constexpr std::chrono::milliseconds REST_PAUSE{500};
  static constexpr size_t MAX_SYMBOL_LENGTH = 40;
  // The bound of the in-memory cache of `getCandles` results in megabytes of bars, 0 keeping nothing.
  static constexpr const char* CACHE_MB_SETTING = "MAROVEX_CANDLE_CACHE_MB";
  static constexpr size_t DEFAULT_CACHE_MB = 1024;

  std::shared_ptr<const CoinInfoList> getCoins() override;
  // Throws InvalidSymbolError, common::DateTimeParseError or DateRangeError before any work. Each day that
  // fails is logged; then the whole request fails with CandleDaysError, and nothing of it is kept in memory
  // (the days that loaded stay in the day cache). A day the exchange holds without candles is no failure.
  std::shared_ptr<const std::vector<Bar>> getCandles(const std::string& coin, const std::string& startDate,
                                                     const std::string& endDate, Duration duration) override;

  // The "yyyy-MM-dd" texts of the UTC days from startDay (included) to endDay (excluded), both the epoch
  // ms of a day's 00:00 UTC.
  static std::vector<std::string> splitDateRange(int64_t startDay, int64_t endDay);
  // Candles of [startTime, endTime] from the REST API, page after page of REST_PAGE_LIMIT, each page
  // after a pause of REST_PAUSE, duplicates of an open time dropped. An empty first page throws DayFetchError;
  // so does a failed call (BinanceApiException), with the exchange's answer as the cause.
  static std::vector<Candlestick> fetchCandleStick(const std::string& symbol, CandlestickInterval interval,
                                                   int64_t startTime, int64_t endTime);
  // The bar of a candle: the given period, ending at closeTime + 1 ms (UTC), prices and volume as decimal
  // numbers with the precision of their own digits, no amount, no trades. Throws DayFetchError when the
  // candle has no close time or one at the last millisecond of the time line.
  static Bar stickToBar(const Candlestick& candle, Duration duration);
  // The number of decimals of the symbol's price tick (0.10 -> 1, 0.0005 -> 4, 1 -> 1).
  static int32_t getTickSizeFrom(const ExchangeInfoEntry& entry);

  static void checkSymbol(std::string_view symbol);
  // The archive host: MAROVEX_ARCHIVE_BASE_URL, by default https://data.binance.vision.
  static std::string archiveBaseUrl();
  // Tests replace the clock of both in-memory caches; this also empties them.
  static void setCacheTicker(std::shared_ptr<const common::Ticker> ticker);
  // Tests replace the pause before each REST page, so that they do not wait for real; an empty one
  // restores the real pause.
  static void setRestPause(common::Sleeper pause);

 private:
  using CoinListCache = common::ExpiringCache<std::string, std::shared_ptr<const CoinInfoList>>;
  struct DayBars;
  static spdlog::logger& logger();
  static CoinListCache& coinListCache();
  static std::shared_ptr<const std::vector<Bar>> buildBars(const std::string& key, const std::string& symbol,
                                                           const std::string& startDate, const std::string& endDate,
                                                           Duration duration);
  static std::shared_ptr<const std::vector<Bar>> joinInTimeOrder(std::vector<std::optional<DayBars>>& days);
  static DayBars buildDay(const std::string& symbol, const std::string& day, Duration duration);
  static std::vector<Candlestick> loadDay(const std::string& symbol, std::string_view code, const std::string& day,
                                          Duration duration);
  static bool visionDataExisted(const std::string& symbol, std::string_view code, const std::string& day);
  static std::vector<Candlestick> buildCandlestickFromBinanceVisionData(const std::string& symbol,
                                                                        std::string_view code,
                                                                        const std::string& day,
                                                                        const std::string& dayKey,
                                                                        Duration duration);
  static std::vector<Candlestick> buildCandlesticksFromBinanceApi(const std::string& symbol, std::string_view code,
                                                                  const std::string& day, Duration duration);
};

}  // namespace marovex::market
