/*
 * Works on lists of bars by their begin and end times: it counts out the end times missing between
 * neighbours, orders bars by end time and finds the bar that spans a moment. The hole search
 * follows the list as given and does not sort it, while the lookup halves its range and so relies
 * on time order.
 */
#include "market/bar/bar_series_utils.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

namespace marovex::market {

namespace {

bool holds(const Bar& bar, int64_t epochMilli) {
  return bar.getBeginTime().toEpochMilli() <= epochMilli && epochMilli <= bar.getEndTime().toEpochMilli();
}

// The bounds are signed because `high` drops to -1 when the time lies before the first bar. Where
// spans touch or overlap, the bar met first by halving is returned, not necessarily the earliest.
int32_t findIndexByBinarySearch(const std::vector<Bar>& bars, int64_t epochMilli) {
  int64_t low = 0;
  int64_t high = static_cast<int64_t>(bars.size()) - 1;
  while (low <= high) {
    const int64_t mid = low + (high - low) / 2;
    const Bar& bar = bars[static_cast<size_t>(mid)];
    if (holds(bar, epochMilli)) return static_cast<int32_t>(mid);
    if (epochMilli < bar.getBeginTime().toEpochMilli()) high = mid - 1;
    if (epochMilli > bar.getEndTime().toEpochMilli()) low = mid + 1;
  }
  return -1;
}

void requirePrices(const Bar& bar) {
  requiredValue(bar.openPtr(), "open price");
  requiredValue(bar.highPtr(), "high price");
  requiredValue(bar.lowPtr(), "low price");
}

}  // namespace

std::vector<ZonedDateTime> BarSeriesUtils::findMissingBars(const BaseBarSeries& series) {
  const std::vector<Bar>& bars = series.getBarData();
  std::vector<ZonedDateTime> missing;
  if (bars.empty()) return missing;
  const Duration p = bars.front().getTimePeriod();
  for (size_t i = 0; i < bars.size(); ++i) {
    // Stands before the test for the last bar, so that bar is checked too although nothing follows
    // it.
    requirePrices(bars[i]);
    if (i + 1 == bars.size()) break;
    const ZonedDateTime& end = bars[i].getEndTime();
    const ZonedDateTime nextBegin = bars[i + 1].getBeginTime();
    if (!nextBegin.isAfter(end)) continue;
    // Checked once a hole is found, so a series without holes passes with any period. It also
    // guards the division below.
    if (p.isNegative() || p.isZero()) {
      throw std::invalid_argument(fmt::format("Cannot fill the hole after {} with bars of period {}",
                                              end.toString(), p.toString()));
    }
    // The hole holds ceil(gap / p) missing bars: b.end + p, b.end + 2p, ... while the follower begins after
    // the previous one ends.
    const int64_t gap = end.durationUntil(nextBegin).toNanos();
    // Rounds up in whole numbers; the gap is at least one nanosecond here. With a period of one
    // minute, a gap of 2.5 minutes gives 2 + 1 = 3, and exactly 3 minutes also gives 2 + 1 = 3,
    // where a plain gap / p + 1 would give 4.
    const int64_t count = (gap - 1) / p.toNanos() + 1;
    // The limit holds for all holes together. The list never grows past it, so the unsigned
    // subtraction cannot wrap.
    if (static_cast<uint64_t>(count) > MAX_GENERATED_BARS - missing.size()) {
      throw std::length_error(fmt::format("More than {} missing bars", MAX_GENERATED_BARS));
    }
    ZonedDateTime missingEnd = end;
    for (int64_t k = 0; k < count; ++k) {
      missingEnd = missingEnd.plus(p);
      missing.push_back(missingEnd);
    }
  }
  return missing;
}

std::vector<Bar>& BarSeriesUtils::sortBars(std::vector<Bar>& bars) {
  const auto endsBefore = [](const Bar& a, const Bar& b) { return a.getEndTime().isBefore(b.getEndTime()); };
  // A repair appends the sorted input to its sorted filled bars: two sorted runs merge in linear time, with
  // the same result as a stable sort.
  const auto split = std::is_sorted_until(bars.begin(), bars.end(), endsBefore);
  // An empty or already ordered list ends here without moving a bar.
  if (split == bars.end()) return bars;
  if (std::is_sorted(split, bars.end(), endsBefore)) {
    std::inplace_merge(bars.begin(), split, bars.end(), endsBefore);
  } else {
    std::stable_sort(bars.begin(), bars.end(), endsBefore);
  }
  return bars;
}

int32_t BarSeriesUtils::indexOfBarByTime(const BaseBarSeries& series, int64_t epochMilli) {
  const std::vector<Bar>& bars = series.getBarData();
  if (bars.empty()) throw std::out_of_range("No bar in an empty series");
  if (holds(bars.front(), epochMilli)) return 0;
  if (holds(bars.back(), epochMilli)) return static_cast<int32_t>(bars.size() - 1);
  return findIndexByBinarySearch(bars, epochMilli);
}

}  // namespace marovex::market
