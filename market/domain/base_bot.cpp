#include "market/domain/base_bot.h"

#include <stdexcept>

namespace marovex::domain {

namespace {

bool holds(const market::Bar& bar, int64_t epochMilli) {
  return bar.getBeginTime().toEpochMilli() <= epochMilli && epochMilli <= bar.getEndTime().toEpochMilli();
}

int32_t findIndexByBinarySearch(const std::vector<market::Bar>& bars, int64_t epochMilli) {
  int64_t low = 0;
  int64_t high = static_cast<int64_t>(bars.size()) - 1;
  while (low <= high) {
    const int64_t mid = low + (high - low) / 2;
    const market::Bar& bar = bars[static_cast<size_t>(mid)];
    if (holds(bar, epochMilli)) return static_cast<int32_t>(mid);
    if (epochMilli < bar.getBeginTime().toEpochMilli()) high = mid - 1;
    if (epochMilli > bar.getEndTime().toEpochMilli()) low = mid + 1;
  }
  return -1;
}

}  // namespace

int32_t BaseBot::getIndexOfBarSeriesByTime(const market::BaseBarSeries& series, int64_t epochMilli) {
  const std::vector<market::Bar>& bars = series.getBarData();
  if (bars.empty()) throw std::out_of_range("No bar in an empty series");
  if (holds(bars.front(), epochMilli)) return 0;
  if (holds(bars.back(), epochMilli)) return static_cast<int32_t>(bars.size() - 1);
  return findIndexByBinarySearch(bars, epochMilli);
}

}  // namespace marovex::domain
