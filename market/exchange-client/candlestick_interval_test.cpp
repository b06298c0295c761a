/*
 * Checks the lookup of interval codes, including the case-insensitive tie between "1m" and "1M",
 * and that a candlestick starts empty and gives back what was set.
 */
#include "market/exchange-client/candlestick_interval.h"

#include <gtest/gtest.h>

#include "market/exchange-client/candlestick.h"

namespace marovex::market {
namespace {

TEST(CandlestickInterval, LooksCodesUpIgnoringCaseInDeclarationOrder) {
  struct Case {
    std::optional<std::string_view> code;
    std::optional<CandlestickInterval> interval;
  };
  // "1M" expects ONE_MINUTE because the scan meets "1m" first. "1mo" and the empty text show that
  // the whole code must match, not a prefix.
  const std::vector<Case> cases = {
      {"1m", CandlestickInterval::ONE_MINUTE}, {"1M", CandlestickInterval::ONE_MINUTE},
      {"1H", CandlestickInterval::HOURLY},     {"12h", CandlestickInterval::TWELVE_HOURLY},
      {"1w", CandlestickInterval::WEEKLY},     {"3h", std::nullopt},
      {"1mo", std::nullopt},                   {"", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CandlestickInterval::fromString(c.code), c.interval) << c.code.value_or("(absent)");
  }
  // Text from `toString` does not always survive a round trip: MONTHLY gives "1M", which
  // `fromString` turns into ONE_MINUTE.
  EXPECT_EQ(CandlestickInterval(CandlestickInterval::MONTHLY).toString(), "1M");
  ASSERT_EQ(CandlestickInterval::values().size(), 15u);
  EXPECT_EQ(CandlestickInterval::values().front(), CandlestickInterval::ONE_MINUTE);
  EXPECT_EQ(CandlestickInterval::values().back(), CandlestickInterval::MONTHLY);
}

TEST(Candlestick, StartsAbsentAndKeepsDecimalScale) {
  Candlestick c;
  EXPECT_FALSE(c.getOpenTime() || c.getOpen() || c.getHigh() || c.getLow() || c.getClose() || c.getVolume() ||
               c.getCloseTime() || c.getQuoteAssetVolume() || c.getNumTrades() || c.getTakerBuyBaseAssetVolume() ||
               c.getTakerBuyQuoteAssetVolume() || c.getIgnore());
  // The trailing zeros count: "0.00001000" has eight decimals, so its scale is 8, while a form
  // reduced to 0.00001 would have 5.
  c.setVolume(Decimal::parse("0.00001000"));
  c.setOpenTime(int64_t{1704067200000});
  // The largest `int32_t`, the upper limit of the trade count field.
  c.setNumTrades(int32_t{2147483647});
  EXPECT_EQ(c.getVolume()->toString(), "0.00001000");
  EXPECT_EQ(c.getVolume()->scale(), 8);
  EXPECT_EQ(*c.getOpenTime(), 1704067200000);
  EXPECT_EQ(*c.getNumTrades(), 2147483647);
}

}  // namespace
}  // namespace marovex::market
