/*
 * Checks both ways a price gets its decimals: the coin's own precision, and the digit count used
 * when that precision is -1.
 */
#include "market/domain/price_precision_detector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace marovex::domain {
namespace {

TEST(PricePrecisionDetector, SetPrecisionWins) {
  const CoinInfo coin("BTCUSDT", 2, 3, 1);
  // NaN is in the list because a set precision must return before the price is looked at.
  for (double price : {100.0, 0.00001, 0.1 + 0.2, std::nan("")}) {
    EXPECT_EQ(PricePrecisionDetector::getPricePrecision(coin, price), 2);
  }
}

TEST(PricePrecisionDetector, UnsetPrecisionCountsThePlainDigits) {
  const CoinInfo coin("local", -1, -1, 1);
  struct Case {
    double price;
    int32_t decimals;
  };
  // The count is digits minus exponent, at least 1. 1.23e-10 is 0.123 x 10^-9, so 3 + 9 = 12; 1e21
  // gives 1 - 22 = -21, raised to 1.
  const std::vector<Case> cases = {
      {100.0, 1},       {0.25, 2},        {0.00001, 5},  {12345678.5, 1},
      {0.1 + 0.2, 17},  {-0.25, 2},       {0.0, 1},      {1.5e7, 1},
      {12.345678, 6},   {1.23e-10, 12},   {1e21, 1},
      {std::nan(""), 0}, {std::numeric_limits<double>::infinity(), 0},
      {-std::numeric_limits<double>::infinity(), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PricePrecisionDetector::getPricePrecision(coin, c.price), c.decimals) << c.price;
  }
}

}  // namespace
}  // namespace marovex::domain
