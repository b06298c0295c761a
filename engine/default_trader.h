#pragma once
// The simulated account of one run: the balance (`capacity`), the trades of each coin in recording order,
// and, trade by trade, every statistic that becomes a figure of `ExitTradeData`. It places no orders and
// sees no prices: each trade arrives with its pnl and fee computed by the run engine.
//
// Only "exit" and "tg1" trades change the balance and the counts; every trade is recorded in its coin's
// list and in the month figure. `addTrade` answers false when an exit leaves the balance below 0 (the
// trade stays recorded). Drawdown peaks start at 0 and run-up troughs at the initial balance.
//
// A trader that places real orders derives from this class and overrides `addTrade` alone, reaching the
// per-coin lists through `tradesOf`.
//
// One thread at a time, and no lock: a backtest run uses its account only on the pool thread that runs it;
// a live run only on the thread that hands it its candles, one at a time, where its trade-list callback runs
// too (the record saver reads the record's own copy of the rows, never the account).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/exit_trade_data.h"
#include "engine/trader.h"

namespace spdlog {
class logger;
}

namespace marovex::engine {

class DefaultTrader : public Trader {
 public:
  class StdProfitAndLoss {
   public:
    StdProfitAndLoss(double stdProfit, double stdLoss) : stdProfit_(stdProfit), stdLoss_(stdLoss) {}
    double getStdProfit() const noexcept { return stdProfit_; }
    double getStdLoss() const noexcept { return stdLoss_; }
    std::string toString() const;  // "StdProfit: %.2f, StdLoss: %.2f"

   private:
    double stdProfit_;
    double stdLoss_;
  };

  class TradeHoldingStats {
   public:
    TradeHoldingStats(double avgHoldingHours, double avgWinningHoldingHours, double avgLosingHoldingHours)
        : avgHoldingHours_(avgHoldingHours),
          avgWinningHoldingHours_(avgWinningHoldingHours),
          avgLosingHoldingHours_(avgLosingHoldingHours) {}
    double getAvgHoldingHours() const noexcept { return avgHoldingHours_; }
    double getAvgWinningHoldingHours() const noexcept { return avgWinningHoldingHours_; }
    double getAvgLosingHoldingHours() const noexcept { return avgLosingHoldingHours_; }
    // "AvgHoldingHours: %.2f, AvgWinningHoldingHours: %.2f, AvgLosingHoldingHours: %.2f"
    std::string toString() const;

   private:
    double avgHoldingHours_;
    double avgWinningHoldingHours_;
    double avgLosingHoldingHours_;
  };

  explicit DefaultTrader(double initBalance);
  ~DefaultTrader() override;
  DefaultTrader(const DefaultTrader&) = delete;
  DefaultTrader& operator=(const DefaultTrader&) = delete;

  // Throws std::invalid_argument for an absent trade or coin, std::logic_error for a trade without bar
  // (the trade then stays appended to its coin's list).
  bool addTrade(const TradePtr& trade, const CoinInfoPtr& coin) override;
  // The same for a trade handed over. This account's own step: only a caller that made the account itself,
  // and so knows that no subclass replaces `addTrade`, uses it.
  bool takeTrade(TradePtr trade, const CoinInfoPtr& coin);
  const TradePtr& getLastTrade(const CoinInfoPtr& coin) override;
  // The coin's own list (not a copy); a coin seen for the first time gets an empty list that stays. What is
  // in a list stays where it is: the running streaks refer to their trades by their place in it, and a
  // streak that finds another trade there fails the trade that ends it (std::logic_error).
  std::vector<TradePtr>& getTrades(const CoinInfoPtr& coin) override;
  double getCapacity() override { return capacity_; }
  // Call once, at the end; the account is not used afterwards.
  ExitTradeData exitTrade() override;
  // The same, the trades handed over to the record instead of shared with it where that saves the copy: the
  // account may hold none of them afterwards. For the end of the engine's own whole run, after which nothing
  // reads the account, and in which no trade changes once recorded: the holding times and deviations may be
  // those of the trades as they were recorded.
  ExitTradeData exitTradeHandingOver();
  // Room for `entries` entries of `coin` and their exits, so that recording them moves no list: for a run that
  // knows its entry signals up front.
  void reserveForEntries(const CoinInfoPtr& coin, size_t entries);
  // Keeps trades that hold no count of their own (`Trade::keeperOf`) alive as long as the account and the
  // figures it makes, with those of every keeper given before.
  void keepTrades(std::shared_ptr<const void> keeper);

