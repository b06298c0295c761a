#pragma once
// Stateless helpers over bars and series: the holes between bars, ordering by end time, and the bar that
// holds a time. Any thread; they never change a series.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/zoned_date_time.h"
#include "market/bar/base_bar_series.h"

namespace marovex::market {

class BarSeriesUtils {
 public:
  // Upper bound of the bars one repair or conversion may make, so that a corrupt time range fails with
  // std::length_error instead of exhausting memory (about 38 years of one-minute bars).
  static constexpr size_t MAX_GENERATED_BARS = 20'000'000;

  // End times of the missing bars: for each bar and its follower, b.end + p, b.end + 2p, ... while the
  // follower begins after the previous candidate ends (p = period of the first bar). Hole after hole, in list
  // order. Throws MissingValueError for a bar without open, high or low price, std::invalid_argument when a
  // hole meets a period that is not positive, std::length_error beyond MAX_GENERATED_BARS.
  static std::vector<ZonedDateTime> findMissingBars(const BaseBarSeries& series);

  // Sorts in place by end time, earliest first (bars with equal end times keep their order); returns `bars`.
  static std::vector<Bar>& sortBars(std::vector<Bar>& bars);

  // Index of a bar whose span [begin, end] (both inclusive, epoch ms) holds `epochMilli`, or -1: the first
  // bar, then the last, then a search by halves, so a time on the boundary of two bars gives the one reached
  // first. Assumes bars in time order. Throws std::out_of_range on an empty series.
  static int32_t indexOfBarByTime(const BaseBarSeries& series, int64_t epochMilli);
};

}  // namespace marovex::market
