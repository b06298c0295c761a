/*
 * Checks BaseBar as a value: the derived begin time, the stored numbers, equality and hash, the
 * text form, and the failures of building or printing it. Many cases start from one shared decimal
 * builder and override a single field, so a different outcome can be traced to that field. The
 * all-double constructor is tested apart, because it fills an amount that the builder leaves
 * absent.
 */
#include "market/bar/base_bar.h"

#include <gtest/gtest.h>

namespace marovex::market {
namespace {

using common::ZoneId;

// 2024-01-01T00:01Z[UTC]
const ZonedDateTime kEnd = ZonedDateTime::ofEpochMilliUtc(1704067260000);
const Duration kMinute = Duration::ofMinutes(1);

// Parses text, so trailing zeros survive: "2.0" is read back as "2.0" and not as "2".
Num dec(const char* text) { return DecimalNum::valueOf(std::string_view(text)); }
Num dbl(double v) { return DoubleNum::valueOf(v); }

// Returns the builder rather than a bar, so a test can override one setter before build(). The
// amount stays unset, which the tests of absent values rely on.
BaseBarBuilder decimalBar() {
  return BaseBar::builder()
      .timePeriod(kMinute)
      .endTime(kEnd)
      .openPrice(dec("1.5"))
      .highPrice(dec("2.0"))
      .lowPrice(dec("1.0"))
      .closePrice(dec("1.75"))
      .volume(dec("10"))
      .trades(3);
}

TEST(BaseBar, BeginTimeIsEndMinusPeriodInTheSameZone) {
  const BaseBar bar = decimalBar().build();
  // One minute before 1704067260000 ms is 1704067200000 ms, that is 00:00 of the same day.
  EXPECT_EQ(bar.getBeginTime(), ZonedDateTime::ofEpochMilliUtc(1704067200000));
  EXPECT_EQ(bar.getBeginTime().getZone(), ZoneId::UTC());
  EXPECT_EQ(bar.getTimePeriod(), kMinute);
  EXPECT_EQ(bar.getEndTime(), kEnd);
  const BaseBar zero = decimalBar().timePeriod(Duration::ofNanos(0)).build();
  EXPECT_EQ(zero.getBeginTime(), zero.getEndTime());
}

TEST(BaseBar, AccessorsReturnValuesAsStored) {
  const BaseBar bar = decimalBar().build();
  EXPECT_EQ(bar.getOpenPrice()->toString(), "1.5");
  EXPECT_EQ(bar.getHighPrice()->toString(), "2.0");
  EXPECT_EQ(bar.getLowPrice()->toString(), "1.0");
  EXPECT_EQ(bar.getClosePrice()->toString(), "1.75");
  EXPECT_EQ(bar.getVolume()->toString(), "10");
  EXPECT_FALSE(bar.getAmount().has_value());
  EXPECT_EQ(bar.getTrades(), 3);
  EXPECT_EQ(bar.closePtr()->toString(), "1.75");
  // Period and end time are enough to build; prices and volume then stay absent, seen as null
  // pointers or empty optionals, while the trade count is 0.
  const BaseBar empty = BaseBar::builder().timePeriod(kMinute).endTime(kEnd).build();
  EXPECT_EQ(empty.openPtr(), nullptr);
  EXPECT_EQ(empty.closePtr(), nullptr);
  EXPECT_FALSE(empty.getVolume().has_value());
  EXPECT_EQ(empty.getTrades(), 0);
}

TEST(BaseBar, DoubleFormStoresDoubleNums) {
  // Unlike the builder, this form yields a present amount of 0.0 although none is passed.
  const BaseBar bar(kMinute, kEnd, 1.5, 2.0, 1.0, 1.75, 10.0);
  const std::vector<std::pair<std::optional<Num>, double>> values = {
      {bar.getOpenPrice(), 1.5}, {bar.getHighPrice(), 2.0},  {bar.getLowPrice(), 1.0},
      {bar.getClosePrice(), 1.75}, {bar.getVolume(), 10.0}, {bar.getAmount(), 0.0}};
  for (const auto& [num, expected] : values) {
    // ASSERT stops the test here, since the next lines dereference the optional.
    ASSERT_TRUE(num.has_value());
    EXPECT_EQ(num->kind(), NumKind::Double);
    EXPECT_EQ(num->doubleValue(), expected);
  }
  EXPECT_EQ(bar.getTrades(), 0);
}

struct EqualityCase {
  const char* name;
  BaseBar a;
  BaseBar b;
  bool equal;
};

TEST(BaseBar, EqualityAndHash) {
  // The tolerance for doubles is bracketed from both sides: 0.100009 is 0.000009 from 0.1 and
  // still equal, 0.10002 is 0.00002 away and is not. Number kind and zone count as well, so
  // decimal 1.75 differs from double 1.75, and the same instant in UTC differs from one at zero
  // offset.
  const std::vector<EqualityCase> cases = {
      {"same values", decimalBar().build(), decimalBar().build(), true},
      {"trades differ", decimalBar().build(), decimalBar().trades(4).build(), false},
      {"decimal 1.0 vs 1.00", decimalBar().closePrice(dec("1.0")).build(), decimalBar().closePrice(dec("1.00")).build(),
       true},
      {"double within EPS", decimalBar().closePrice(dbl(0.1)).build(), decimalBar().closePrice(dbl(0.100009)).build(),
       true},
      {"double beyond EPS", decimalBar().closePrice(dbl(0.1)).build(), decimalBar().closePrice(dbl(0.10002)).build(),
       false},
      {"decimal vs double close", decimalBar().closePrice(dec("1.75")).build(),
       decimalBar().closePrice(dbl(1.75)).build(), false},
      {"both amounts absent", decimalBar().amount(std::nullopt).build(), decimalBar().amount(std::nullopt).build(),
       true},
      {"absent vs present amount", decimalBar().build(), decimalBar().amount(dec("0")).build(), false},
      {"UTC vs zero offset", decimalBar().build(),
       decimalBar().endTime(kEnd.withZoneSameInstant(ZoneId::zeroOffset())).build(), false},
      {"period differs", decimalBar().build(), decimalBar().timePeriod(Duration::ofMinutes(2)).build(), false},
      {"end differs", decimalBar().build(), decimalBar().endTime(kEnd.plus(Duration::ofMillis(1))).build(), false},
  };
  for (const auto& c : cases) {
    // Asked in both directions, because equality has to be symmetric whatever the kinds compared.
    EXPECT_EQ(c.a.equals(c.b), c.equal) << c.name;
    EXPECT_EQ(c.b.equals(c.a), c.equal) << c.name;
    EXPECT_EQ(c.a == c.b, c.equal) << c.name;
  }
  EXPECT_EQ(decimalBar().build().hashCode(), decimalBar().build().hashCode());
  EXPECT_EQ(decimalBar().amount(std::nullopt).build().hashCode(), decimalBar().build().hashCode());
  // Unequal bars may in general share a hash; this pins that the trade count enters it.
  EXPECT_NE(decimalBar().build().hashCode(), decimalBar().trades(4).build().hashCode());
  const BaseBar bar = decimalBar().build();
  EXPECT_TRUE(bar.equals(bar));
}

TEST(BaseBar, TextInHostZoneWithSixDigits) {
  const BaseBar bar = decimalBar().closePrice(dbl(0.1)).openPrice(dbl(0.0079195)).volume(dbl(1234.5)).build();
  // The expected end is converted to the host's zone as well, so the test does not depend on where
  // it runs.
  const std::string end = kEnd.withZoneSameInstant(ZoneId::systemDefault()).toString();
  EXPECT_EQ(bar.toString(), "{end time: " + end +
                                ", close price: 0.100000, open price: 0.007920, low price: 1.000000, high price: "
                                "2.000000, volume: 1234.500000}");
  // Building without a close or a volume succeeds; it is toString() that throws.
  EXPECT_THROW(decimalBar().closePrice(std::nullopt).build().toString(), std::logic_error);
  EXPECT_THROW(decimalBar().volume(std::nullopt).build().toString(), std::logic_error);
  // Amount is not part of the text.
  EXPECT_NO_THROW(decimalBar().amount(std::nullopt).build().toString());
}

TEST(BaseBarBuilder, BuildsIndependentBarsAndNeedsPeriodAndEnd) {
  BaseBarBuilder builder = decimalBar();
  const BaseBar first = builder.build();
  const BaseBar second = builder.build();
  EXPECT_EQ(first, second);
  EXPECT_NE(&first, &second);
  // The builder keeps its values after build(), so only the close changes for the third bar, and
  // the bars built earlier keep 1.75.
  builder.closePrice(dec("9"));
  const BaseBar third = builder.build();
  EXPECT_EQ(first.getClosePrice()->toString(), "1.75");
  EXPECT_EQ(third.getClosePrice()->toString(), "9");

  // Caught by hand because the message is compared too; FAIL() reports the case where nothing is
  // thrown.
  try {
    BaseBar::builder().endTime(kEnd).build();
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Time period cannot be null");
  }
  try {
    BaseBar::builder().timePeriod(kMinute).build();
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "End time cannot be null");
  }
}

TEST(BaseBar, BeginTimeBeyondTheTimeLineIsRefused) {
  // Taking away a period of -1 minute adds 60 seconds to an end only 10 below INT64_MAX, so the
  // begin time cannot be represented.
  EXPECT_THROW(BaseBar(Duration::ofMinutes(-1), ZonedDateTime::ofInstant(INT64_MAX - 10, 0, ZoneId::UTC()), 1.0, 1.0,
                       1.0, 1.0, 1.0),
               std::overflow_error);
}

}  // namespace
}  // namespace marovex::market
