#pragma once
// The run engine of one backtest run: a `BotRunService` with the backtest bot facade as its bot and the
// simulated account. The web application's run task makes one per parameter combination and calls
// `runTest()` on one pool thread.

#include "engine/bot_run_service.h"

namespace marovex::engine {

class BackTestService : public BotRunService {
 public:
  BackTestService(ParamMap indicatorParam, domain::ConstBarSeriesPtr mainSeries, domain::BarSeriesMap otherBarSeries,
                  domain::BarSeriesMap btcDomBarSeries, CoinInfoPtr coinInfo, domain::BotConfig botConfig, BotPtr bot)
      : BotRunService(std::move(indicatorParam), std::move(mainSeries), std::move(otherBarSeries),
                      std::move(btcDomBarSeries), std::move(coinInfo), botConfig, std::move(bot)) {}
};

}  // namespace marovex::engine
