#pragma once
// The figures of one finished run: the totals and statistics the simulated account gathered trade by trade,
// the run's trades and coin, and (set by the run engine) its main series and the bot's charts.
//
// The record shares, without copying, the objects the account built (month maps, balance curve, the
// drawdown and run-up records, the streaks); the account is not used once it has produced the record. One
// record belongs to one run and is read on that run's thread; it takes no lock.
//
// Derived figures are computed on every call from the stored counts and sums. Two of them divide without a
// guard and may answer an infinity or NaN (`getProfitToDrawdownRatio`, `getExpectancy`).

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/trade.h"
#include "market/bar/base_bar_series.h"
#include "market/domain/bar_series_map.h"
#include "market/domain/chart.h"
#include "market/domain/coin_info.h"

namespace marovex::engine {

// The largest fall (drawdown) or rise (run-up) of the balance: `startDate` is the time of the peak or trough
// it was measured from and `endDate` the time of the trade that reached it, both as epoch milliseconds in
// decimal digits ("0" until one is recorded; `startDate` empty when measured from the account's starting
// level, which no trade set). Dates given as milliseconds are written as text when first read: an account
// may replace its record on every trade. One thread at a time, readers included.
class BalanceMove {
 public:
  const std::string& getType() const noexcept { return type_; }
  void setType(std::string v) { type_ = std::move(v); }
  double getValue() const noexcept { return value_; }
  void setValue(double v) noexcept { value_ = v; }
  const std::string& getStartDate() const {
    writeDates();
    return startDate_;
  }
  void setStartDate(std::string v) {
    writeDates();
    startDate_ = std::move(v);
  }
  const std::string& getEndDate() const {
    writeDates();
    return endDate_;
  }
  void setEndDate(std::string v) {
    writeDates();
    endDate_ = std::move(v);
  }
  // Both dates as epoch milliseconds; no start time gives an empty start.
  void setDates(std::optional<int64_t> startMillis, int64_t endMillis) noexcept {
    pendingDates_ = PendingDates{startMillis, endMillis};
  }
  int32_t getNumberTrade() const noexcept { return numberTrade_; }
  void setNumberTrade(int32_t v) noexcept { numberTrade_ = v; }

 protected:
  explicit BalanceMove(std::string type) : type_(std::move(type)) {}

 private:
  struct PendingDates {
    std::optional<int64_t> start;
    int64_t end;
  };
  void writeDates() const {
    if (!pendingDates_) return;
    startDate_ = pendingDates_->start ? std::to_string(*pendingDates_->start) : std::string();
    endDate_ = std::to_string(pendingDates_->end);
    pendingDates_.reset();
  }

  std::string type_;
  double value_ = 0.0;
  mutable std::string startDate_ = "0";
  mutable std::string endDate_ = "0";
  mutable std::optional<PendingDates> pendingDates_;
  int32_t numberTrade_ = 0;
};

class Drawdown : public BalanceMove {
 public:
  static constexpr std::string_view DrawdownVal = "val";  // money
  static constexpr std::string_view DrawdownPer = "per";  // fraction of the peak
  explicit Drawdown(std::string type) : BalanceMove(std::move(type)) {}
};

class RunUp : public BalanceMove {
 public:
  static constexpr std::string_view RunUpVal = "val";  // money
  static constexpr std::string_view RunUpPer = "per";  // fraction of the trough
  explicit RunUp(std::string type) : BalanceMove(std::move(type)) {}
};

// A run of consecutive winning or losing trades, in recording order; `pnl` is the sum of their pnl minus the
// sum of their fees.
class Streak {
 public:
  static constexpr std::string_view WIN_STREAK = "win";
  static constexpr std::string_view LOOSE_STREAK = "loose";

  explicit Streak(std::string type) : type_(std::move(type)) {}

  // Appends the trade and sets `count` and `pnl` from the streak's trades.
  void add(const TradePtr& trade);
  // Back to a new streak of the same type: no trades, count and pnl 0.
  void clear() noexcept;

