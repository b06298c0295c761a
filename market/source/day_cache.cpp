#include "market/source/day_cache.h"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "common/date_time_util.h"
#include "common/logging.h"
#include "market/source/candlestick_list_json.h"
#include "market/source/working_folder.h"

namespace marovex::market {

// Stops at the first misfit and numbers it from 1. An empty list passes.
std::optional<std::string> candlesOutsideTheDay(const std::vector<Candlestick>& candles, int64_t dayStart,
                                                common::Duration duration) {
  const int64_t dayEnd = dayStart + kDayMillis;
  const int64_t frame = duration.toMillis();
  for (size_t i = 0; i < candles.size(); ++i) {
    const auto open = candles[i].getOpenTime();
    const auto close = candles[i].getCloseTime();
    if (!open || !close) return fmt::format("candle {} has no open or close time", i + 1);
    const bool opensInDay = *open >= dayStart && *open < dayEnd;
    // Up to a day's frame, the last permitted close is 23:59:59.999. A seven-day frame may close
    // 604,799,999 ms after it opens.
    const int64_t lastClose = frame > kDayMillis && opensInDay ? *open + frame - 1 : dayEnd - 1;
    if (!opensInDay || *close < *open || *close > lastClose) {
      return fmt::format("candle {} (open {}, close {}) lies outside the day", i + 1,
                         common::DateTimeUtil::toDateTimeStr(*open), common::DateTimeUtil::toDateTimeStr(*close));
    }
  }
  return std::nullopt;
}

std::optional<std::vector<Candlestick>> DayCache::load(const std::string& dayKey, int64_t dayStart,
                                                       common::Duration duration) const {
  if (!WorkingFolder::exist(dayKey)) return std::nullopt;
  log_.debug("Load from cache {}", dayKey);
  std::string damage;
  try {
    auto candles = WorkingFolder::load<std::vector<Candlestick>>(dayKey);
    if (candles.empty()) {
      damage = fmt::format("Day-cache file {} holds no candles", WorkingFolder::pathOf(dayKey));
    } else if (const auto outside = candlesOutsideTheDay(candles, dayStart, duration); !outside) {
      return candles;
    } else {
      damage = fmt::format("Day-cache file {} is damaged: {}", WorkingFolder::pathOf(dayKey), *outside);
    }
  } catch (const WorkingFolderError& e) {
    damage = e.what();
  }
  log_.error("{}", damage);
  std::error_code ignored;
  std::filesystem::remove(WorkingFolder::pathOf(dayKey), ignored);
  return std::nullopt;
}

void DayCache::save(const std::string& dayKey, const std::vector<Candlestick>& candles) const {
  if (candles.empty()) return;  // a day without candles is never kept: it is asked for again
  try {
    WorkingFolder::save(dayKey, candles);
  } catch (const std::exception& e) {
    log_.error("{}", e.what());
  }
}

}  // namespace marovex::market
