/*
 * Runs four exit trades through a simulated account and checks the figures of the record it
 * produces, then checks a record built without an account. The trades must all be added before the
 * account is asked for the record, which in turn fills the plain figures. Expected values are
 * worked out by hand, or read from the record's own getters where only the carrying over is
 * checked.
 */
#include "engine/exit_trade_data.h"

#include <gtest/gtest.h>

#include <cmath>

#include "common/utc_time.h"
#include "engine/default_trader.h"
#include "testing/support/scripted_bot.h"

namespace marovex::engine {
namespace {

// The bar is made for 10:00 UTC on the given day of one fixed month, so rising days give trades in
// time order; `pnl` is the amount before `fee`.
TradePtr exitAt(int32_t day, double pnl, double fee) {
  return Trade::TradeBuilder::createTrade()
      .withStatus(std::string(Trade::EXIT))
      .withType("sell")
      .withPnl(pnl)
      .withFee(fee)
      .withTradeBar(testing::scripted::scriptedBar(common::toEpochMilliUtc({2024, 3, day, 10, 0, 0, 0})))
      .build();
}

// Two wins, a loss, a win: the win streak of two and the loss streak of one have ended.
TEST(ExitTradeData, RunFiguresAreTheFiguresAsTheResultReportsThem) {
  DefaultTrader trader(1000);
  const auto coin = std::make_shared<const domain::CoinInfo>("BTCUSDT", 2, 3, 2);
  for (const auto& [day, pnl] : {std::pair{1, 10.0}, {2, 20.0}, {3, -5.0}, {4, 1.0}}) {
    // A refused trade ends the test here, since the sums below count all four.
    ASSERT_TRUE(trader.addTrade(exitAt(day, pnl, 0.5), coin));
  }
  const ExitTradeData data = trader.exitTrade();
  const RunFigures figures = data.getRunFigures();

  EXPECT_DOUBLE_EQ(figures.profit, 26);
  EXPECT_DOUBLE_EQ(figures.fee, 2);
  EXPECT_DOUBLE_EQ(figures.pnl, 24);  // profit minus fee, not the stored pnl
  EXPECT_EQ(figures.numWin, 3);
  EXPECT_EQ(figures.numLoss, 1);
  EXPECT_EQ(figures.totalTrade, 4);
  EXPECT_EQ(figures.winLossTradeRatio, 300);
  EXPECT_DOUBLE_EQ(figures.maximumWinTrade, 20);
  EXPECT_DOUBLE_EQ(figures.maximumLossTrade, -5);
  // Fees stay out of the gross sums: 10 + 20 + 1 = 31, and the loss counts as a positive 5.
  EXPECT_DOUBLE_EQ(figures.grossProfit, 31);
  EXPECT_DOUBLE_EQ(figures.grossLoss, 5);
  EXPECT_DOUBLE_EQ(figures.netProfit, 26);
  EXPECT_DOUBLE_EQ(figures.avgProfit, 31.0 / 3);
  EXPECT_DOUBLE_EQ(figures.avgLoss, 5);
  EXPECT_DOUBLE_EQ(figures.profitFactor, 6.2);
  // Average win over average loss: (31 / 3) / 5.
  EXPECT_DOUBLE_EQ(figures.payoffRatio, 31.0 / 15);
  // 26 spread over 4 trades.
  EXPECT_DOUBLE_EQ(figures.expectedPayoff, 6.5);
  EXPECT_DOUBLE_EQ(figures.winRate, 75);
  EXPECT_DOUBLE_EQ(figures.lossRate, 25);
  EXPECT_DOUBLE_EQ(figures.avgProfitability, data.getAvgProfitability());
  EXPECT_DOUBLE_EQ(figures.profitToDrawdownRatio, data.getProfitToDrawdownRatio());
  EXPECT_DOUBLE_EQ(figures.expectancy, data.getExpectancy());
  EXPECT_DOUBLE_EQ(figures.avgWinStreak, data.getAvgWinStreak());
  EXPECT_DOUBLE_EQ(figures.stdProfit, data.getStdProfit());
  EXPECT_DOUBLE_EQ(figures.avgHoldingHours, data.getAvgHoldingHours());
  // The longest streaks' counts, while the record's own streak maxima stay unfilled.
  EXPECT_EQ(figures.maxWinStreak, 2);
  EXPECT_EQ(figures.maxLossStreak, 1);
  EXPECT_EQ(data.getMaxWinStreak(), 0);
  EXPECT_EQ(data.getMaxLossStreak(), 0);
}

TEST(ExitTradeData, RunFiguresOfARunWithoutTradesKeepTheUnguardedNaN) {
  const RunFigures figures = ExitTradeData().getRunFigures();
  EXPECT_EQ(figures.totalTrade, 0);
  EXPECT_DOUBLE_EQ(figures.winRate, 0);
  // NaN equals nothing, itself included, so an equality check could not pass here.
  EXPECT_TRUE(std::isnan(figures.profitToDrawdownRatio));
  EXPECT_TRUE(std::isnan(figures.expectancy));
}

}  // namespace
}  // namespace marovex::engine