  const std::string& getType() const noexcept { return type_; }
  void setType(std::string v) { type_ = std::move(v); }
  int32_t getCount() const noexcept { return count_; }
  void setCount(int32_t v) noexcept { count_ = v; }
  double getPnl() const noexcept { return pnl_; }
  void setPnl(double v) noexcept { pnl_ = v; }
  const std::vector<TradePtr>& getTrades() const noexcept { return trades_; }
  void setTrades(std::vector<TradePtr> v);

 private:
  std::vector<TradePtr> trades_;
  int32_t count_ = 0;
  double pnl_ = 0.0;
  std::string type_;
  double sumPnl_ = 0.0;
  double sumFee_ = 0.0;
};

using DrawdownPtr = std::shared_ptr<Drawdown>;
using RunUpPtr = std::shared_ptr<RunUp>;
using StreakPtr = std::shared_ptr<Streak>;
using MonthFigures = std::map<std::string, double>;  // "yy-MM" -> value
using MonthFiguresPtr = std::shared_ptr<MonthFigures>;
using TextListPtr = std::shared_ptr<std::vector<std::string>>;
// The balance after a balance-changing trade, and the trade's time in epoch milliseconds.
struct BalancePoint {
  double capacity;
  int64_t timeMillis;
};
using BalancePointsPtr = std::shared_ptr<const std::vector<BalancePoint>>;
using domain::CoinInfoPtr;
using ChartList = std::vector<domain::chart::Chart>;

// The figures of a run that its result document and run-list line carry, as plain values in the documents'
// key order: money totals and averages, counts, rates (percent), holding times (hours) and ratios, which may
// be infinite or not a number. `ExitTradeData::getRunFigures` fills one; the documents embed it whole.
struct RunFigures {
  double profit = 0.0;
  double fee = 0.0;
  double pnl = 0.0;
  int32_t numLoss = 0;
  int32_t numWin = 0;
  int32_t totalTrade = 0;
  int32_t winLossTradeRatio = 0;
  double maximumWinTrade = 0.0;
  double maximumLossTrade = 0.0;
  double grossProfit = 0.0;
  double grossLoss = 0.0;
  double netProfit = 0.0;
  double avgProfit = 0.0;
  double avgLoss = 0.0;
  double profitFactor = 0.0;
  double payoffRatio = 0.0;
  double expectedPayoff = 0.0;
  int32_t maxLossStreak = 0;
  double avgLossStreak = 0.0;
  int32_t maxWinStreak = 0;
  double avgWinStreak = 0.0;
  double avgHoldingHours = 0.0;
  double avgHoldingWinningHours = 0.0;
  double avgHoldingLosingHours = 0.0;
  double winRate = 0.0;
  double lossRate = 0.0;
  double stdProfit = 0.0;
  double stdLoss = 0.0;
  double avgProfitability = 0.0;
  double profitToDrawdownRatio = 0.0;
  double expectancy = 0.0;
};

class ExitTradeData {
 public:
  ExitTradeData();

  // The run's figures as its result reports them: derived figures computed now, the net pnl, and the counts
  // of the longest losing and winning streaks as maxLossStreak and maxWinStreak.
  RunFigures getRunFigures() const;

  // Derived figures.
  int32_t getTotalTrade() const noexcept { return numLoss_ + numWin_; }
  int32_t getWinLossTradeRatio() const noexcept;  // numWin * 100 / numLoss, integer; 0 without losses
  double getWinRate() const noexcept;             // percentage
  double getLossRate() const noexcept;            // percentage
  double getAvgProfit() const noexcept;
  double getAvgLoss() const noexcept;
  double getNetProfit() const noexcept { return grossProfit_ - grossLoss_; }
  double getProfitFactor() const noexcept;
  double getPayoffRatio() const noexcept;
  double getExpectedPayoff() const noexcept;
  double getAvgProfitability() const noexcept;
  double getProfitToDrawdownRatio() const noexcept;  // unguarded
  double getExpectancy() const noexcept;             // unguarded
  double getPnl() const noexcept { return profit_ - fee_; }

