#pragma once
// How the domain types hold bar series. A series is shared by std::shared_ptr; backtest data hands it out
// as const (read by all runs of a job at once), while a live run keeps the same pointer to grow its series.
// The maps are keyed by bar period, shortest first.

#include <map>
#include <memory>

#include "common/duration.h"
#include "market/bar/base_bar_series.h"

namespace marovex::domain {

using BarSeriesPtr = std::shared_ptr<market::BaseBarSeries>;
using ConstBarSeriesPtr = std::shared_ptr<const market::BaseBarSeries>;
using BarSeriesMap = std::map<common::Duration, BarSeriesPtr>;

}  // namespace marovex::domain
