#pragma once
// Prepares the data of one backtest job once: for "binance_future" the coin's one-minute exchange bars, gaps
// repaired, with every other interval (and, for start dates after 2021-06-21, twelve BTCDOMUSDT intervals)
// converted from them in parallel on a shared worker pool; for any other exchange text, local CSV files
// named by the interval fields. Prepared data is kept in one process-wide cache (50 entries and at most
// MAROVEX_DATA_CACHE_MB megabytes of bars, each for 1 hour after it was written) under a key of every
// argument, so a repeated job gets the very same object. Jobs that differ only in their bot settings get
// objects of their own that share the bars of a preparation still held (by the cache or a job), so a sweep
// over fees holds one copy of them. A failed preparation is never cached; its error reaches the caller.
//
// Static operations only; safe from any thread. The data handed out is shared and must not be changed.

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/expiring_cache.h"
#include "market/domain/back_test_data.h"
#include "market/domain/bot_config.h"

namespace marovex::engine {

// The exchange lists no coin of that name: "%s not found".
class CoinNotFoundError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

class BackTestDataService {
 public:
  using BackTestDataPtr = std::shared_ptr<const domain::BackTestData>;
  using Intervals = std::vector<std::string>;

  static constexpr std::string_view BTC_DOM_SYMBOL = "BTCDOMUSDT";
  // BTCDOMUSDT series are built only for start dates after this one.
  static constexpr std::string_view BTC_DOM_LAST_UNSUPPORTED_DATE = "2021-06-21";
  static const Intervals& btcDomIntervals();  // "1m" .. "1d", twelve codes
  static constexpr size_t CACHE_SIZE = 50;
  // The bound of the cache in megabytes of bars, 0 keeping nothing.
  static constexpr const char* CACHE_MB_SETTING = "MAROVEX_DATA_CACHE_MB";
  static constexpr size_t DEFAULT_CACHE_MB = 2048;

  // The cached data of the key, or newly prepared data that is then cached.
  static BackTestDataPtr BackTestDataFrom(const std::string& startDateStr, const std::string& endDateStr,
                                          const std::string& coin, const std::string& mainInterval,
                                          const std::string& exchange, const Intervals& otherIntervals,
                                          const domain::BotConfig& botConfig);
  // Exchange data for exactly "binance_future", local data for anything else. Nothing cached.
  static BackTestDataPtr createBackTestData(const std::string& startDateStr, const std::string& endDateStr,
                                            const std::string& coin, const std::string& mainInterval,
                                            const std::string& exchange, const Intervals& otherIntervals,
                                            const domain::BotConfig& botConfig);
  // The coin is matched to the exchange's symbols ignoring letter case (CoinNotFoundError before any bar is
  // fetched) and its bars are fetched under the exchange's spelling. Two interval codes of one duration (an
  // unknown code counts as 5 minutes) throw DuplicateKeyError; the candle source's, the repair's and the
  // conversion's errors pass unchanged.
  static BackTestDataPtr getBinanceExtractData(const std::string& startDateStr, const std::string& endDateStr,
                                               const std::string& coin, const std::string& mainInterval,
                                               const Intervals& otherIntervals, const domain::BotConfig& botConfig);
  // The interval fields are CSV paths: the main series from `mainInterval`, each other file keyed by the
  // period of its first bar (DuplicateKeyError for a second file of one period, std::out_of_range for an
  // empty file). Exchange text and dates are not used; the coin gets precisions -1 and tick size 1.
  static BackTestDataPtr getLocalExtractData(const std::string& exchange, const std::string& startDateStr,
                                             const std::string& endDateStr, const std::string& coin,
                                             const std::string& mainInterval, const Intervals& otherIntervals,
                                             const domain::BotConfig& botConfig);

  // One series per code's duration, made in parallel on the shared worker pool from the repaired one-minute
  // series, which is itself the one-minute entry. DuplicateKeyError for two codes of one duration.
  static domain::BarSeriesMap convertIntervals(const domain::BarSeriesPtr& minutes, const Intervals& codes);

  // "start_end_coin_main_exchange_others_settings", for example
  // "2024-01-01_2024-03-01_BTCUSDT_5m_binance_future_15m_1h_1000.0_50_true_0_2.0E-4_4.0E-4".
  static std::string cacheKey(const std::string& startDateStr, const std::string& endDateStr,
                              const std::string& coin, const std::string& mainInterval, const std::string& exchange,
                              const Intervals& otherIntervals, const domain::BotConfig& botConfig);

  // Tests and benchmarks replace the cache's clock; this also empties the cache.
  static void setCacheTicker(std::shared_ptr<const common::Ticker> ticker);
};

}  // namespace marovex::engine