  double getProfit() const noexcept { return profit_; }
  void setProfit(double v) noexcept { profit_ = v; }
  double getFee() const noexcept { return fee_; }
  void setFee(double v) noexcept { fee_ = v; }
  // The stored pnl, never kept up to date; readers use getPnl.
  double getStoredPnl() const noexcept { return pnl_; }
  void setPnl(double v) noexcept { pnl_ = v; }
  int32_t getNumLoss() const noexcept { return numLoss_; }
  void setNumLoss(int32_t v) noexcept { numLoss_ = v; }
  int32_t getNumWin() const noexcept { return numWin_; }
  void setNumWin(int32_t v) noexcept { numWin_ = v; }
  double getMaximumWinTrade() const noexcept { return maximumWinTrade_; }
  void setMaximumWinTrade(double v) noexcept { maximumWinTrade_ = v; }
  double getMaximumLossTrade() const noexcept { return maximumLossTrade_; }
  void setMaximumLossTrade(double v) noexcept { maximumLossTrade_ = v; }
  const DrawdownPtr& getDrawDownVal() const noexcept { return drawDownVal_; }
  void setDrawDownVal(DrawdownPtr v);
  const DrawdownPtr& getDrawdownPer() const noexcept { return drawdownPer_; }
  void setDrawdownPer(DrawdownPtr v);
  const RunUpPtr& getRunUpVal() const noexcept { return runUpVal_; }
  void setRunUpVal(RunUpPtr v);
  const RunUpPtr& getRunUpPer() const noexcept { return runUpPer_; }
  void setRunUpPer(RunUpPtr v);
  double getGrossProfit() const noexcept { return grossProfit_; }
  void setGrossProfit(double v) noexcept { grossProfit_ = v; }
  double getGrossLoss() const noexcept { return grossLoss_; }
  void setGrossLoss(double v) noexcept { grossLoss_ = v; }
  int32_t getMaxLossStreak() const noexcept { return maxLossStreak_; }
  void setMaxLossStreak(int32_t v) noexcept { maxLossStreak_ = v; }
  double getAvgLossStreak() const noexcept { return avgLossStreak_; }
  void setAvgLossStreak(double v) noexcept { avgLossStreak_ = v; }
  int32_t getMaxWinStreak() const noexcept { return maxWinStreak_; }
  void setMaxWinStreak(int32_t v) noexcept { maxWinStreak_ = v; }
  double getAvgWinStreak() const noexcept { return avgWinStreak_; }
  void setAvgWinStreak(double v) noexcept { avgWinStreak_ = v; }
  double getAvgHoldingHours() const noexcept { return avgHoldingHours_; }
  void setAvgHoldingHours(double v) noexcept { avgHoldingHours_ = v; }
  double getAvgHoldingWinningHours() const noexcept { return avgHoldingWinningHours_; }
  void setAvgHoldingWinningHours(double v) noexcept { avgHoldingWinningHours_ = v; }
  double getAvgHoldingLosingHours() const noexcept { return avgHoldingLosingHours_; }
  void setAvgHoldingLosingHours(double v) noexcept { avgHoldingLosingHours_ = v; }
  double getStdProfit() const noexcept { return stdProfit_; }
  void setStdProfit(double v) noexcept { stdProfit_ = v; }
  double getStdLoss() const noexcept { return stdLoss_; }
  void setStdLoss(double v) noexcept { stdLoss_ = v; }
  const std::string& getDrawdownValLog() const noexcept { return drawdownValLog_; }
  void setDrawdownValLog(std::string v) { drawdownValLog_ = std::move(v); }
  const std::string& getDrawdownPerLog() const noexcept { return drawdownPerLog_; }
  void setDrawdownPerLog(std::string v) { drawdownPerLog_ = std::move(v); }
  // Absent until set.
  const MonthFiguresPtr& getMonthPerformance() const noexcept { return monthPerformance_; }
  void setMonthPerformance(MonthFiguresPtr v) { monthPerformance_ = std::move(v); }
  const MonthFiguresPtr& getCapacityOverMonth() const noexcept { return capacityOverMonth_; }
  void setCapacityOverMonth(MonthFiguresPtr v) { capacityOverMonth_ = std::move(v); }
  const std::map<std::string, std::string>& getMisc() const noexcept { return misc_; }
  void setMisc(std::map<std::string, std::string> v) { misc_ = std::move(v); }
  const std::vector<TradePtr>& getTrades() const noexcept { return trades_; }
  void setTrades(std::vector<TradePtr> v) { trades_ = std::move(v); }
  // Keeps trades that hold no count of their own (a backtest run's, `Trade::keeperOf`) alive with the figures:
  // a trade or streak copied from them is valid while a copy of the figures or the run's account lives.
  void keepTrades(std::shared_ptr<const void> keeper) { tradeKeeper_ = std::move(keeper); }
  // One text per balance-changing trade, "%.2f_yyyy-MM-dd" of the balance after it and of its UTC date. Given
  // as balance points, the texts are made when first asked for: nothing but diagnostics reads them.
  const TextListPtr& getCapacityTimeChart() const;
  void setCapacityTimeChart(TextListPtr v);
  void setCapacityTimeChart(BalancePointsPtr points);
  const std::string& getConfig() const noexcept { return config_; }
  void setConfig(std::string v) { config_ = std::move(v); }
  const CoinInfoPtr& getCoinInfo() const noexcept { return coinInfo_; }
  void setCoinInfo(CoinInfoPtr v) { coinInfo_ = std::move(v); }
  const StreakPtr& getLooseStreak() const noexcept { return looseStreak_; }
  void setLooseStreak(StreakPtr v);
  const StreakPtr& getWinStreak() const noexcept { return winStreak_; }
  void setWinStreak(StreakPtr v);
  const std::optional<ChartList>& getCharts() const noexcept { return charts_; }
  void setCharts(std::optional<ChartList> v) { charts_ = std::move(v); }
  const domain::ConstBarSeriesPtr& getMainBarSeries() const noexcept { return mainBarSeries_; }
  void setMainBarSeries(domain::ConstBarSeriesPtr v) { mainBarSeries_ = std::move(v); }
  double getInitBalance() const noexcept { return initBalance_; }
  void setInitBalance(double v) noexcept { initBalance_ = v; }

