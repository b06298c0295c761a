#include "engine/default_trader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "common/utc_time.h"
#include "testing/support/scripted_bot.h"

namespace marovex::engine {
namespace {

// Epoch milliseconds of a UTC date and time; the hour and minute default to midnight, so a bare
// date is the first instant of that day.
int64_t utc(int32_t year, int32_t month, int32_t day, int32_t hour = 0, int32_t minute = 0) {
  return common::toEpochMilliUtc({year, month, day, hour, minute, 0, 0});
}

// The account takes a trade's time from its bar, so `beginMillis` decides the trade's month, its
// place in the sorted list and its holding time. The account itself does not read the type, which
// is why one fixed value will do.
TradePtr tradeAt(std::string_view status, int64_t beginMillis, double pnl, double fee) {
  return Trade::TradeBuilder::createTrade()
      .withStatus(std::string(status))
      .withType("sell")
      .withPnl(pnl)
      .withFee(fee)
      .withTradeBar(testing::scripted::scriptedBar(beginMillis))
      .build();
}

TradePtr exitAt(int64_t beginMillis, double pnl, double fee = 0) { return tradeAt(Trade::EXIT, beginMillis, pnl, fee); }
TradePtr entryAt(int64_t beginMillis) { return tradeAt(Trade::ENTRY, beginMillis, 0, 0); }

class DefaultTraderTest : public ::testing::Test {
 protected:
  // The account tells coins apart by pointer, not by symbol, so a test must pass this same object
  // each time to reach the same trade list.
  CoinInfoPtr coin = std::make_shared<const domain::CoinInfo>("BTCUSDT", 2, 3, 2);
  // Five rising times, two in March and three in April, so that tests can cross a month boundary.
  // Drawdown and run-up dates are compared with these values as text.
  const int64_t t1 = utc(2024, 3, 5, 10);
  const int64_t t2 = utc(2024, 3, 6, 10);
  const int64_t t3 = utc(2024, 4, 1, 10);
  const int64_t t4 = utc(2024, 4, 2, 10);
  const int64_t t5 = utc(2024, 4, 3, 10);

