/*
 * Pins the defaults, numeric values, text names and constructor argument order of the plain value
 * types in the domain namespace. Each test builds its own objects and reads them back through
 * getters, so no state passes between tests and their order does not matter. The enum numbers and
 * names are also the forms carried by the strategy protocol and the web requests, so changing an
 * expectation here means changing those formats too.
 */
#include <gtest/gtest.h>

#include "market/domain/bot_config.h"
#include "market/domain/bot_order_type.h"
#include "market/domain/bot_status.h"
#include "market/domain/chart.h"
#include "market/domain/coin_info.h"
#include "market/domain/trade_metadata.h"

namespace marovex::domain {
namespace {

TEST(Chart, NewChartAndPlotHaveTheirDefaults) {
  const chart::Chart chart("rsi");
  EXPECT_EQ(chart.getName(), "rsi");
  EXPECT_EQ(chart.getBackgroundColor(), "#FFFFFF");
  EXPECT_EQ(chart.getWidth(), 0);
  EXPECT_EQ(chart.getHeight(), 0);
  EXPECT_FALSE(chart.isOverlay());
  EXPECT_TRUE(chart.getPlotList().empty());

  // A plot starts with a style (LINE) but without values: the absent optional differs from an
  // empty list, which would mean that values were set and there are none.
  const chart::Plot plot("value");
  EXPECT_EQ(plot.getColor(), "#000000");
  EXPECT_EQ(plot.getStyle(), chart::PlotStyle::LINE);
  EXPECT_EQ(plot.getPricePrecision(), 0);
  EXPECT_FALSE(plot.getIndicatorValues().has_value());
}

TEST(Chart, ChainedSettersBuildOneChart) {
  chart::Chart chart("ma");
  // The setters return references to the temporary plot, and `withPlot` takes its argument by
  // value, so the chart holds its own copy before the temporary dies at the end of the statement.
  chart.setOverlay(true).backgroundColor("#000000").width(640).height(480).withPlot(
      chart::Plot("fast").withStyle(chart::fromValue(1)).withIndicatorValues({1.5F, 2.5F}).withColor("").withPricePrecision(2));
  chart.withPlot(chart::Plot("slow"));
  EXPECT_TRUE(chart.isOverlay());
  EXPECT_EQ(chart.getBackgroundColor(), "#000000");
  EXPECT_EQ(chart.getWidth(), 640);
  EXPECT_EQ(chart.getHeight(), 480);
  ASSERT_EQ(chart.getPlotList().size(), 2U);
  const chart::Plot& fast = chart.getPlotList()[0];
  EXPECT_EQ(fast.getName(), "fast");
  EXPECT_EQ(fast.getStyle(), chart::PlotStyle::COLUMN);
  // An empty colour is stored as given; it does not bring back the default "#000000".
  EXPECT_EQ(fast.getColor(), "");
  EXPECT_EQ(fast.getPricePrecision(), 2);
  EXPECT_EQ(fast.getIndicatorValues(), (std::vector<float>{1.5F, 2.5F}));
  EXPECT_EQ(chart.getPlotList()[1].getName(), "slow");
}

TEST(PlotStyle, ValuesMatchTheProtocolNumbers) {
  EXPECT_EQ(chart::fromValue(0), chart::PlotStyle::LINE);
  EXPECT_EQ(chart::fromValue(1), chart::PlotStyle::COLUMN);
  // 2 and -1 lie just outside the known range on either side. Both give absent instead of being
  // cast to an enumerator that does not exist.
  EXPECT_EQ(chart::fromValue(2), std::nullopt);
  EXPECT_EQ(chart::fromValue(-1), std::nullopt);
  EXPECT_EQ(chart::getValue(chart::PlotStyle::COLUMN), 1);
  EXPECT_EQ(chart::name(chart::PlotStyle::COLUMN), "COLUMN");
}

TEST(BotOrderType, ValuesAndNames) {
  EXPECT_EQ(getValue(BotOrderType::MARKET), 0);
  EXPECT_EQ(getValue(BotOrderType::LIMIT_ORDER), 1);
  EXPECT_EQ(botOrderTypeFromName("LIMIT_ORDER"), BotOrderType::LIMIT_ORDER);
  // Name lookup compares exactly, so lower-case text finds nothing.
  EXPECT_EQ(botOrderTypeFromName("market"), std::nullopt);
  EXPECT_EQ(botOrderTypeFromValue(1), BotOrderType::LIMIT_ORDER);
  EXPECT_EQ(botOrderTypeFromValue(2), std::nullopt);
  EXPECT_EQ(name(BotOrderType::MARKET), "MARKET");
  EXPECT_EQ(name(BotStatus::WAIT_LIMIT_ORDER_FILL), "WAIT_LIMIT_ORDER_FILL");
}

TEST(TradeMetadata, SixFieldFormLeavesTheOrderIdsEmpty) {
  // Four of the arguments are adjacent doubles that the compiler cannot tell apart; the distinct
  // values make a swapped pair show up in the checks below.
  const TradeMetadata metadata(100.5, 2.0, 110.0, 95.0, "breakout", 30);
  EXPECT_EQ(metadata.getPrice(), 100.5);
  EXPECT_EQ(metadata.getAmount(), 2.0);
  EXPECT_EQ(metadata.getTakeProfitPrice(), 110.0);
  EXPECT_EQ(metadata.getTakeStopLossPrice(), 95.0);
  EXPECT_EQ(metadata.getTradeLog(), "breakout");
  EXPECT_EQ(metadata.getWaitingMinutes(), 30);
  EXPECT_EQ(metadata.getOrderId(), "");
  EXPECT_EQ(metadata.getTakeProfitOrderId(), "");
  EXPECT_EQ(metadata.getTakeStopLossOrderId(), "");
}

TEST(CoinInfo, ShortFormLeavesDatesZeroAndSubTypesAbsent) {
  // The -1 precisions are kept as given, because -1 is the marker for "unset" that the precision
  // detector tests for.
  const CoinInfo coin("ETHUSDT", -1, -1, 1);
  EXPECT_EQ(coin.getSymbol(), "ETHUSDT");
  EXPECT_EQ(coin.getDeliveryDate(), 0);
  EXPECT_EQ(coin.getOnboardDate(), 0);
  EXPECT_EQ(coin.getPricePrecision(), -1);
  EXPECT_EQ(coin.getQuantityPrecision(), -1);
  EXPECT_EQ(coin.getTickSize(), 1);
  EXPECT_FALSE(coin.getUnderlyingSubType().has_value());
}

TEST(BotConfig, ConstructorOrder) {
  // The order type goes in and comes out as a plain number; 1 is the value of LIMIT_ORDER. The
  // maker fee comes before the taker fee, and their different values expose a swap.
  const BotConfig config(1, true, 200, 1000.0, 0.0002, 0.0004);
  EXPECT_EQ(config.getBotOrderType(), 1);
  EXPECT_TRUE(config.isEnableCloseMode());
  EXPECT_EQ(config.getInitBar(), 200);
  EXPECT_EQ(config.getInitBalance(), 1000.0);
  EXPECT_EQ(config.getMakerFee(), 0.0002);
  EXPECT_EQ(config.getTakerFee(), 0.0004);
  const BotConfig empty;
  EXPECT_FALSE(empty.isEnableCloseMode());
  EXPECT_EQ(empty.getInitBalance(), 0.0);
}

}  // namespace
}  // namespace marovex::domain
