// Building a run's result document from the run's figures: trade rows at the coin's precision, charts,
// records and the daily balance curve.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/exit_trade_data.h"
#include "engine/trade.h"
#include "testing/support/scripted_bot.h"
#include "web/document/back_test_result.h"

namespace marovex::web {
namespace {

using common::Duration;
using engine::Trade;
using engine::TradePtr;
using testing::scripted::scriptedBar;
using testing::scripted::scriptedSeries;

constexpr int64_t kDay = 86'400'000;
constexpr int64_t kJan1 = 1'704'067'200'000;  // 2024-01-01 00:00 UTC
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Makes a closing sell trade on a bar that begins at `beginMillis`. The misc entries end up in the
// row's log. The "pricePrecision" among them doesn't steer the rounding, which follows the coin: a
// coin with precision 0 still turns 2.5 into "3".
TradePtr exitAt(int64_t beginMillis, double pnl, double fee, double price = 100, double amount = 1) {
  auto misc = std::make_shared<engine::TradeMisc>();
  misc->put("symbol", "BTCUSDT");
  misc->put("pricePrecision", "2");
  misc->put("tradeLog", "ok");
  return Trade::TradeBuilder::createTrade()
      .withStatus("exit")
      .withType("sell")
      .withPrice(price)
      .withAmount(amount)
      .withPnl(pnl)
      .withFee(fee)
      .withMisc(misc)
      .withTradeBar(scriptedBar(beginMillis))
      .build();
}

// Bars of `period` from `firstBegin` up to and including `lastBegin`.
engine::ExitTradeData runOver(int64_t firstBegin, int64_t lastBegin, Duration period, std::vector<TradePtr> trades,
                              int32_t pricePrecision = 2) {
  // Both ends count: hourly bars from 00:00 to 23:00 are 23 steps plus one, 24 bars. `lastBegin`
  // must not lie before `firstBegin`. The prices are all the same, as the cases look at the bars'
  // times only.
  std::vector<testing::scripted::PriceRow> rows(static_cast<size_t>((lastBegin - firstBegin) / period.toMillis() + 1),
                                                {1, 1, 1});
  engine::ExitTradeData data;
  data.setMainBarSeries(scriptedSeries(rows, period, firstBegin));
  // The quantity precision stays 3 whatever price precision is passed, so a run with -1 still has
  // its amounts rounded.
  data.setCoinInfo(std::make_shared<const domain::CoinInfo>("BTCUSDT", pricePrecision, 3, 1));
  data.setTrades(std::move(trades));
  return data;
}

// The request keeps its default dates, which follow today's date. The expected curves lie in
// January 2024 all the same, because the days come from the bars.
BackTestRequest requestWithBalance(double initBalance) {
  BackTestRequest request;
  request.setInitBalance(initBalance);
  return request;
}

// The price becomes text with all its digits, such as "65000.00", while pnl, fee and amount stay
// numbers. Price, pnl and fee follow the price precision, and the amount has its own.
TEST(BackTestResult, TradeRowsRoundAtTheCoinsPrecisionOrTheValuesOwn) {
  struct Case {
    int32_t precision;
    double price, pnl, fee, amount;
    const char* priceText;
    double wantPnl, wantFee, wantAmount;
    int32_t quantityPrecision = 3;  // amounts are the exchange's sizes, at the coin's quantity precision
  };
  // Halves round away from zero in decimal. The double nearest 2.675 lies slightly below it, and
  // so does the one for 1.005, yet "2.68" and 1.01 are expected; rounding the exact binary value
  // would give 2.67 and 1.00. An amount of 0.0125 at three digits becomes 0.013, and a loss of
  // 0.001 at two digits becomes a negative zero.
  const std::vector<Case> cases = {
      {2, 27123.456, 12.345, 0.004, 0.125, "27123.46", 12.35, 0.0, 0.125},
      {2, 2.675, 1.005, 0.0, 1234567.891, "2.68", 1.01, 0.0, 1234567.891},
      {2, 65000, -0.001, 0.0, 2.5, "65000.00", -0.0, 0.0, 2.5},
      {0, 2.5, 2.5, 0.4, 0.5, "3", 3.0, 0.0, 0.5},
      {2, 65000, 1.0, 0.0, 0.004, "65000.00", 1.0, 0.0, 0.004},
      {2, 65000, 1.0, 0.0, 0.0125, "65000.00", 1.0, 0.0, 0.013},
      // Without a quantity precision the amount keeps the price rule.
      {2, 27123.456, 12.345, 0.004, 0.125, "27123.46", 12.35, 0.0, 0.13, -1},
      {0, 2.5, 2.5, 0.4, 0.5, "3", 3.0, 0.0, 1.0, -1},
      // Without a coin precision each value keeps the digits of its own shortest plain text.
      {-1, 0.00012345, 12.345678, 0.00001, 0.1 + 0.2, "0.00012345", 12.345678, 0.00001, 0.1 + 0.2, -1},
      {-1, 100.0, 1e7, 1.5, 3.0, "100.0", 1e7, 1.5, 3.0},
  };
  for (const Case& c : cases) {
    const domain::CoinInfo coin("BTCUSDT", c.precision, c.quantityPrecision, 1);
    const TradePointDto row = BackTestResult::fromTrade(coin, *exitAt(kJan1 + 60'000, c.pnl, c.fee, c.price, c.amount));
    SCOPED_TRACE(c.priceText);
    EXPECT_EQ(row.price, c.priceText);
    EXPECT_EQ(row.pnl, c.wantPnl);
    // -0.0 and 0.0 compare equal, so the sign has to be checked apart.
    EXPECT_EQ(std::signbit(row.pnl), std::signbit(c.wantPnl));
    EXPECT_EQ(row.fee, c.wantFee);
    EXPECT_EQ(row.amount, c.wantAmount);
    EXPECT_EQ(row.tradeTime, kJan1 + 60'000);
  }

  // A price or pnl that is not a number can't be rounded; it has to come through as it is and must
  // not make the row fail.
  const TradePointDto row = BackTestResult::fromTrade(domain::CoinInfo("BTCUSDT", 2, 3, 1), *exitAt(kJan1, kNaN, 1, kNaN));
  EXPECT_EQ(row.price, "NaN");
  EXPECT_TRUE(std::isnan(row.pnl));
  EXPECT_EQ(row.status, "exit");
  EXPECT_EQ(row.type, "sell");
  // The misc entries, written as key=value and joined by commas.
  EXPECT_EQ(row.log, "symbol=BTCUSDT,pricePrecision=2,tradeLog=ok");
  EXPECT_EQ(row.orderPayload, "");
  EXPECT_EQ(row.stoplossOrderPayload, "");
  EXPECT_EQ(row.takeProfitOrderPayload, "");
}

// A point stands at each midnight and holds the starting balance plus pnl minus fee of the exits
// up to the end of that day. A midnight gets a point only if it lies before the beginning of the
// last bar.
TEST(BackTestResult, BalanceCurveHasOnePointPerDayBeforeTheLastBar) {
  struct Case {
    const char* name;
    Duration period;
    int64_t lastBegin;
    std::vector<TradePtr> trades;
    std::vector<BalanceDto> points;
  };
  // In the first case 1000 + 10 - 1 gives 1009, the day without exits repeats it, and 1009 - 4 - 1
  // gives 1004. In the second the last bar begins at midnight of the third day, so that day has no
  // point and its exit of 50 appears nowhere. A single bar at midnight therefore gives an empty
  // curve.
  const std::vector<Case> cases = {
      {"hourly bars over three days", Duration::ofHours(1), kJan1 + 2 * kDay + 23 * 3'600'000,
       {exitAt(kJan1 + 5 * 3'600'000, 10, 1), exitAt(kJan1 + 2 * kDay + 3'600'000, -4, 1)},
       {{kJan1, 1009}, {kJan1 + kDay, 1009}, {kJan1 + 2 * kDay, 1004}}},
      {"daily bars leave out the last bar's day", Duration::ofDays(1), kJan1 + 2 * kDay,
       {exitAt(kJan1 + 2 * kDay, 50, 0)},
       {{kJan1, 1000}, {kJan1 + kDay, 1000}}},
      {"one bar at midnight", Duration::ofDays(1), kJan1, {exitAt(kJan1, 50, 0)}, {}},
      {"two exits of one day", Duration::ofHours(1), kJan1 + 23 * 3'600'000,
       {exitAt(kJan1 + 3'600'000, 10, 1), exitAt(kJan1 + 7'200'000, -4, 1)},
       {{kJan1, 1004}}},
      // 0.004 rounds to 0 at two digits: the exit drops out with its fee.
      {"an exit rounding to zero", Duration::ofHours(1), kJan1 + 23 * 3'600'000,
       {exitAt(kJan1 + 3'600'000, 0.004, 0.5)},
       {{kJan1, 1000}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BackTestResult result =
        BackTestResult::from(runOver(kJan1, c.lastBegin, c.period, c.trades), requestWithBalance(1000));
    ASSERT_TRUE(result.getBalanceDtos());
    // Checked before the loop, which indexes the result by the expected points.
    ASSERT_EQ(result.getBalanceDtos()->size(), c.points.size());
    for (size_t i = 0; i < c.points.size(); ++i) {
      EXPECT_EQ((*result.getBalanceDtos())[i].getTime(), c.points[i].getTime()) << i;
      EXPECT_EQ((*result.getBalanceDtos())[i].getValue(), c.points[i].getValue()) << i;
    }
  }
}

// Adding doubles in another order can change the last bit: (0.1 + 0.2) + 0.3 is not equal to 0.1 +
// (0.2 + 0.3). The price precision of -1 keeps the values from being rounded, which would hide the
// difference.
TEST(BackTestResult, BalanceCurveStartsAtTheMidnightOfTheFirstBarAndAddsInRowOrder) {
  // Bars from 2024-01-01 13:00; three exits whose sum depends on the order of additions.
  const BackTestResult result = BackTestResult::from(
      runOver(kJan1 + 13 * 3'600'000, kJan1 + kDay + 3'600'000, Duration::ofHours(1),
              {exitAt(kJan1 + 14 * 3'600'000, 0.1, 0), exitAt(kJan1 + 15 * 3'600'000, 0.2, 0),
               exitAt(kJan1 + 16 * 3'600'000, 0.3, 0)},
              -1),
      requestWithBalance(0.7));
  // The last bar begins at 01:00 on the second day, after its midnight, so that day gets a point
  // too.
  ASSERT_EQ(result.getBalanceDtos()->size(), 2u);
  EXPECT_EQ((*result.getBalanceDtos())[0].getTime(), kJan1);
  // The day's exits are summed from zero in row order and the sum is then added to the balance.
  // Adding each exit to the balance in turn is another calculation and may not compare equal.
  EXPECT_EQ((*result.getBalanceDtos())[0].getValue(), 0.7 + (((0.0 + 0.1) + 0.2) + 0.3));
  EXPECT_EQ((*result.getBalanceDtos())[1].getTime(), kJan1 + kDay);
}

TEST(BackTestResult, CopiesTheRunsFiguresRecordsAndCharts) {
  engine::ExitTradeData data = runOver(kJan1, kJan1 + kDay, Duration::ofHours(1), {exitAt(kJan1, 12.345, 0.5)});
  // The totals are set by hand and need not agree with the single trade: the result takes them
  // over and doesn't add up the rows again.
  data.setProfit(12.345);
  data.setFee(0.5);
  data.setNumWin(3);
  data.setNumLoss(2);
  data.setGrossProfit(30);
  data.setGrossLoss(10);
  data.setAvgWinStreak(1.5);
  data.setAvgLossStreak(2.25);
  data.getDrawDownVal()->setValue(7);
  data.getRunUpPer()->setValue(0.25);
  // Two added trades make a streak of 2, and the one below a streak of 1. The result's
  // maxWinStreak and maxLossStreak are expected to match these counts, while the averages are the
  // numbers set above.
  data.getWinStreak()->add(exitAt(kJan1 + 3'600'000, 5, 1));
  data.getWinStreak()->add(exitAt(kJan1 + 7'200'000, 6, 1));
  data.getLooseStreak()->add(exitAt(kJan1, -1, 0));
  std::vector<float> values = {0.1f, 2.5f};
  // The second chart has a plot with neither a style nor values, to show what the result writes in
  // their place.
  data.setCharts(engine::ChartList{
      domain::chart::Chart("macd").width(400).height(200).setOverlay(true).withPlot(
          domain::chart::Plot("hist").withStyle(domain::chart::PlotStyle::COLUMN).withIndicatorValues(values)),
      domain::chart::Chart("ema").withPlot(domain::chart::Plot("fast").withStyle(std::nullopt))});

  const BackTestResult result = BackTestResult::from(data, requestWithBalance(1000));
  EXPECT_EQ(result.getRunFigures().profit, 12.345);
  // Derived figures: pnl is profit less fee, totalTrade is 3 + 2, winLossTradeRatio is 3 / 2 as a
  // percentage, netProfit is 30 - 10 and profitFactor is 30 / 10.
  EXPECT_EQ(result.getRunFigures().pnl, 12.345 - 0.5);
  EXPECT_EQ(result.getRunFigures().totalTrade, 5);
  EXPECT_EQ(result.getRunFigures().winLossTradeRatio, 150);
  EXPECT_EQ(result.getRunFigures().netProfit, 20);
  EXPECT_EQ(result.getRunFigures().profitFactor, 3);
  EXPECT_EQ(result.getRunFigures().maxWinStreak, 2);
  EXPECT_EQ(result.getRunFigures().maxLossStreak, 1);
  EXPECT_EQ(result.getRunFigures().avgWinStreak, 1.5);
  EXPECT_EQ(result.getRunFigures().avgLossStreak, 2.25);
  ASSERT_TRUE(result.getWinStreak());
  EXPECT_EQ(result.getWinStreak()->getType(), "win");
  EXPECT_EQ(result.getWinStreak()->getCount(), 2);
  EXPECT_EQ(result.getLossStreak()->getType(), "loose");
  EXPECT_EQ(result.getDrawDownVal()->getValue(), 7);
  EXPECT_EQ(result.getDrawDownVal()->getType(), "val");
  EXPECT_EQ(result.getRunUpPer()->getValue(), 0.25);
  EXPECT_EQ(result.getRunUpPer()->getType(), "per");
  // The result has no candle list at this point, so the pointer is null; a caller must not take it
  // for an empty list.
  EXPECT_FALSE(result.getCandleDtos());
  EXPECT_EQ(result.getChartHash(), "");
  ASSERT_EQ(result.getTradePointDtos()->size(), 1u);
  // The row's pnl is rounded to the coin's two digits, while the run's profit above keeps 12.345.
  EXPECT_EQ(result.getTradePointDtos()->at(0).pnl, 12.35);

  ASSERT_EQ(result.getChartDtos()->size(), 2u);
  const ChartDto& macd = result.getChartDtos()->at(0);
  EXPECT_EQ(macd.getName(), "macd");
  EXPECT_EQ(macd.getWidth(), 400);
  EXPECT_TRUE(macd.isOverlay());
  EXPECT_EQ(macd.getBackgroundColor(), "#FFFFFF");
  // The plots are held in the chart itself, and the list of their hashes is still empty.
  EXPECT_EQ(macd.getPlotListHash(), std::vector<std::string>());
  const PlotDto& hist = macd.getPlotList()->at(0);
  EXPECT_EQ(hist.getStyle(), "column");
  // The values arrive as floats and are widened to double, so 0.1f shows its float error and
  // doesn't equal the double 0.1.
  EXPECT_EQ(hist.getValues(), (std::vector<double>{0.10000000149011612, 2.5}));
  // A missing style becomes the text "null", not an empty or absent one.
  EXPECT_EQ(result.getChartDtos()->at(1).getPlotList()->at(0).getStyle(), "null");
  EXPECT_EQ(result.getChartDtos()->at(1).getPlotList()->at(0).getValues(), std::vector<double>());
}

// Without trades or charts the lists are empty but present. The curve still has its points, each
// at the starting balance; the third day has none because the last bar begins at its midnight.
TEST(BackTestResult, RunWithoutTradesOrChartsGivesAFlatCurveAndNoCharts) {
  const BackTestResult result =
      BackTestResult::from(runOver(kJan1, kJan1 + 2 * kDay, Duration::ofHours(1), {}), requestWithBalance(500));
  EXPECT_TRUE(result.getTradePointDtos()->empty());
  EXPECT_TRUE(result.getChartDtos()->empty());
  ASSERT_EQ(result.getBalanceDtos()->size(), 2u);
  EXPECT_EQ(result.getBalanceDtos()->at(1).getValue(), 500);
}

// Without bars there is no first day for the curve, and without a coin no precision for the rows.
// Building throws in both cases, so no partly filled result is returned; only the missing coin has
// its exception type fixed here.
TEST(BackTestResult, RunWithoutBarsOrCoinFailsWhole) {
  engine::ExitTradeData empty;
  empty.setCoinInfo(std::make_shared<const domain::CoinInfo>("BTCUSDT", 2, 3, 1));
  empty.setMainBarSeries(scriptedSeries({}, Duration::ofMinutes(1), kJan1));
  EXPECT_ANY_THROW(BackTestResult::from(empty, requestWithBalance(1000)));
  engine::ExitTradeData noCoin = runOver(kJan1, kJan1 + kDay, Duration::ofHours(1), {});
  noCoin.setCoinInfo(nullptr);
  EXPECT_THROW(BackTestResult::from(noCoin, requestWithBalance(1000)), std::invalid_argument);
}

}  // namespace
}  // namespace marovex::web
