#include "market/domain/back_test_data.h"

#include <gtest/gtest.h>

namespace marovex::domain {
namespace {

namespace pb = ::marovex::grpc::service::generated;

TEST(BackTestData, StartsWithEmptyMapsAndAbsentFields) {
  BackTestData data;
  EXPECT_EQ(data.getBarSeries(), nullptr);
  EXPECT_TRUE(data.getBtcDomBarSeries().empty());
  EXPECT_TRUE(data.getOtherBarSeries().empty());
  EXPECT_EQ(data.getCoinInfo(), nullptr);
  EXPECT_FALSE(data.getBotConfig().has_value());

  auto coin = std::make_shared<const CoinInfo>("BTCUSDT", 2, 3, 1);
  data.setCoinInfo(coin);
  EXPECT_EQ(data.getCoinInfo(), coin);
}

TEST(BackTestData, FromCandlesOfAnEmptyList) {
  const BarSeriesPtr series = BackTestData::fromCandles(std::vector<pb::Candle>{});
  ASSERT_NE(series, nullptr);
  EXPECT_TRUE(series->isEmpty());
}

TEST(BackTestData, FromCandlesTakesEndAndDurationNotStart) {
  constexpr int64_t end = 1'700'000'100'000;
  pb::Candles candles;
  for (int i = 0; i < 2; ++i) {
    pb::Candle* candle = candles.add_candles();
    candle->set_starttime(123);  // ignored
    candle->set_endtime(end + i * 300'000);
    candle->set_duration(5);
    candle->set_open(10.0 + i);
    candle->set_high(12.0);
    candle->set_low(9.0);
    candle->set_close(11.0);
    candle->set_volume(7.5);
  }
  const BarSeriesPtr series = BackTestData::fromCandles(candles.candles());
  ASSERT_EQ(series->getBarCount(), 2);
  const market::Bar& bar = series->getBar(0);
  EXPECT_EQ(bar.getTimePeriod(), common::Duration::ofMinutes(5));
  EXPECT_EQ(bar.getEndTime(), common::ZonedDateTime::ofEpochMilliUtc(end));
  EXPECT_EQ(bar.getBeginTime().toEpochMilli(), end - 300'000);
  EXPECT_EQ(bar.getOpenPrice()->kind(), market::NumKind::Double);
  EXPECT_EQ(bar.getOpenPrice()->doubleValue(), 10.0);
  EXPECT_EQ(bar.getHighPrice()->doubleValue(), 12.0);
  EXPECT_EQ(bar.getLowPrice()->doubleValue(), 9.0);
  EXPECT_EQ(bar.getClosePrice()->doubleValue(), 11.0);
  EXPECT_EQ(bar.getVolume()->doubleValue(), 7.5);
  EXPECT_EQ(bar.getAmount()->doubleValue(), 0.0);
  EXPECT_EQ(bar.getTrades(), 0);
  EXPECT_EQ(series->getBar(1).getOpenPrice()->doubleValue(), 11.0);
}

}  // namespace
}  // namespace marovex::domain
