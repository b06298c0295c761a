#pragma once
// The whole result of one backtest run (BackTestResult): its figures, largest drawdowns and run-ups, longest
// streaks, one row per trade, the bot's charts, the daily balance curve (BalanceDto) and, only when answered,
// the candles of the backtest's main series. Result building (`from`) fills it on the run's thread from the
// run's figures alone; the store moves its plots to plot files and empties `candleDtos` before appending it
// to the result file, and completes a document read back with the candles and plots. `candleDtos` is
// written but never read. Accessors hold no logic: `getPnl` is the held pnl. A plain value, used by one
// thread at a time.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/exit_trade_data.h"
#include "engine/trade.h"
#include "market/bar/base_bar_series.h"
#include "market/domain/coin_info.h"
#include "web/document/back_test_request.h"
#include "web/document/balance_move_dto.h"
#include "web/document/candle_dto.h"
#include "web/document/chart_dto.h"
#include "web/document/json_codec.h"
#include "web/document/run_figures.h"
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

  // The result of one finished run: its figures and records, one trade row per trade under the run's coin,
  // the bot's charts, and the daily balance curve from the request's initial balance. Throws
  // std::invalid_argument when the run has no coin or no main series, and the series' error when the main
  // series has no bars; nothing half-built is returned.
  static BackTestResult from(const engine::ExitTradeData& exitTradeData, const BackTestRequest& request);
  // One trade row: the trade's bar begin, its price as fixed-point text and its pnl, fee and amount rounded
  // at the coin's price precision (derived from each value itself for a precision of -1), its misc notes
  // as "key=value" joined by ",".
  static TradePointDto fromTrade(const domain::CoinInfo& coinInfo, const engine::Trade& trade);

  const engine::RunFigures& getRunFigures() const noexcept { return figures_; }
  engine::RunFigures& getRunFigures() noexcept { return figures_; }
  void setRunFigures(const engine::RunFigures& v) noexcept { figures_ = v; }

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
  const std::optional<StreakDto>& getLossStreak() const noexcept { return lossStreak_; }
  std::optional<StreakDto>& getLossStreak() noexcept { return lossStreak_; }
  void setLossStreak(std::optional<StreakDto> v) { lossStreak_ = std::move(v); }
  const std::optional<StreakDto>& getWinStreak() const noexcept { return winStreak_; }
  std::optional<StreakDto>& getWinStreak() noexcept { return winStreak_; }
  void setWinStreak(std::optional<StreakDto> v) { winStreak_ = std::move(v); }
  const std::optional<std::vector<CandleDto>>& getCandleDtos() const noexcept { return candleDtos_; }
  std::optional<std::vector<CandleDto>>& getCandleDtos() noexcept { return candleDtos_; }
  void setCandleDtos(std::optional<std::vector<CandleDto>> v) { candleDtos_ = std::move(v); }
  // When set, the candles are written by `write` in place of `candleDtos` (the store streams them from
  // their file while the answer is written).
  void setCandleWriter(std::function<void(common::JsonWriter&)> write) { candleWriter_ = std::move(write); }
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

  // The value as fixed-point text with the coin's price precision for it.
  static std::string formatPrice(const domain::CoinInfo& coinInfo, double value);
  // That text read back as the nearest double.
  static double parseFormattedValue(const domain::CoinInfo& coinInfo, double value);
  // One point per UTC day from the first bar's day up to the last day that starts before the last bar's
  // begin: the previous value (the initial balance before the first) plus the day's pnl minus fees of the
  // rows whose pnl is not 0.
  std::vector<BalanceDto> buildBalanceOvertime(const market::BaseBarSeries& series,
                                               const std::vector<TradePointDto>& tradePoints,
                                               double initBalance) const;

  engine::RunFigures figures_;
  std::optional<DrawdownDto> drawDownVal_;
  std::optional<DrawdownDto> drawdownPer_;
  std::optional<RunUpDto> runUpVal_;
  std::optional<RunUpDto> runUpPer_;
  std::optional<StreakDto> lossStreak_;
  std::optional<StreakDto> winStreak_;
  std::optional<std::vector<CandleDto>> candleDtos_;
  std::function<void(common::JsonWriter&)> candleWriter_;
  std::optional<std::vector<ChartDto>> chartDtos_ = std::vector<ChartDto>();
  std::optional<std::vector<TradePointDto>> tradePointDtos_ = std::vector<TradePointDto>();
  std::optional<std::vector<BalanceDto>> balanceDtos_ = std::vector<BalanceDto>();
  std::optional<std::string> chartHash_ = std::string();
};

}  // namespace marovex::web
