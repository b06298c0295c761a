/*
 * Checks the conversion between time-frame codes and durations in both directions against a table
 * written out by hand. The other cases pin the fallback to 5 minutes for texts and durations
 * outside the table, and the texts of the three source names.
 */
#include "market/source/exchange_extractor.h"

#include <gtest/gtest.h>

namespace marovex::market {
namespace {

TEST(ExchangeExtractor, EveryCodeRoundTrips) {
  const std::vector<std::pair<std::string, int64_t>> table = {
      {"1m", 1},    {"3m", 3},    {"5m", 5},    {"15m", 15},   {"30m", 30},   {"1h", 60},
      {"2h", 120},  {"3h", 180},  {"4h", 240},  {"6h", 360},   {"8h", 480},   {"12h", 720},
      {"1d", 1440}, {"3d", 4320}, {"1w", 10080}, {"1mo", 43200},
  };
  for (const auto& [code, minutes] : table) {
    EXPECT_EQ(ExchangeExtractor::fromString(code), Duration::ofMinutes(minutes)) << code;
    EXPECT_EQ(ExchangeExtractor::toString(Duration::ofMinutes(minutes)), code) << code;
  }
  // The long frames are fixed spans: a day is 1440 minutes, and a month counts as 30 days, 43200
  // minutes.
  EXPECT_EQ(ExchangeExtractor::fromString("1d"), Duration::ofHours(24));
  EXPECT_EQ(ExchangeExtractor::fromString("1mo"), Duration::ofDays(30));
}

TEST(ExchangeExtractor, NonCodesGiveFiveMinutes) {
  // "60m" falls back although 60 minutes is in the table: codes are matched as text, not computed.
  for (const char* text : {"1M", "1H", " 1h", "1h ", "", "60m", "5M", "1mo ", "1y"}) {
    EXPECT_EQ(ExchangeExtractor::fromString(text), Duration::ofMinutes(5)) << '"' << text << '"';
  }
}

TEST(ExchangeExtractor, DurationsOutsideTheTableGiveFiveMinutes) {
  // 90 s holds 1 whole minute and finds "1m"; 59 s holds 0, which has no entry.
  EXPECT_EQ(ExchangeExtractor::toString(Duration::ofSeconds(90)), "1m");
  EXPECT_EQ(ExchangeExtractor::toString(Duration::ofSeconds(59)), "5m");
  EXPECT_EQ(ExchangeExtractor::toString(Duration::ofMinutes(10)), "5m");
  EXPECT_EQ(ExchangeExtractor::toString(Duration::ofMinutes(150)), "5m");
  EXPECT_EQ(ExchangeExtractor::toString(Duration::ofDays(2)), "5m");
  EXPECT_EQ(ExchangeExtractor::toString(Duration::ofMinutes(-1)), "5m");
}

TEST(ExchangeExtractor, SourceNames) {
  EXPECT_EQ(ExchangeExtractor::BINANCE_FUTURE, "binance_future");
  EXPECT_EQ(ExchangeExtractor::LOCAL, "local");
  EXPECT_EQ(ExchangeExtractor::BINANCE_SPOT, "binance_spot");
}

}  // namespace
}  // namespace marovex::market
