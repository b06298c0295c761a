#pragma once
// Everything one backtest job (or live run) runs on. Filled through the setters on one thread, then only
// read, with no lock, by every run of the job: nothing may change it (or its series) once filled. A live
// run is the one owner that grows its series, through the mutable accessors. Series made of protocol
// candles come from engine::CandleConversion.

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "market/domain/bar_series_map.h"
#include "market/domain/bot_config.h"
#include "market/domain/coin_info.h"

namespace marovex::domain {

class BackTestData {
 public:
  // Both maps empty; main series, coin and settings absent.
  BackTestData() = default;

  // The main series, oldest first; empty pointer until set.
  ConstBarSeriesPtr getBarSeries() const { return barSeries_; }
  const BarSeriesPtr& getMutableBarSeries() { return barSeries_; }
  void setBarSeries(BarSeriesPtr v) { barSeries_ = std::move(v); }
  // BTCDOMUSDT series by period; may stay empty.
  const BarSeriesMap& getBtcDomBarSeries() const noexcept { return btcDomBarSeries_; }
  BarSeriesMap& getMutableBtcDomBarSeries() noexcept { return btcDomBarSeries_; }
  void setBtcDomBarSeries(BarSeriesMap v) { btcDomBarSeries_ = std::move(v); }
  // The job's other intervals by period.
  const BarSeriesMap& getOtherBarSeries() const noexcept { return otherBarSeries_; }
  BarSeriesMap& getMutableOtherBarSeries() noexcept { return otherBarSeries_; }
  void setOtherBarSeries(BarSeriesMap v) { otherBarSeries_ = std::move(v); }
  const CoinInfoPtr& getCoinInfo() const noexcept { return coinInfo_; }
  void setCoinInfo(CoinInfoPtr v) { coinInfo_ = std::move(v); }
  const std::optional<BotConfig>& getBotConfig() const noexcept { return botConfig_; }
  void setBotConfig(std::optional<BotConfig> v) { botConfig_ = std::move(v); }

 private:
  BarSeriesPtr barSeries_;
  BarSeriesMap btcDomBarSeries_;
  BarSeriesMap otherBarSeries_;
  CoinInfoPtr coinInfo_;
  std::optional<BotConfig> botConfig_;
};

}  // namespace marovex::domain
