#pragma once
// The whole result of one backtest run (BackTestResult): its figures, largest drawdowns and run-ups, longest
// streaks, one row per trade, the bot's charts, the daily balance curve (BalanceDto) and, only when answered,
// the candles of the backtest's main series. Result building fills it on the run's thread; the store moves
// its plots to plot files and empties `candleDtos` before appending it to the result file, and completes a
// document read back with the candles and plots. `candleDtos` is written but never read. Accessors hold no
// logic: `getPnl` is the held pnl. A plain value, used by one thread at a time.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "web/document/balance_move_dto.h"
#include "web/document/candle_dto.h"
#include "web/document/chart_dto.h"
#include "web/document/json_codec.h"
#include "web/document/streak_dto.h"
#include "web/document/trade_point_dto.h"

namespace marovex::web {

// One point of the balance curve: a UTC midnight (epoch milliseconds) and the balance at the end of that day.
class BalanceDto : public JsonDocument<BalanceDto> {
 public:
  BalanceDto() = default;
  BalanceDto(int64_t time, double value) : time_(time), value_(value) {}

  int64_t getTime() const noexcept { return time_; }
  void setTime(int64_t v) noexcept { time_ = v; }
  double getValue() const noexcept { return value_; }
  void setValue(double v) noexcept { value_ = v; }

 private:
  friend class JsonDocument<BalanceDto>;
  static std::span<const DocumentField<BalanceDto>> fields();

  int64_t time_ = 0;
  double value_ = 0.0;
};

class BackTestResult : public JsonDocument<BackTestResult> {
 public:
  BackTestResult() = default;

