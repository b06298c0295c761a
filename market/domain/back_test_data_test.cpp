/*
 * Checks that fresh backtest data has empty maps and no series, coin or settings, and that the
 * coin setter keeps the shared pointer.
 */
#include "market/domain/back_test_data.h"

#include <gtest/gtest.h>

namespace marovex::domain {
namespace {

TEST(BackTestData, StartsWithEmptyMapsAndAbsentFields) {
  BackTestData data;
  EXPECT_EQ(data.getBarSeries(), nullptr);
  EXPECT_TRUE(data.getBtcDomBarSeries().empty());
  EXPECT_TRUE(data.getOtherBarSeries().empty());
  EXPECT_EQ(data.getCoinInfo(), nullptr);
  EXPECT_FALSE(data.getBotConfig().has_value());

  auto coin = std::make_shared<const CoinInfo>("BTCUSDT", 2, 3, 1);
  // Comparing pointers shows that the same object is handed back, not an equal copy.
  data.setCoinInfo(coin);
  EXPECT_EQ(data.getCoinInfo(), coin);
}

}  // namespace
}  // namespace marovex::domain