  // Diagnostics only.
  std::string toString() const;

 private:
  std::shared_ptr<const void> tradeKeeper_;  // first, so that it goes after everything that holds trades
  double profit_ = 0.0;
  double fee_ = 0.0;
  double pnl_ = 0.0;
  int32_t numLoss_ = 0;
  int32_t numWin_ = 0;
  double maximumWinTrade_ = 0.0;
  double maximumLossTrade_ = 0.0;
  DrawdownPtr drawDownVal_;
  DrawdownPtr drawdownPer_;
  RunUpPtr runUpVal_;
  RunUpPtr runUpPer_;
  double grossProfit_ = 0.0;
  double grossLoss_ = 0.0;
  int32_t maxLossStreak_ = 0;
  double avgLossStreak_ = 0.0;
  int32_t maxWinStreak_ = 0;
  double avgWinStreak_ = 0.0;
  double avgHoldingHours_ = 0.0;
  double avgHoldingWinningHours_ = 0.0;
  double avgHoldingLosingHours_ = 0.0;
  double stdProfit_ = 0.0;
  double stdLoss_ = 0.0;
  std::string drawdownValLog_;
  std::string drawdownPerLog_;
  MonthFiguresPtr monthPerformance_;
  MonthFiguresPtr capacityOverMonth_;
  std::map<std::string, std::string> misc_;
  std::vector<TradePtr> trades_;
  mutable TextListPtr capacityTimeChart_;
  mutable BalancePointsPtr capacityTimePoints_;  // texts not made yet
  std::string config_;
  CoinInfoPtr coinInfo_;
  StreakPtr looseStreak_;
  StreakPtr winStreak_;
  std::optional<ChartList> charts_;
  domain::ConstBarSeriesPtr mainBarSeries_;
  double initBalance_ = 0.0;
};

}  // namespace marovex::engine
