#pragma once
// Repair of the holes of an exchange series: each missing bar becomes a copy of the prices of the last real
// bar before its hole, with zero volume and amount. Stateless apart from its logger; never changes its
// input.

#include <memory>

#include "market/bar/base_bar_series.h"

namespace marovex::market {

class BarSeriesFixing {
 public:
  // The same series when it is empty or has no hole (nothing logged); otherwise a new series ("unnamed_series")
  // of the filled bars and all input bars, sorted by end time. Logs each missing end time ("missing bar: {}",
  // to the minute in UTC), then "We will try to replace it by the previous bar", at warning level. Throws
  // std::runtime_error when the first missing bar finds no bar to copy, and what findMissingBars throws.
  static std::shared_ptr<BaseBarSeries> fixMissingBar(std::shared_ptr<BaseBarSeries> series);
};

}  // namespace marovex::market