  double getProfit() const noexcept { return profit_; }
  void setProfit(double v) noexcept { profit_ = v; }
  double getFee() const noexcept { return fee_; }
  void setFee(double v) noexcept { fee_ = v; }
  double getPnl() const noexcept { return pnl_; }
  void setPnl(double v) noexcept { pnl_ = v; }
  int32_t getNumLoss() const noexcept { return numLoss_; }
  void setNumLoss(int32_t v) noexcept { numLoss_ = v; }
  int32_t getNumWin() const noexcept { return numWin_; }
  void setNumWin(int32_t v) noexcept { numWin_ = v; }
  int32_t getTotalTrade() const noexcept { return totalTrade_; }
  void setTotalTrade(int32_t v) noexcept { totalTrade_ = v; }
  int32_t getWinLossTradeRatio() const noexcept { return winLossTradeRatio_; }
  void setWinLossTradeRatio(int32_t v) noexcept { winLossTradeRatio_ = v; }
  double getMaximumWinTrade() const noexcept { return maximumWinTrade_; }
  void setMaximumWinTrade(double v) noexcept { maximumWinTrade_ = v; }
  double getMaximumLossTrade() const noexcept { return maximumLossTrade_; }
  void setMaximumLossTrade(double v) noexcept { maximumLossTrade_ = v; }
  const std::optional<DrawdownDto>& getDrawDownVal() const noexcept { return drawDownVal_; }
  std::optional<DrawdownDto>& getDrawDownVal() noexcept { return drawDownVal_; }
  void setDrawDownVal(std::optional<DrawdownDto> v) { drawDownVal_ = std::move(v); }
  const std::optional<DrawdownDto>& getDrawdownPer() const noexcept { return drawdownPer_; }
  std::optional<DrawdownDto>& getDrawdownPer() noexcept { return drawdownPer_; }
  void setDrawdownPer(std::optional<DrawdownDto> v) { drawdownPer_ = std::move(v); }
  const std::optional<RunUpDto>& getRunUpVal() const noexcept { return runUpVal_; }
  std::optional<RunUpDto>& getRunUpVal() noexcept { return runUpVal_; }
  void setRunUpVal(std::optional<RunUpDto> v) { runUpVal_ = std::move(v); }
  const std::optional<RunUpDto>& getRunUpPer() const noexcept { return runUpPer_; }
  std::optional<RunUpDto>& getRunUpPer() noexcept { return runUpPer_; }
  void setRunUpPer(std::optional<RunUpDto> v) { runUpPer_ = std::move(v); }
  double getGrossProfit() const noexcept { return grossProfit_; }
  void setGrossProfit(double v) noexcept { grossProfit_ = v; }
  double getGrossLoss() const noexcept { return grossLoss_; }
  void setGrossLoss(double v) noexcept { grossLoss_ = v; }
  double getNetProfit() const noexcept { return netProfit_; }
  void setNetProfit(double v) noexcept { netProfit_ = v; }
  double getAvgProfit() const noexcept { return avgProfit_; }
  void setAvgProfit(double v) noexcept { avgProfit_ = v; }
  double getAvgLoss() const noexcept { return avgLoss_; }
  void setAvgLoss(double v) noexcept { avgLoss_ = v; }
  double getProfitFactor() const noexcept { return profitFactor_; }
  void setProfitFactor(double v) noexcept { profitFactor_ = v; }
  double getPayoffRatio() const noexcept { return payoffRatio_; }
  void setPayoffRatio(double v) noexcept { payoffRatio_ = v; }
  double getExpectedPayoff() const noexcept { return expectedPayoff_; }
  void setExpectedPayoff(double v) noexcept { expectedPayoff_ = v; }
  int32_t getMaxLossStreak() const noexcept { return maxLossStreak_; }
  void setMaxLossStreak(int32_t v) noexcept { maxLossStreak_ = v; }
  double getAvgLossStreak() const noexcept { return avgLossStreak_; }
  void setAvgLossStreak(double v) noexcept { avgLossStreak_ = v; }
  int32_t getMaxWinStreak() const noexcept { return maxWinStreak_; }
  void setMaxWinStreak(int32_t v) noexcept { maxWinStreak_ = v; }
  double getAvgWinStreak() const noexcept { return avgWinStreak_; }
  void setAvgWinStreak(double v) noexcept { avgWinStreak_ = v; }
  const std::optional<StreakDto>& getLossStreak() const noexcept { return lossStreak_; }
  std::optional<StreakDto>& getLossStreak() noexcept { return lossStreak_; }
  void setLossStreak(std::optional<StreakDto> v) { lossStreak_ = std::move(v); }
  const std::optional<StreakDto>& getWinStreak() const noexcept { return winStreak_; }
  std::optional<StreakDto>& getWinStreak() noexcept { return winStreak_; }
  void setWinStreak(std::optional<StreakDto> v) { winStreak_ = std::move(v); }
  double getAvgHoldingHours() const noexcept { return avgHoldingHours_; }
  void setAvgHoldingHours(double v) noexcept { avgHoldingHours_ = v; }
  double getAvgHoldingWinningHours() const noexcept { return avgHoldingWinningHours_; }
  void setAvgHoldingWinningHours(double v) noexcept { avgHoldingWinningHours_ = v; }
  double getAvgHoldingLosingHours() const noexcept { return avgHoldingLosingHours_; }
  void setAvgHoldingLosingHours(double v) noexcept { avgHoldingLosingHours_ = v; }
  double getWinRate() const noexcept { return winRate_; }
  void setWinRate(double v) noexcept { winRate_ = v; }
  double getLossRate() const noexcept { return lossRate_; }
  void setLossRate(double v) noexcept { lossRate_ = v; }
  double getStdProfit() const noexcept { return stdProfit_; }
  void setStdProfit(double v) noexcept { stdProfit_ = v; }
  double getStdLoss() const noexcept { return stdLoss_; }
  void setStdLoss(double v) noexcept { stdLoss_ = v; }
  double getAvgProfitability() const noexcept { return avgProfitability_; }
  void setAvgProfitability(double v) noexcept { avgProfitability_ = v; }
  double getProfitToDrawdownRatio() const noexcept { return profitToDrawdownRatio_; }
  void setProfitToDrawdownRatio(double v) noexcept { profitToDrawdownRatio_ = v; }
  double getExpectancy() const noexcept { return expectancy_; }
  void setExpectancy(double v) noexcept { expectancy_ = v; }
  const std::optional<std::vector<CandleDto>>& getCandleDtos() const noexcept { return candleDtos_; }
  std::optional<std::vector<CandleDto>>& getCandleDtos() noexcept { return candleDtos_; }
  void setCandleDtos(std::optional<std::vector<CandleDto>> v) { candleDtos_ = std::move(v); }
  const std::optional<std::vector<ChartDto>>& getChartDtos() const noexcept { return chartDtos_; }
  std::optional<std::vector<ChartDto>>& getChartDtos() noexcept { return chartDtos_; }
  void setChartDtos(std::optional<std::vector<ChartDto>> v) { chartDtos_ = std::move(v); }
  const std::optional<std::vector<TradePointDto>>& getTradePointDtos() const noexcept { return tradePointDtos_; }
  std::optional<std::vector<TradePointDto>>& getTradePointDtos() noexcept { return tradePointDtos_; }
  void setTradePointDtos(std::optional<std::vector<TradePointDto>> v) { tradePointDtos_ = std::move(v); }
  const std::optional<std::vector<BalanceDto>>& getBalanceDtos() const noexcept { return balanceDtos_; }
  std::optional<std::vector<BalanceDto>>& getBalanceDtos() noexcept { return balanceDtos_; }
  void setBalanceDtos(std::optional<std::vector<BalanceDto>> v) { balanceDtos_ = std::move(v); }
  const std::optional<std::string>& getChartHash() const noexcept { return chartHash_; }
  std::optional<std::string>& getChartHash() noexcept { return chartHash_; }
  void setChartHash(std::optional<std::string> v) { chartHash_ = std::move(v); }

