/*
 * Fills the holes of a bar series in three steps: find the missing end times, make a flat bar for
 * each, then merge these with the input by end time. The work is done on a new list, and a series
 * with nothing to fill is handed back as the same object.
 */
#include "market/bar/bar_series_fixing.h"

#include <fmt/format.h>

#include <stdexcept>
#include <vector>

#include "common/date_time_util.h"
#include "common/logging.h"
#include "market/bar/bar_series_utils.h"

namespace marovex::market {

namespace {

const std::shared_ptr<spdlog::logger>& logger() {
  static const std::shared_ptr<spdlog::logger> instance = common::getLogger("marovex.market.bar.BarSeriesFixing");
  return instance;
}

}  // namespace

std::shared_ptr<BaseBarSeries> BarSeriesFixing::fixMissingBar(std::shared_ptr<BaseBarSeries> series) {
  if (!series || series->isEmpty()) return series;
  const std::vector<ZonedDateTime> missing = BarSeriesUtils::findMissingBars(*series);
  if (missing.empty()) return series;

  for (const ZonedDateTime& end : missing) {
    logger()->warn("missing bar: {}", common::DateTimeUtil::toDateTimeStr(end.toEpochMilli()));
  }
  logger()->warn("We will try to replace it by the previous bar");

  const std::vector<Bar>& input = series->getBarData();
  const Duration period = Duration::ofMinutes(input.front().getTimePeriod().toMinutes());
  const Num zero = DecimalNum::valueOf(0.0);
  std::vector<Bar> bars;
  bars.reserve(missing.size() + input.size());
  for (const ZonedDateTime& end : missing) {
    // The first missing bar of a hole finds the real bar that ends where it begins; later ones
    // usually find none and copy the bar just filled. With bars ending 10:00 and 10:04, 10:01
    // copies the bar at 10:00, and 10:02 and 10:03 repeat it.
    const int32_t index = BarSeriesUtils::indexOfBarByTime(*series, end.minus(period).toEpochMilli());
    if (index == -1 && bars.empty()) {
      throw std::runtime_error(
          fmt::format("No bar to copy for the missing bar ending {}", end.toString()));
    }
    const Bar& source = index == -1 ? bars.back() : input[static_cast<size_t>(index)];
    bars.emplace_back(period, end, source.getOpenPrice(), source.getHighPrice(), source.getLowPrice(),
                      source.getClosePrice(), zero, zero, 0);
  }
  // The filled bars stand before the input, so the stable sort puts a filled bar ahead of a real
  // one with the same end time.
  bars.insert(bars.end(), input.begin(), input.end());
  BarSeriesUtils::sortBars(bars);
  return std::make_shared<BaseBarSeries>(std::move(bars));
}

}  // namespace marovex::market
