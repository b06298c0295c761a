#pragma once
// Conversion of bars to a longer time frame: consecutive bars are merged into buckets of the target
// duration, counted from the first bar's begin time on the time line. Stateless; several threads may
// convert the same input list at once (it is only read).

#include <vector>

#include "common/duration.h"
#include "market/bar/base_bar.h"

namespace marovex::market {

class ConstructBarSeries {
 public:
  // One bar per bucket ending start + n, start + 2n, ... up to the first end at or after the last bar's
  // begin (n = whole minutes of `duration`): open of the first bar put in, highest high, lowest low, close of
  // the last, summed volume (a decimal sum of precision 32) and trade count, no amount. A bucket no bar falls
  // in yields a bar without prices or volume. Empty when the bars' own period is longer than `duration`.
  // Throws std::invalid_argument for an empty list, std::domain_error for a target under one minute,
  // std::out_of_range when a bar falls in no bucket (in particular a single bar), std::length_error beyond
  // BarSeriesUtils::MAX_GENERATED_BARS buckets, MissingValueError when a price or volume to compare or add is
  // absent.
  static std::vector<Bar> covertToBarsWithNewDuration(const std::vector<Bar>& bars, Duration duration);
};

}  // namespace marovex::market
