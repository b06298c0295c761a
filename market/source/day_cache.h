#pragma once
// The day cache: one file of candles per symbol, time frame and UTC day below the data folder, written once
// a day came whole from the archive and read instead of the network ever after. A day without candles is
// never kept (nor read back from an older file): it is asked for again. A day's candles must lie in
// that day, from the cache as from the archive or the REST API: one stray candle would otherwise stretch the
// series and its gap repair over any span of time. Callers hold the day's lock around a load and its save.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/duration.h"
#include "market/exchange-client/candlestick.h"

namespace spdlog {
class logger;
}

namespace marovex::market {

// The length of a UTC day, in milliseconds.
inline constexpr int64_t kDayMillis = 86'400'000;

// Why candles do not all lie in the UTC day that begins at `dayStart`, or nothing when they do. Each candle
// opens in the day and closes no earlier than it opens and within the day (for frames longer than a day,
// within its own frame).
std::optional<std::string> candlesOutsideTheDay(const std::vector<Candlestick>& candles, int64_t dayStart,
                                                common::Duration duration);

class DayCache {
 public:
  // Logs to `log`, which outlives the cache.
  explicit DayCache(spdlog::logger& log) noexcept : log_(log) {}

  // The candles of the day's file, or nothing when there is none. A damaged file (unreadable, or candles
  // outside the day) is logged and removed, so that the day is fetched again rather than failing for ever.
  std::optional<std::vector<Candlestick>> load(const std::string& dayKey, int64_t dayStart,
                                               common::Duration duration) const;
  // Writes the day's file; a failure is logged, not thrown: the candles are good all the same.
  void save(const std::string& dayKey, const std::vector<Candlestick>& candles) const;

 private:
  spdlog::logger& log_;
};

}  // namespace marovex::market