  // Over a time-ordered list taken as alternating entries and exits (a trailing trade is skipped).
  static TradeHoldingStats calculateHoldingStats(const std::vector<TradePtr>& trades);
  // Sample standard deviations of the pnl values above 0 and below 0.
  static StdProfitAndLoss calculateProfitAndLossStandardDeviations(const std::vector<TradePtr>& trades);

 protected:
  // The coin's list in `traderMap`, put in empty when missing.
  std::vector<TradePtr>& tradesOf(const CoinInfoPtr& coin);

 private:
  class CoinTrades;
  struct CurrentMonth;
  struct RecordedStatistics;

  // The month of a trade at `timeMillis`, with its entry in `monthPerformance`.
  CurrentMonth& monthOf(int64_t timeMillis);
  void recordBalanceChange(CurrentMonth& month, int64_t timeMillis);
  // A running streak: its trades by their place in their coin's list, which only grows, so that counting
  // a trade in it copies no shared pointer. It becomes a `Streak` only when it is the longest one.
  struct RunningStreak {
    struct Place {
      const std::vector<TradePtr>* coinTrades;
      size_t index;
      const Trade* trade;  // the trade found there when it was counted
    };
    std::string type;
    std::vector<Place> trades{};
    double sumPnl = 0.0;
    double sumFee = 0.0;
  };

  void recordOutcome(const TradePtr& trade, const std::vector<TradePtr>& coinTrades);
  ExitTradeData finish(bool handOver);
  // Everything `addTrade` does once the trade is in its coin's list.
  bool book(const TradePtr& trade, const std::vector<TradePtr>& coinTrades);
  // The running streak ends: it becomes the longest one when it holds more trades, and a new empty one
  // starts.
  static void endStreak(RunningStreak& soFar, StreakPtr& longest, std::vector<int32_t>& records);

  std::shared_ptr<const void> tradeKeeper_;  // first, so that it goes after everything that holds trades
  std::shared_ptr<spdlog::logger> logger_;
  StreakPtr lossStreak_;
  RunningStreak lossStreakSoFar_;
  StreakPtr winStreak_;
  RunningStreak winStreakSoFar_;
  MonthFiguresPtr monthPerformance_;
  MonthFiguresPtr capacityOverMonth_;
  std::shared_ptr<std::vector<BalancePoint>> capacitiesTimeChart_;
  std::vector<int32_t> maxWinStreakTmps_;
  std::vector<int32_t> maxLoseStreakTmps_;
  int32_t numWin_ = 0;
  int32_t numLoss_ = 0;
  double pnl_ = 0.0;
  double fee_ = 0.0;
  double grossProfit_ = 0.0;
  double grossLoss_ = 0.0;
  std::unique_ptr<CoinTrades> traderMap_;
  std::unique_ptr<CurrentMonth> currentMonth_;
  std::unique_ptr<RecordedStatistics> recorded_;
  double capacity_;
  double maxCapacityLost_ = 0.0;
  double maxLostVal_ = 0.0;
  // The times of the peaks and troughs, in epoch milliseconds; none for the starting ones.
  std::optional<int64_t> maxCapacityLostTime_;
  DrawdownPtr drawDownVal_;
  double maxCapacityArchived_;
  double maxProfitVal_ = 0.0;
  std::optional<int64_t> maxCapacityArchivedTime_;
  RunUpPtr runUpVal_;
  double maxCapacityLossByPer_ = 0.0;
  double maxLossPer_ = 0.0;
  std::optional<int64_t> maxCapacityLossByPerTime_;
  DrawdownPtr drawdownPer_;
  double maxCapacityArchivedPer_;
  double maxProfitPer_ = 0.0;
  std::optional<int64_t> maxCapacityArchivedPerTime_;
  RunUpPtr runUpPer_;
  double maximumWinTrade_ = 0.0;
  double maximumLossTrade_ = 0.0;
  // Room asked for, made in the coin's list when it exists.
  const domain::CoinInfo* reservedCoin_ = nullptr;
  size_t reservedEntries_ = 0;
};

}  // namespace marovex::engine
