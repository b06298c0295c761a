/*
 * Pins the day-cache JSON in both directions: the exact text written, the digits and scale read
 * back, and the texts that must be refused. The fixture sample() and the constant kSampleText
 * describe the same candle, so a change to one needs the matching change in the other. The
 * round-trip test reads the constant, compares field by field and writes it out again, while the
 * truncation test cuts up the writer's own output.
 */
#include "market/source/candlestick_list_json.h"

#include <gtest/gtest.h>

namespace marovex::market {
namespace {

// Takes its text by value because the reader wants a modifiable string and may grow it; literals
// can then be passed directly.
std::vector<Candlestick> read(std::string text) { return readCandlestickList(text); }

std::string write(const std::vector<Candlestick>& candles) {
  common::JsonWriter w;
  writeCandlestickList(w, candles);
  return w.release();
}

// The "ignore" field stays unset, so the null form is covered as well.
Candlestick sample() {
  Candlestick c;
  c.setOpenTime(int64_t{1704067200000});
  c.setOpen(Decimal::parse("42000.0"));
  c.setHigh(Decimal::parse("0.000010"));
  // A negative scale: 10 * 10^6, written as 1.0E+7.
  c.setLow(Decimal::of(10, -6));
  // 10 * 10^-8 is written 1.0E-7, whereas 0.000010 above, with the same coefficient but scale 6,
  // stays in plain form.
  c.setClose(Decimal::of(10, 8));
  c.setVolume(Decimal::parse("12.125"));
  c.setCloseTime(int64_t{1704067259999});
  c.setQuoteAssetVolume(Decimal::parse("420000.5"));
  c.setNumTrades(int32_t{2147483647});
  c.setTakerBuyBaseAssetVolume(Decimal::parse("-0.5"));
  c.setTakerBuyQuoteAssetVolume(Decimal::parse("0"));
  return c;
}

// The adjacent raw literals join into one line without blanks, and the comparison is byte for
// byte.
constexpr const char* kSampleText =
    R"([{"openTime":1704067200000,"open":42000.0,"high":0.000010,"low":1.0E+7,"close":1.0E-7,"volume":12.125,)"
    R"("closeTime":1704067259999,"quoteAssetVolume":420000.5,"numTrades":2147483647,)"
    R"("takerBuyBaseAssetVolume":-0.5,"takerBuyQuoteAssetVolume":0,"ignore":null}])";

// Equal value is not enough here: 1.5 and 1.50 differ in scale. The ASSERT leaves this helper
// before an absent b could be dereferenced, but the calling test goes on.
void expectSame(const std::optional<Decimal>& a, const std::optional<Decimal>& b) {
  ASSERT_EQ(a.has_value(), b.has_value());
  if (a) {
    EXPECT_TRUE(a->sameRepresentation(*b)) << a->toString() << " vs " << b->toString();
  }
}

TEST(CandlestickListJson, WritesTheExactDayCacheText) {
  EXPECT_EQ(write({sample()}), kSampleText);
  EXPECT_EQ(write({}), "[]");
}

TEST(CandlestickListJson, ReadsBackTheSameDigitsAndScale) {
  const auto back = read(kSampleText);
  ASSERT_EQ(back.size(), 1u);
  const auto& c = back[0];
  const auto original = sample();
  EXPECT_EQ(c.getOpenTime(), original.getOpenTime());
  EXPECT_EQ(c.getCloseTime(), original.getCloseTime());
  EXPECT_EQ(c.getNumTrades(), original.getNumTrades());
  expectSame(c.getOpen(), original.getOpen());
  expectSame(c.getHigh(), original.getHigh());
  expectSame(c.getLow(), original.getLow());
  expectSame(c.getClose(), original.getClose());
  expectSame(c.getVolume(), original.getVolume());
  expectSame(c.getQuoteAssetVolume(), original.getQuoteAssetVolume());
  expectSame(c.getTakerBuyBaseAssetVolume(), original.getTakerBuyBaseAssetVolume());
  expectSame(c.getTakerBuyQuoteAssetVolume(), original.getTakerBuyQuoteAssetVolume());
  EXPECT_FALSE(c.getIgnore().has_value());
  // Writing the result again also catches a field that the comparisons above might miss.
  EXPECT_EQ(write(back), kSampleText);
}

TEST(CandlestickListJson, KeysInAnyOrderMissingKeysAbsentBlanksAllowed) {
  // The second element, {}, yields a candle with its fields absent, and the newline after the
  // array does not count as trailing text.
  const auto back = read(" [ {\"close\" : 1.50 , \"openTime\":5} ,{}]\n");
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].getOpenTime(), int64_t{5});
  expectSame(back[0].getClose(), Decimal::of(150, 2));
  EXPECT_FALSE(back[0].getOpen().has_value());
  EXPECT_FALSE(back[1].getCloseTime().has_value());
  EXPECT_TRUE(read("[]").empty());
}

TEST(CandlestickListJson, LongAndExponentDecimalsKeepTheirDigits) {
  // The first number has 25 digits and the last 22, past the 18-digit short path, and the exponent
  // leaves it too. 1.23E+5 is 123 * 10^3, hence scale -3.
  const auto back = read(R"([{"open":123456789012345678901234.5,"high":1.23E+5,"low":-0.000000000000000000001}])");
  expectSame(back[0].getOpen(), Decimal::parse("123456789012345678901234.5"));
  expectSame(back[0].getHigh(), Decimal::of(123, -3));
  expectSame(back[0].getLow(), Decimal::of(-1, 21));
}

TEST(CandlestickListJson, DocumentsThatDoNotFitAreRefused) {
  // The cases run from a wrong outer shape through values of the wrong kind, integers one above
  // their maximum (2147483648 and 9223372036854775808) and malformed numbers to trailing text and
  // decimals beyond their limits.
  const std::vector<std::string> bad = {
      "",
      "{}",
      "[1]",
      R"([{"extra":1}])",
      R"([{"openTime":1.5}])",
      R"([{"openTime":"1"}])",
      R"([{"open":"1.0"}])",
      R"([{"open":true}])",
      R"([{"numTrades":2147483648}])",
      R"([{"openTime":9223372036854775808}])",
      R"([{"open":01}])",
      R"([{"open":1.}])",
      R"([{"open":-}])",
      R"([{"open":1e}])",
      R"([] [])",
      R"([]x)",
      R"([{"close":2.0E-7147483647}])",            // a scale beyond 32 bits
      "[{\"close\":1" + std::string(1'000'001, '0') + "}]",  // more digits than a decimal holds
  };
  for (const auto& text : bad) EXPECT_THROW(read(text), CandlestickJsonError) << text;
}

TEST(CandlestickListJson, EveryTruncationOfAFileIsRefused) {
  const std::string full = write({sample(), sample()});
  // Runs from the empty text to the one lacking just the closing bracket; the complete text is not
  // tried.
  for (size_t cut = 0; cut < full.size(); ++cut) {
    EXPECT_THROW(read(full.substr(0, cut)), CandlestickJsonError) << full.substr(0, cut);
  }
}

}  // namespace
}  // namespace marovex::market