  static std::string text(int64_t millis) { return std::to_string(millis); }
};

// Dates given as milliseconds read as their decimal digits; a text set later replaces just its own date.
TEST(BalanceMove, DatesGivenAsMillisecondsReadAsText) {
  Drawdown fall{std::string(Drawdown::DrawdownVal)};
  EXPECT_EQ(fall.getStartDate(), "0");
  // A missing start, as for a starting level that no trade reached, reads as empty text, unlike
  // the "0" of a record that was never set.
  fall.setDates(std::nullopt, -1'000);
  EXPECT_EQ(fall.getStartDate(), "");
  EXPECT_EQ(fall.getEndDate(), "-1000");
  fall.setDates(1'709'632'800'000, 1'709'719'200'000);
  // Replacing the end text must leave the start, still given as milliseconds, readable as digits.
  fall.setEndDate("later");
  EXPECT_EQ(fall.getStartDate(), "1709632800000");
  EXPECT_EQ(fall.getEndDate(), "later");
}

// The balance runs 1000, 1099, 898, 947: each step adds the pnl and takes off the fee of 1. The
// expected figures below follow from these four balances and the three pnl values.
TEST_F(DefaultTraderTest, WorkedExampleGivesEveryFigure) {
  DefaultTrader trader(1000);
  EXPECT_TRUE(trader.addTrade(exitAt(t1, 100, 1), coin));
  EXPECT_TRUE(trader.addTrade(exitAt(t2, -200, 1), coin));
  EXPECT_TRUE(trader.addTrade(exitAt(t3, 50, 1), coin));
  EXPECT_DOUBLE_EQ(trader.getCapacity(), 947);
  ExitTradeData data = trader.exitTrade();

  // Profit is the pnl sum before fees, 100 - 200 + 50 = -50; taking off the fees of 3 gives the
  // -53 two lines further on.
  EXPECT_DOUBLE_EQ(data.getProfit(), -50);
  EXPECT_DOUBLE_EQ(data.getFee(), 3);
  EXPECT_DOUBLE_EQ(data.getPnl(), -53);
  EXPECT_EQ(data.getTotalTrade(), 3);
  EXPECT_EQ(data.getNumWin(), 2);
  EXPECT_EQ(data.getNumLoss(), 1);
  EXPECT_DOUBLE_EQ(data.getWinRate(), 200.0 / 3);
  EXPECT_DOUBLE_EQ(data.getLossRate(), 100.0 / 3);
  EXPECT_DOUBLE_EQ(data.getAvgProfit(), 75);
  EXPECT_DOUBLE_EQ(data.getAvgLoss(), 200);
  EXPECT_DOUBLE_EQ(data.getNetProfit(), -50);
  // Gross profit over gross loss is 150 / 200 = 0.75, while the payoff ratio divides the averages,
  // 75 / 200 = 0.375.
  EXPECT_DOUBLE_EQ(data.getProfitFactor(), 0.75);
  EXPECT_DOUBLE_EQ(data.getPayoffRatio(), 0.375);
  EXPECT_DOUBLE_EQ(data.getExpectedPayoff(), -50.0 / 3);
  EXPECT_NEAR(data.getAvgProfitability(), -1666.6666666, 1e-6);
  EXPECT_EQ(data.getWinLossTradeRatio(), 200);
  EXPECT_DOUBLE_EQ(data.getMaximumWinTrade(), 100);
  EXPECT_DOUBLE_EQ(data.getMaximumLossTrade(), -200);
  EXPECT_DOUBLE_EQ(data.getGrossProfit(), 150);
  EXPECT_DOUBLE_EQ(data.getGrossLoss(), 200);

  // The first trade lifts the peak from 0 to 1099 at t1, and the second drops the balance to 898,
  // a fall of 201. The last trade does not fall below the peak by more, so the record keeps its
  // dates.
  EXPECT_DOUBLE_EQ(data.getDrawDownVal()->getValue(), 201);
  EXPECT_EQ(data.getDrawDownVal()->getStartDate(), text(t1));
  EXPECT_EQ(data.getDrawDownVal()->getEndDate(), text(t2));
  EXPECT_DOUBLE_EQ(data.getDrawdownPer()->getValue(), 201.0 / 1099);
  EXPECT_EQ(data.getDrawdownPer()->getStartDate(), text(t1));
  // -50 / 201: the profit before fees over the largest fall in money.
  EXPECT_NEAR(data.getProfitToDrawdownRatio(), -0.248756, 1e-6);
  // The value equals (1 + 0.375) * 66.67 - 1, with the win rate taken in percent.
  EXPECT_NEAR(data.getExpectancy(), 90.6666666, 1e-6);
  // The rise from the initial 1000 to 1099 is 99, and its start is empty because no trade set that
  // level. The later rise from 898 to 947 is only 49 and does not replace it.
  EXPECT_DOUBLE_EQ(data.getRunUpVal()->getValue(), 99);
  EXPECT_EQ(data.getRunUpVal()->getStartDate(), "");
  EXPECT_EQ(data.getRunUpVal()->getEndDate(), text(t1));
  EXPECT_DOUBLE_EQ(data.getRunUpPer()->getValue(), 0.099);
  EXPECT_EQ(data.getRunUpPer()->getStartDate(), "");
  EXPECT_EQ(data.getDrawDownVal()->getType(), "val");
  EXPECT_EQ(data.getDrawdownPer()->getType(), "per");

  EXPECT_EQ(data.getWinStreak()->getType(), "win");
  // The win at t1 was closed by the loss at t2. The win at t3 is still a running streak, and a
  // running streak is not reported. The pnl of a streak is net of fees, hence 99 and -201.
  EXPECT_EQ(data.getWinStreak()->getCount(), 1);
  EXPECT_DOUBLE_EQ(data.getWinStreak()->getPnl(), 99);
  EXPECT_EQ(data.getLooseStreak()->getType(), "loose");
  EXPECT_EQ(data.getLooseStreak()->getCount(), 1);
  EXPECT_DOUBLE_EQ(data.getLooseStreak()->getPnl(), -201);
  EXPECT_DOUBLE_EQ(data.getAvgWinStreak(), 1);
  EXPECT_DOUBLE_EQ(data.getAvgLossStreak(), 1);

  EXPECT_EQ(*data.getCapacityTimeChart(),
            (std::vector<std::string>{"1099.00_2024-03-05", "898.00_2024-03-06", "947.00_2024-04-01"}));
  // March holds 99 - 201 = -102 and April 49, net of fees. The capacity map instead keeps the last
  // balance booked in each month.
  EXPECT_EQ(*data.getMonthPerformance(), (MonthFigures{{"24-03", -102}, {"24-04", 49}}));
  EXPECT_EQ(*data.getCapacityOverMonth(), (MonthFigures{{"24-03", 898}, {"24-04", 947}}));
  EXPECT_EQ(data.getCoinInfo(), coin);
  EXPECT_EQ(data.getTrades().size(), 3u);
}

// Some ratios give 0 when their divisor is 0, others pass on the infinity or NaN of the
// floating-point division. The table fixes which does which, so a guard added or removed shows up
// here.
TEST_F(DefaultTraderTest, GuardedAndUnguardedRatios) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    std::vector<double> pnls;
    double winRate, lossRate, profitFactor, payoffRatio, expectedPayoff, expectancy, profitToDrawdown;
    int32_t winLossRatio;
  };
  // In "only losses" the first loss sets the peak at 990, as the starting peak is 0, and the
  // second falls to 960. The drawdown is thus 30, not 40, and the ratio is -40 / 30. In the last
  // case 100 * 1 / 3 is cut to 33.
  const std::vector<Case> cases = {
      {"no trades", {}, 0, 0, 0, 0, 0, nan, nan, 0},
      {"only wins", {10, 30}, 100, 0, 0, 0, 20, inf, inf, 0},
      {"only losses", {-10, -30}, 0, 100, 0, 0, -20, -1, -40.0 / 30, 0},
      {"zero-pnl losses", {0, 0}, 0, 100, 0, 0, 0, nan, nan, 0},
      {"three wins one zero loss", {10, 10, 10, 0}, 75, 25, 0, 0, 7.5, inf, inf, 300},
      {"one win three losses", {30, -10, -10, -10}, 25, 75, 1, 3, 0, 99, 0, 33},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DefaultTrader trader(1000);
    int64_t time = t1;
    // The time moves on before each trade is built, so the trades lie one minute apart in list
    // order.
    for (double pnl : c.pnls) trader.addTrade(exitAt(time += 60'000, pnl), coin);
    ExitTradeData data = trader.exitTrade();
    auto expectSame = [](double expected, double actual) {
      // NaN compares unequal even to itself, so it needs its own check; equal infinities pass the
      // ordinary comparison.
      if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(actual)) << actual;
      } else {
        EXPECT_DOUBLE_EQ(expected, actual);
      }
    };
    expectSame(c.winRate, data.getWinRate());
    expectSame(c.lossRate, data.getLossRate());
    expectSame(c.profitFactor, data.getProfitFactor());
    expectSame(c.payoffRatio, data.getPayoffRatio());
    expectSame(c.expectedPayoff, data.getExpectedPayoff());
    expectSame(c.expectancy, data.getExpectancy());
    expectSame(c.profitToDrawdown, data.getProfitToDrawdownRatio());
    expectSame(100 * c.expectedPayoff, data.getAvgProfitability());
    EXPECT_EQ(data.getWinLossTradeRatio(), c.winLossRatio);
    EXPECT_EQ(data.getNumWin() + data.getNumLoss(), static_cast<int32_t>(c.pnls.size()));
  }
}

TEST_F(DefaultTraderTest, EmptyAccountReportsPlaceholderCoin) {
  DefaultTrader trader(1000);
  // Asking for the last trade only looks the coin up and creates no list, so the account still has
  // no coin and reports the placeholder.
  EXPECT_FALSE(trader.getLastTrade(coin));
  ExitTradeData data = trader.exitTrade();
  ASSERT_TRUE(data.getCoinInfo());
  EXPECT_EQ(data.getCoinInfo()->getSymbol(), "EmptyTrade");
  EXPECT_EQ(data.getCoinInfo()->getPricePrecision(), 1);
  EXPECT_EQ(data.getCoinInfo()->getQuantityPrecision(), 1);
  EXPECT_EQ(data.getCoinInfo()->getTickSize(), 1);
  EXPECT_TRUE(data.getTrades().empty());
  // No trade changed the balance, so the record still has the default text "0", not the empty
  // start of a move from a starting level.
  EXPECT_EQ(data.getDrawDownVal()->getStartDate(), "0");
  EXPECT_EQ(data.getDrawDownVal()->getEndDate(), "0");
  EXPECT_DOUBLE_EQ(data.getDrawDownVal()->getValue(), 0);
  EXPECT_EQ(data.getWinStreak()->getCount(), 0);
  EXPECT_TRUE(data.getLooseStreak()->getTrades().empty());
  EXPECT_DOUBLE_EQ(data.getAvgHoldingHours(), 0);

  // Asking for a coin's trades creates its list, and the coin is then the account's coin.
  DefaultTrader asked(1000);
  EXPECT_TRUE(asked.getTrades(coin).empty());
  EXPECT_EQ(asked.exitTrade().getCoinInfo(), coin);
}

TEST_F(DefaultTraderTest, EntriesCountOnlyInTheirMonth) {
  DefaultTrader trader(1000);
  // One minute before April in UTC, so the entry and its exit fall in different months.
  TradePtr entry = entryAt(utc(2024, 3, 31, 23, 59));
  EXPECT_TRUE(trader.addTrade(entry, coin));
  EXPECT_EQ(trader.getLastTrade(coin), entry);
  EXPECT_DOUBLE_EQ(trader.getCapacity(), 1000);
  EXPECT_TRUE(trader.addTrade(exitAt(utc(2024, 4, 1), 12.5, 0.5), coin));
  ExitTradeData data = trader.exitTrade();
  // The entry creates the March figure with 0, since each trade makes its month's entry. The
  // capacity map has no March, because an entry leaves the balance alone.
  EXPECT_EQ(*data.getMonthPerformance(), (MonthFigures{{"24-03", 0}, {"24-04", 12}}));
  EXPECT_EQ(*data.getCapacityOverMonth(), (MonthFigures{{"24-04", 1012}}));
  EXPECT_EQ(data.getTotalTrade(), 1);
  EXPECT_EQ(data.getCapacityTimeChart()->size(), 1u);
}

// Months are told apart by their first and last millisecond, across a year's end and before 1970, and a trade
// that comes back to a month already seen adds to it.
TEST_F(DefaultTraderTest, MonthFiguresFollowEveryTradeToItsMonth) {
  DefaultTrader trader(1000);
  // The pnl values are powers of two, so each month sum shows which trades it holds: 17 is 1 + 16.
  // The jumps back and forth force the cached month to be replaced, and -1 is the last millisecond
  // of 1969.
  const std::vector<TradePtr> trades = {
      exitAt(utc(2024, 12, 31, 23, 59) + 59'999, 1), exitAt(utc(2025, 1, 1), 2), entryAt(utc(2024, 12, 1)),
      exitAt(utc(2024, 12, 1) - 1, 4), exitAt(utc(2025, 1, 31, 12), 8), exitAt(utc(2024, 12, 15), 16),
      exitAt(-1, 32), exitAt(utc(1969, 12, 1), 64)};
  for (const auto& trade : trades) EXPECT_TRUE(trader.addTrade(trade, coin));
  const ExitTradeData data = trader.exitTrade();
  EXPECT_EQ(*data.getMonthPerformance(),
            (MonthFigures{{"24-11", 4}, {"24-12", 17}, {"25-01", 10}, {"69-12", 96}}));
  EXPECT_EQ(*data.getCapacityOverMonth(),
            (MonthFigures{{"24-11", 1007}, {"24-12", 1031}, {"25-01", 1015}, {"69-12", 1127}}));
}

TEST_F(DefaultTraderTest, Tg1IsBookedLikeAnExitAndOtherStatusesAreNot) {
  DefaultTrader trader(1000);
  EXPECT_TRUE(trader.addTrade(tradeAt(Trade::TG1, t1, 20, 1), coin));
  // A waiting trade leaves balance, fee total and counts alone, yet its 5 - 1 = 4 joins the 19 of
  // the first trade in the month figure, giving 23.
  EXPECT_TRUE(trader.addTrade(tradeAt(Trade::WAIT_FILL, t2, 5, 1), coin));
  EXPECT_DOUBLE_EQ(trader.getCapacity(), 1019);
  ExitTradeData data = trader.exitTrade();
  EXPECT_EQ(data.getNumWin(), 1);
  EXPECT_EQ(data.getTotalTrade(), 1);
  EXPECT_DOUBLE_EQ(data.getProfit(), 20);
  EXPECT_DOUBLE_EQ(data.getFee(), 1);
  EXPECT_EQ(*data.getCapacityTimeChart(), (std::vector<std::string>{"1019.00_2024-03-05"}));
  // Every trade counts in its month, whatever its status.
  EXPECT_EQ(*data.getMonthPerformance(), (MonthFigures{{"24-03", 23}}));
}

TEST_F(DefaultTraderTest, PeaksAndTroughsMoveOnEqualBalances) {
  DefaultTrader trader(1000);
  trader.addTrade(exitAt(t1, -100), coin);  // 900: first peak, no drawdown; trough 900 at t1
  // The starting peak is 0, not the initial balance, so a first loss from 1000 to 900 sets the
  // peak and is not a drawdown.
  EXPECT_DOUBLE_EQ(trader.exitTrade().getDrawDownVal()->getValue(), 0);

  DefaultTrader account(1000);
  account.addTrade(exitAt(t1, -100), coin);  // 900
  account.addTrade(exitAt(t2, 50), coin);    // 950: run-up 50 from t1
  account.addTrade(exitAt(t3, -50), coin);   // 900: equals the trough, whose time moves to t3
  account.addTrade(exitAt(t4, 50), coin);    // 950: equals the peak, whose time moves to t4; an equal rise stays
  account.addTrade(exitAt(t5, -100), coin);  // 850: fall 100 from the moved peak
  ExitTradeData first = account.exitTrade();
  // The second rise is also 50, and only a strictly larger move replaces the record, so the dates
  // of the first rise stay.
  EXPECT_DOUBLE_EQ(first.getRunUpVal()->getValue(), 50);
  EXPECT_EQ(first.getRunUpVal()->getStartDate(), text(t1));
  EXPECT_EQ(first.getRunUpVal()->getEndDate(), text(t2));
  EXPECT_DOUBLE_EQ(first.getDrawDownVal()->getValue(), 100);
  EXPECT_EQ(first.getDrawDownVal()->getStartDate(), text(t4));
  EXPECT_EQ(first.getDrawDownVal()->getEndDate(), text(t5));

  DefaultTrader moved(1000);
  moved.addTrade(exitAt(t1, -100), coin);  // 900
  moved.addTrade(exitAt(t2, 50), coin);    // 950
  moved.addTrade(exitAt(t3, -50), coin);   // 900 at t3
  moved.addTrade(exitAt(t4, 300), coin);   // 1200: run-up 300 from the moved trough
  moved.addTrade(exitAt(t5, -400), coin);  // 800: drawdown 400 from t4
  ExitTradeData second = moved.exitTrade();
  EXPECT_DOUBLE_EQ(second.getRunUpVal()->getValue(), 300);
  EXPECT_EQ(second.getRunUpVal()->getStartDate(), text(t3));
  // The fraction is taken of the trough the rise started from, 900; the drawdown fraction below is
  // taken of the peak, 1200.
  EXPECT_DOUBLE_EQ(second.getRunUpPer()->getValue(), 300.0 / 900);
  EXPECT_DOUBLE_EQ(second.getDrawDownVal()->getValue(), 400);
  EXPECT_EQ(second.getDrawDownVal()->getStartDate(), text(t4));
  EXPECT_DOUBLE_EQ(second.getDrawdownPer()->getValue(), 400.0 / 1200);
}

TEST_F(DefaultTraderTest, RunningOutOfMoneyIsRefusedButRecorded) {
  DefaultTrader trader(10);
  // 10 - 15 - 1 = -6. The trade is fully booked before the balance is tested, so the refusal
  // undoes nothing.
  EXPECT_FALSE(trader.addTrade(exitAt(t1, -15, 1), coin));
  EXPECT_DOUBLE_EQ(trader.getCapacity(), -6);
  ExitTradeData data = trader.exitTrade();
  EXPECT_EQ(data.getNumLoss(), 1);
  EXPECT_EQ(data.getTrades().size(), 1u);
  EXPECT_EQ(data.getCapacityTimeChart()->back(), "-6.00_2024-03-05");
  // A fall below the zero starting peak: the money figure is the distance below 0, the fraction the whole
  // balance.
  EXPECT_DOUBLE_EQ(data.getDrawDownVal()->getValue(), 6);
  EXPECT_EQ(data.getDrawDownVal()->getStartDate(), "");
  EXPECT_DOUBLE_EQ(data.getDrawdownPer()->getValue(), 1.0);
  EXPECT_EQ(data.getDrawdownPer()->getStartDate(), "");
  EXPECT_EQ(data.getDrawdownPer()->getEndDate(), text(t1));

  DefaultTrader exact(10);
  // 10 - 9 - 1 = 0, and only a balance below 0 is refused.
  EXPECT_TRUE(exact.addTrade(exitAt(t1, -9, 1), coin));  // exactly 0 is accepted
}

// Wins come in runs of 2, 2, 3 and 1, parted by single losses. A run is judged only when a trade
// of the other kind ends it, so the final 5 never counts. The shared time does not matter, because
// streaks follow the order of arrival.
TEST_F(DefaultTraderTest, StreaksCountWhenTheyEndAndOnlyWhenLonger) {
  DefaultTrader trader(1000);
  for (double pnl : {10.0, 10.0, -1.0, 10.0, 10.0, -1.0, 10.0, 10.0, 10.0, -1.0, 5.0}) {
    trader.addTrade(exitAt(t1, pnl, 0.5), coin);
  }
  ExitTradeData data = trader.exitTrade();
  EXPECT_EQ(data.getWinStreak()->getCount(), 3);
  // Three wins of 10, less three fees of 0.5.
  EXPECT_DOUBLE_EQ(data.getWinStreak()->getPnl(), 28.5);
  EXPECT_EQ(data.getWinStreak()->getTrades().size(), 3u);
  EXPECT_DOUBLE_EQ(data.getAvgWinStreak(), 2.5);  // records 2 and 3; the equal streak of 2 does not count
  EXPECT_EQ(data.getLooseStreak()->getCount(), 1);
  EXPECT_DOUBLE_EQ(data.getAvgLossStreak(), 1);  // the trailing win ends a loss streak; nothing longer
  EXPECT_EQ(data.getMaxWinStreak(), 0);
}

// Trades are paired by position after sorting, entry then exit, and each pair's time is cut to
// whole hours before averaging: 1:59 is 7,140 seconds and counts as 1.
TEST_F(DefaultTraderTest, HoldingTimesOverEntryExitPairs) {
  struct Case {
    const char* name;
    int32_t exitHour, exitMinute;
    double pnl;
    double overall, winning, losing;
  };
  const std::vector<Case> cases = {
      {"1:59 holds one hour", 11, 59, 5, 1, 1, 0},
      {"0:59 holds no hour", 10, 59, 5, 0, 0, 0},
      {"losing pair", 13, 0, -5, 3, 0, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DefaultTrader trader(1000);
    trader.addTrade(entryAt(utc(2024, 3, 5, 10)), coin);
    trader.addTrade(exitAt(utc(2024, 3, 5, c.exitHour, c.exitMinute), c.pnl), coin);
    trader.addTrade(entryAt(utc(2024, 3, 6)), coin);  // still open: skipped
    ExitTradeData data = trader.exitTrade();
    EXPECT_DOUBLE_EQ(data.getAvgHoldingHours(), c.overall);
    EXPECT_DOUBLE_EQ(data.getAvgHoldingWinningHours(), c.winning);
    EXPECT_DOUBLE_EQ(data.getAvgHoldingLosingHours(), c.losing);
  }
}

TEST_F(DefaultTraderTest, StandardDeviationsOfProfitsAndLosses) {
  auto list = [&](std::vector<double> pnls) {
    std::vector<TradePtr> trades;
    for (double pnl : pnls) trades.push_back(exitAt(t1, pnl));
    return trades;
  };
  // The profits 10 and 20 lie 5 either side of 15, so the squares sum to 50 and are divided by n -
  // 1 = 1. The losses give 2 in the same way, and the 0 belongs to neither group.
  auto both = DefaultTrader::calculateProfitAndLossStandardDeviations(list({10, 0, 20, -3, -5}));
  EXPECT_DOUBLE_EQ(both.getStdProfit(), std::sqrt(50.0));
  EXPECT_DOUBLE_EQ(both.getStdLoss(), std::sqrt(2.0));
  EXPECT_EQ(both.toString(), "StdProfit: 7.07, StdLoss: 1.41");
  // One value has no spread to measure and n - 1 would be 0, so the result is 0 by rule; an empty
  // group gives 0 as well.
  auto single = DefaultTrader::calculateProfitAndLossStandardDeviations(list({10}));
  EXPECT_DOUBLE_EQ(single.getStdProfit(), 0);
  EXPECT_DOUBLE_EQ(single.getStdLoss(), 0);
}

TEST_F(DefaultTraderTest, TradesAreOrderedByTimeStably) {
  DefaultTrader trader(1000);
  TradePtr late = exitAt(t3, 1);
  TradePtr earlyA = exitAt(t1, 2);
  TradePtr earlyB = entryAt(t1);
  TradePtr waiting = tradeAt(Trade::WAIT_FILL, t2, 0, 0);
  for (const auto& trade : {late, earlyA, earlyB, waiting}) trader.addTrade(trade, coin);
  // The coin's own list keeps the order of arrival; `exitTrade` sorts a copy. Trades of equal time
  // stay as they came, so earlyA precedes earlyB, and the waiting trade is listed although the
  // holding and deviation figures leave it out.
  EXPECT_EQ(trader.getTrades(coin), (std::vector<TradePtr>{late, earlyA, earlyB, waiting}));
  EXPECT_EQ(trader.exitTrade().getTrades(), (std::vector<TradePtr>{earlyA, earlyB, waiting, late}));
}

// The holding times and deviations come from the list in time order, whether the account recorded it in
// order (one pass) or not (sorted first); orders waiting for their fill take no part.
TEST_F(DefaultTraderTest, HoldingAndDeviationsFollowTimeOrderHoweverRecorded) {
  const std::vector<TradePtr> inOrder = {
      entryAt(utc(2024, 3, 5, 10)),         exitAt(utc(2024, 3, 5, 13), 4, 1),
      tradeAt(Trade::WAIT_FILL, utc(2024, 3, 5, 14), 0, 0),
      entryAt(utc(2024, 3, 5, 15)),         exitAt(utc(2024, 3, 6, 15, 30), -3),
      entryAt(utc(2024, 3, 7)),             exitAt(utc(2024, 3, 7, 2), 0.5),
      entryAt(utc(2024, 3, 8)),             exitAt(utc(2024, 3, 8, 9), -7.25),
      entryAt(utc(2024, 3, 9)),  // still open
  };
  std::vector<TradePtr> shuffled = inOrder;
  std::swap(shuffled[1], shuffled[6]);
  std::swap(shuffled[3], shuffled[9]);
  DefaultTrader ordered(1000), unordered(1000);
  for (const auto& trade : inOrder) ordered.addTrade(trade, coin);
  for (const auto& trade : shuffled) unordered.addTrade(trade, coin);
  const ExitTradeData a = ordered.exitTrade();
  const ExitTradeData b = unordered.exitTrade();
  EXPECT_EQ(a.getTrades(), inOrder);
  EXPECT_EQ(b.getTrades(), inOrder);
  EXPECT_DOUBLE_EQ(a.getAvgHoldingHours(), (3 + 24 + 2 + 9) / 4.0);
  EXPECT_DOUBLE_EQ(a.getAvgHoldingWinningHours(), (3 + 2) / 2.0);
  EXPECT_DOUBLE_EQ(a.getAvgHoldingLosingHours(), (24 + 9) / 2.0);
  EXPECT_DOUBLE_EQ(a.getStdProfit(), std::sqrt(6.125));
  EXPECT_DOUBLE_EQ(a.getStdLoss(), std::sqrt(9.03125));
  for (auto figure : {&ExitTradeData::getAvgHoldingHours, &ExitTradeData::getAvgHoldingWinningHours,
                      &ExitTradeData::getAvgHoldingLosingHours, &ExitTradeData::getStdProfit,
                      &ExitTradeData::getStdLoss}) {
    EXPECT_EQ((a.*figure)(), (b.*figure)());
  }
}

// A running streak finds its trades where they were recorded; a list changed under it is reported when the
// streak ends as the longest, not turned into a streak of other trades.
TEST_F(DefaultTraderTest, AListChangedUnderARunningStreakIsReported) {
  DefaultTrader trader(1000);
  trader.addTrade(exitAt(t1, 1), coin);
  trader.addTrade(exitAt(t2, 2), coin);
  trader.getTrades(coin).clear();
  EXPECT_THROW(trader.addTrade(exitAt(t3, -1), coin), std::logic_error);

  DefaultTrader kept(1000);
  TradePtr first = exitAt(t1, 1);
  kept.addTrade(first, coin);
  kept.getTrades(coin).push_back(entryAt(t2));  // added to, not changed
  kept.addTrade(exitAt(t3, -1), coin);
  EXPECT_EQ(kept.exitTrade().getWinStreak()->getTrades(), std::vector<TradePtr>{first});
}

// Trades of a run's arena hold no count: the account keeps those of every run it was given, and its figures
// keep them after the account is gone.
TEST_F(DefaultTraderTest, KeepsTheTradesOfEveryArenaItWasGiven) {
  auto trader = std::make_unique<DefaultTrader>(1000);
  std::vector<std::shared_ptr<const market::Bar>> bars;
  for (int run = 0; run < 2; ++run) {
    const auto handle = TradeArena::open();
    const TradeAllocator arena(handle);
    trader->keepTrades(Trade::keeperOf(arena));
    // A bar the trade holds with a count of its own: it is let go when the trade is ended.
    bars.push_back(std::make_shared<const market::Bar>(testing::scripted::scriptedBar(t1 + run)));
    const std::optional<std::string> symbol = "BTCUSDT";
    trader->addTrade(Trade::makeOrder({.type = "sell", .status = "exit", .symbol = symbol,
                                       .tradeBar = {bars.back(), t1 + run}, .misc = TradeMisc::make(arena)},
                                      arena),
                     coin);
  }
  std::optional<ExitTradeData> figures = trader->exitTrade();
  trader.reset();
  for (const auto& bar : bars) EXPECT_EQ(bar.use_count(), 2);
  ASSERT_EQ(figures->getTrades().size(), 2u);
  EXPECT_EQ(figures->getTrades()[1]->tradeTimeMillis(), t1 + 1);
  figures.reset();
  for (const auto& bar : bars) EXPECT_EQ(bar.use_count(), 1);
}

TEST_F(DefaultTraderTest, BadTradesAreRejected) {
  DefaultTrader trader(1000);
  EXPECT_THROW(trader.addTrade(nullptr, coin), std::invalid_argument);
  // The coin is checked before any list is made or the trade is stored, so this call leaves the
  // account unchanged.
  EXPECT_THROW(trader.addTrade(exitAt(t1, 1), nullptr), std::invalid_argument);
  TradePtr noBar = Trade::TradeBuilder::createTrade().withStatus("exit").build();
  // The trade is appended before its time is read, and reading the time throws without a bar. The
  // balance is therefore untouched although the list has grown.
  EXPECT_THROW(trader.addTrade(noBar, coin), std::logic_error);
  EXPECT_EQ(trader.getLastTrade(coin), noBar);  // stays appended
  EXPECT_DOUBLE_EQ(trader.getCapacity(), 1000);
}

}  // namespace
}  // namespace marovex::engine
