#pragma once
// Abstract base of every bot. The data fields are visible to subclasses; the bots of this system get their
// data over the strategy service, so nothing assigns the series, coin or settings here.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "market/domain/bar_series_map.h"
#include "market/domain/bot_config.h"
#include "market/domain/bot_controller.h"
#include "market/domain/chart.h"
#include "market/domain/coin_info.h"

namespace marovex::domain {

class BaseBot : public BotController {
 public:
  // The bot's charts: `chartList` itself (empty unless a subclass fills it), not a copy.
  virtual const std::vector<chart::Chart>& getChartList() { return chartList; }

  // Index of a bar whose span [begin, end] (both inclusive, epoch ms) holds `epochMilli`, or -1. Tests the
  // first bar, then the last, then searches by halves, so a time on the boundary of two bars gives the one
  // reached first. Assumes bars in time order. Throws std::out_of_range on an empty series.
  static int32_t getIndexOfBarSeriesByTime(const market::BaseBarSeries& series, int64_t epochMilli);

 protected:
  BarSeriesPtr barSeries;
  BarSeriesMap btcDomBarSeries;
  BarSeriesMap otherBarSeries;
  CoinInfoPtr coinInfo;
  std::optional<BotConfig> botConfig;
  std::vector<chart::Chart> chartList;
};

}  // namespace marovex::domain
