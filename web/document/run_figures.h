/*
 * Holds a set of plain numbers with a getter and a setter for each, meant as a base class for
 * documents that share them. Nothing is computed or checked here: a setter stores what it gets and
 * leaves the other figures alone, so the caller has to keep related values in step.
 * getRunFigures() and setRunFigures() treat the set as one value, which lets one document pass all
 * its figures to another.
 */
#pragma once
// The figures a backtest run's result and its run-list line have in common, under the same names: money
// totals and averages, counts, rates (percent), holding times (hours) and ratios, which may be infinite
// or not a number. Both documents carry them; the run line copies them from the result in one step.

#include <cstdint>

namespace marovex::web {

class RunFigures {
 public:
  double getProfit() const noexcept { return profit_; }
  void setProfit(double v) noexcept { profit_ = v; }
  double getFee() const noexcept { return fee_; }
  void setFee(double v) noexcept { fee_ = v; }
  // Stored separately from profit and fee. For a run with a profit of 12.345 and a fee of 0.5, the
  // result builder sets it to their difference, 11.845.
  double getPnl() const noexcept { return pnl_; }
  void setPnl(double v) noexcept { pnl_ = v; }
  int32_t getNumLoss() const noexcept { return numLoss_; }
  void setNumLoss(int32_t v) noexcept { numLoss_ = v; }
  int32_t getNumWin() const noexcept { return numWin_; }
  void setNumWin(int32_t v) noexcept { numWin_ = v; }
  // Not recomputed when numWin or numLoss changes; whoever sets those has to set this too.
  int32_t getTotalTrade() const noexcept { return totalTrade_; }
  void setTotalTrade(int32_t v) noexcept { totalTrade_ = v; }
  // A whole percentage of wins to losses: 3 wins and 2 losses are stored as 150. Being an integer,
  // it cannot hold a fraction of a percent.
  int32_t getWinLossTradeRatio() const noexcept { return winLossTradeRatio_; }
  void setWinLossTradeRatio(int32_t v) noexcept { winLossTradeRatio_ = v; }
  double getMaximumWinTrade() const noexcept { return maximumWinTrade_; }
  void setMaximumWinTrade(double v) noexcept { maximumWinTrade_ = v; }
  double getMaximumLossTrade() const noexcept { return maximumLossTrade_; }
  void setMaximumLossTrade(double v) noexcept { maximumLossTrade_ = v; }
  double getGrossProfit() const noexcept { return grossProfit_; }
  void setGrossProfit(double v) noexcept { grossProfit_ = v; }
  double getGrossLoss() const noexcept { return grossLoss_; }
  void setGrossLoss(double v) noexcept { grossLoss_ = v; }
  // Gross profit less gross loss, with the loss kept as a positive amount: 30 and 10 give 20. It
  // is a separate figure from pnl.
  double getNetProfit() const noexcept { return netProfit_; }
  void setNetProfit(double v) noexcept { netProfit_ = v; }
  double getAvgProfit() const noexcept { return avgProfit_; }
  void setAvgProfit(double v) noexcept { avgProfit_ = v; }
  double getAvgLoss() const noexcept { return avgLoss_; }
  void setAvgLoss(double v) noexcept { avgLoss_ = v; }
  // Gross profit divided by gross loss, so 30 and 10 give 3.
  double getProfitFactor() const noexcept { return profitFactor_; }
  void setProfitFactor(double v) noexcept { profitFactor_ = v; }
  double getPayoffRatio() const noexcept { return payoffRatio_; }
  void setPayoffRatio(double v) noexcept { payoffRatio_ = v; }
  double getExpectedPayoff() const noexcept { return expectedPayoff_; }
  void setExpectedPayoff(double v) noexcept { expectedPayoff_ = v; }
  // Trades in the longest losing streak, a whole number, while the average streak below can be a
  // fraction such as 2.25.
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

  // Called on a derived document, this gives a reference to its figures part without copying. The
  // reference is valid only as long as that document lives.
  const RunFigures& getRunFigures() const noexcept { return *this; }
  // Inside this class *this is a RunFigures, so the assignment replaces only the members declared
  // here and leaves those of a derived document untouched. A figure added to this class is copied
  // without further work; one added to a derived class is not.
  void setRunFigures(const RunFigures& figures) noexcept { *this = figures; }

 protected:
  // Protected, so derived classes can name the members directly. Each one has an initializer, so a
  // fresh object never holds indeterminate numbers, but a 0 does not tell whether the figure was
  // ever set.
  double profit_ = 0.0;
  double fee_ = 0.0;
  double pnl_ = 0.0;
  int32_t numLoss_ = 0;
  int32_t numWin_ = 0;
  int32_t totalTrade_ = 0;
  int32_t winLossTradeRatio_ = 0;
  double maximumWinTrade_ = 0.0;
  double maximumLossTrade_ = 0.0;
  double grossProfit_ = 0.0;
  double grossLoss_ = 0.0;
  double netProfit_ = 0.0;
  double avgProfit_ = 0.0;
  double avgLoss_ = 0.0;
  // The double members can hold an infinity or NaN, and no setter filters them out. Code that
  // compares or sorts by such a figure has to allow for NaN, which is unequal even to itself.
  double profitFactor_ = 0.0;
  double payoffRatio_ = 0.0;
  double expectedPayoff_ = 0.0;
  int32_t maxLossStreak_ = 0;
  double avgLossStreak_ = 0.0;
  int32_t maxWinStreak_ = 0;
  double avgWinStreak_ = 0.0;
  double avgHoldingHours_ = 0.0;
  double avgHoldingWinningHours_ = 0.0;
  double avgHoldingLosingHours_ = 0.0;
  double winRate_ = 0.0;
  double lossRate_ = 0.0;
  double stdProfit_ = 0.0;
  double stdLoss_ = 0.0;
  double avgProfitability_ = 0.0;
  // The round-trip test sets this one to NaN and expectancy_ to infinity; both must come back from
  // JSON unchanged.
  double profitToDrawdownRatio_ = 0.0;
  double expectancy_ = 0.0;
};

}  // namespace marovex::web
