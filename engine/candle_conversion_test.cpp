/*
 * Checks the conversion between generated candle messages and bar series in both directions.
 * Candles, held in a vector or in a protobuf repeated field, become bars placed in time by their
 * end and duration. A single bar is also turned into a candle and read back, to show that its
 * begin time, close price and volume survive the round trip.
 */
#include "engine/candle_conversion.h"

#include <gtest/gtest.h>

namespace marovex::engine {
namespace {

namespace pb = ::marovex::grpc::service::generated;

TEST(CandleConversion, FromCandlesOfAnEmptyList) {
  const domain::BarSeriesPtr series = CandleConversion::fromCandles(std::vector<pb::Candle>{});
  // An empty list must still give a series object; the assertion stops the test before the next
  // line would read through a null pointer.
  ASSERT_NE(series, nullptr);
  EXPECT_TRUE(series->isEmpty());
}

TEST(CandleConversion, FromCandlesTakesEndAndDurationNotStart) {
  constexpr int64_t end = 1'700'000'100'000;
  pb::Candles candles;
  for (int i = 0; i < 2; ++i) {
    pb::Candle* candle = candles.add_candles();
    candle->set_starttime(123);  // ignored
    candle->set_endtime(end + i * 300'000);
    // The duration counts minutes: 5 is 300,000 ms, the same as the step between the two end
    // times, so the bars adjoin.
    candle->set_duration(5);
    candle->set_open(10.0 + i);
    candle->set_high(12.0);
    candle->set_low(9.0);
    candle->set_close(11.0);
    candle->set_volume(7.5);
  }
  const domain::BarSeriesPtr series = CandleConversion::fromCandles(candles.candles());
  ASSERT_EQ(series->getBarCount(), 2);
  const market::Bar& bar = series->getBar(0);
  EXPECT_EQ(bar.getTimePeriod(), common::Duration::ofMinutes(5));
  EXPECT_EQ(bar.getEndTime(), common::ZonedDateTime::ofEpochMilliUtc(end));
  // 1,700,000,100,000 - 300,000 = 1,699,999,800,000, which the start time of 123 could not give.
  EXPECT_EQ(bar.getBeginTime().toEpochMilli(), end - 300'000);
  EXPECT_EQ(bar.getOpenPrice()->kind(), market::NumKind::Double);
  EXPECT_EQ(bar.getOpenPrice()->doubleValue(), 10.0);
  EXPECT_EQ(bar.getHighPrice()->doubleValue(), 12.0);
  EXPECT_EQ(bar.getLowPrice()->doubleValue(), 9.0);
  EXPECT_EQ(bar.getClosePrice()->doubleValue(), 11.0);
  EXPECT_EQ(bar.getVolume()->doubleValue(), 7.5);
  // The candles carry neither amount nor trade count, so both come out as zero.
  EXPECT_EQ(bar.getAmount()->doubleValue(), 0.0);
  EXPECT_EQ(bar.getTrades(), 0);
  EXPECT_EQ(series->getBar(1).getOpenPrice()->doubleValue(), 11.0);
}

TEST(CandleConversion, CandleOfABarAndBackAgain) {
  const market::Bar bar(common::Duration::ofMinutes(15), common::ZonedDateTime::ofEpochMilliUtc(1'700'000'900'000),
                        1.5, 2.0, 1.0, 1.75, 12.0);
  const pb::Candle candle = CandleConversion::toCandleFrom(bar);
  EXPECT_EQ(candle.duration(), 15);
  // The bar is built from its end alone: 15 minutes are 900,000 ms before it.
  EXPECT_EQ(candle.starttime(), 1'700'000'000'000);
  EXPECT_EQ(candle.endtime(), 1'700'000'900'000);
  const auto series = CandleConversion::fromCandles(std::vector<pb::Candle>{candle});
  ASSERT_EQ(series->getBarCount(), 1);
  EXPECT_EQ(series->getBar(0).getBeginTime(), bar.getBeginTime());
  EXPECT_EQ(series->getBar(0).getClosePrice()->doubleValue(), 1.75);
  EXPECT_EQ(series->getBar(0).getVolume()->doubleValue(), 12.0);
}

}  // namespace
}  // namespace marovex::engine
