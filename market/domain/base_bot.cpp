/*
 * Forwards the bar lookup to BarSeriesUtils, so bots and other callers share one search.
 */
#include "market/domain/base_bot.h"

#include "market/bar/bar_series_utils.h"

namespace marovex::domain {

int32_t BaseBot::getIndexOfBarSeriesByTime(const market::BaseBarSeries& series, int64_t epochMilli) {
  return market::BarSeriesUtils::indexOfBarByTime(series, epochMilli);
}

}  // namespace marovex::domain