 private:
  friend class JsonDocument<BackTestResult>;
  static std::span<const DocumentField<BackTestResult>> fields();

  double profit_ = 0.0;
  double fee_ = 0.0;
  double pnl_ = 0.0;
  int32_t numLoss_ = 0;
  int32_t numWin_ = 0;
  int32_t totalTrade_ = 0;
  int32_t winLossTradeRatio_ = 0;
  double maximumWinTrade_ = 0.0;
  double maximumLossTrade_ = 0.0;
  std::optional<DrawdownDto> drawDownVal_;
  std::optional<DrawdownDto> drawdownPer_;
  std::optional<RunUpDto> runUpVal_;
  std::optional<RunUpDto> runUpPer_;
  double grossProfit_ = 0.0;
  double grossLoss_ = 0.0;
  double netProfit_ = 0.0;
  double avgProfit_ = 0.0;
  double avgLoss_ = 0.0;
  double profitFactor_ = 0.0;
  double payoffRatio_ = 0.0;
  double expectedPayoff_ = 0.0;
  int32_t maxLossStreak_ = 0;
  double avgLossStreak_ = 0.0;
  int32_t maxWinStreak_ = 0;
  double avgWinStreak_ = 0.0;
  std::optional<StreakDto> lossStreak_;
  std::optional<StreakDto> winStreak_;
  double avgHoldingHours_ = 0.0;
  double avgHoldingWinningHours_ = 0.0;
  double avgHoldingLosingHours_ = 0.0;
  double winRate_ = 0.0;
  double lossRate_ = 0.0;
  double stdProfit_ = 0.0;
  double stdLoss_ = 0.0;
  double avgProfitability_ = 0.0;
  double profitToDrawdownRatio_ = 0.0;
  double expectancy_ = 0.0;
  std::optional<std::vector<CandleDto>> candleDtos_;
  std::optional<std::vector<ChartDto>> chartDtos_ = std::vector<ChartDto>();
  std::optional<std::vector<TradePointDto>> tradePointDtos_ = std::vector<TradePointDto>();
  std::optional<std::vector<BalanceDto>> balanceDtos_ = std::vector<BalanceDto>();
  std::optional<std::string> chartHash_ = std::string();
};

}  // namespace marovex::web
