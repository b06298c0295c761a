/*
 * Checks the conversion on generated one-minute bars whose prices follow from their minute, so the
 * expected open, close, high and low of a bucket can be worked out by hand. The cases cover the
 * bucket count, the bar on the last boundary, holes, ties, the precision of the volume sum, and
 * the refusals. Times are read back as minutes after a fixed midnight to keep the expected numbers
 * small.
 */
#include "market/bar/construct_bar_series.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace marovex::market {
namespace {

constexpr int64_t kMinute = 60'000;
constexpr int64_t kDay0 = 1'704'067'200'000;  // 2024-01-01 00:00 UTC

Num dec(const char* text) { return DecimalNum::valueOf(std::string_view(text)); }

// A one-minute decimal bar beginning `minute` minutes after kDay0; prices follow the minute.
Bar minuteBar(int64_t minute, int64_t trades = 1, std::optional<Num> volume = std::nullopt) {
  // Minute 4 gives open and close 104, high 204 and low 46. Highs rise and lows fall with the
  // minute, so both extremes of a bucket come from its last bar.
  const Num price = DecimalNum::valueOf(int64_t{100 + minute});
  return Bar(Duration::ofMinutes(1), ZonedDateTime::ofEpochMilliUtc(kDay0 + (minute + 1) * kMinute), price,
             DecimalNum::valueOf(int64_t{200 + minute}), DecimalNum::valueOf(int64_t{50 - minute}), price,
             volume ? *volume : dec("1.5"), dec("0"), trades);
}

// Both ends are included: minutes(0, 10) makes 11 bars.
std::vector<Bar> minutes(int64_t from, int64_t to) {
  std::vector<Bar> bars;
  for (int64_t m = from; m <= to; ++m) bars.push_back(minuteBar(m));
  return bars;
}

int64_t endMinute(const Bar& bar) { return (bar.getEndTime().toEpochMilli() - kDay0) / kMinute; }

TEST(ConstructBarSeries, ADayOfMinutesGives288FiveMinuteBars) {
  // The last bar begins at minute 1439; 1439 / 5 rounded up gives 288 buckets, and that bar lands
  // in the last one, index 287.
  const std::vector<Bar> out = ConstructBarSeries::covertToBarsWithNewDuration(minutes(0, 1439), Duration::ofMinutes(5));
  ASSERT_EQ(out.size(), 288U);
  for (size_t i = 0; i < out.size(); ++i) {
    ASSERT_EQ(endMinute(out[i]), static_cast<int64_t>(5 * (i + 1)));
    ASSERT_EQ(out[i].getTimePeriod(), Duration::ofMinutes(5));
    ASSERT_EQ(out[i].getTrades(), 5);
  }
  const Bar& first = out.front();
  EXPECT_EQ(first.getOpenPrice()->toString(), "100");
  EXPECT_EQ(first.getClosePrice()->toString(), "104");
  EXPECT_EQ(first.getHighPrice()->toString(), "204");
  EXPECT_EQ(first.getLowPrice()->toString(), "46");
  // Five volumes of 1.5. The amount of 0 that each input bar carries is not taken over, as the
  // check after this one shows.
  EXPECT_EQ(first.getVolume()->toString(), "7.5");
  EXPECT_FALSE(first.getAmount().has_value());
  EXPECT_EQ(endMinute(out.back()), 1440);
}

TEST(ConstructBarSeries, ElevenBarsGiveTwoAndTheLastBucketTakesTheBoundaryBar) {
  const std::vector<Bar> out = ConstructBarSeries::covertToBarsWithNewDuration(minutes(0, 10), Duration::ofMinutes(5));
  ASSERT_EQ(out.size(), 2U);
  EXPECT_EQ(endMinute(out[0]), 5);
  EXPECT_EQ(endMinute(out[1]), 10);
  // Bar 10 begins on the last boundary and is folded into bucket 1, which therefore holds the six
  // bars of minutes 5 to 10.
  EXPECT_EQ(out[1].getTrades(), 6);
  EXPECT_EQ(out[1].getOpenPrice()->toString(), "105");
  EXPECT_EQ(out[1].getClosePrice()->toString(), "110");
}

TEST(ConstructBarSeries, EqualPeriodMergesOnlyTheLastTwo) {
  const std::vector<Bar> in = minutes(0, 4);
  const std::vector<Bar> out = ConstructBarSeries::covertToBarsWithNewDuration(in, Duration::ofMinutes(1));
  // Begins 0 to 4 span 4 minutes, hence 4 buckets; bar 4 computes index 4 and is moved to 3, next
  // to bar 3.
  ASSERT_EQ(out.size(), 4U);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(out[i].getEndTime(), in[i].getEndTime());
    EXPECT_EQ(out[i].getClosePrice(), in[i].getClosePrice());
  }
  EXPECT_EQ(out[3].getTrades(), 2);
  EXPECT_EQ(out[3].getClosePrice()->toString(), "104");
}

TEST(ConstructBarSeries, ShorterTargetGivesNothing) {
  std::vector<Bar> fiveMinute = ConstructBarSeries::covertToBarsWithNewDuration(minutes(0, 59), Duration::ofMinutes(5));
  // The input period of 5 minutes exceeds the target, which ends the call with an empty list
  // before any bucket is counted.
  EXPECT_TRUE(ConstructBarSeries::covertToBarsWithNewDuration(fiveMinute, Duration::ofMinutes(1)).empty());
}

TEST(ConstructBarSeries, BucketInAHoleHasNoPrices) {
  std::vector<Bar> in = minutes(0, 4);
  in.push_back(minuteBar(12));
  const std::vector<Bar> out = ConstructBarSeries::covertToBarsWithNewDuration(in, Duration::ofMinutes(5));
  // Begins 12 minutes apart need 3 buckets. Minute 12 falls in bucket 2, and bucket 1, covering
  // minutes 5 to 9, gets nothing.
  ASSERT_EQ(out.size(), 3U);
  EXPECT_FALSE(out[1].getOpenPrice().has_value());
  EXPECT_FALSE(out[1].getHighPrice().has_value());
  EXPECT_FALSE(out[1].getLowPrice().has_value());
  EXPECT_FALSE(out[1].getClosePrice().has_value());
  EXPECT_FALSE(out[1].getVolume().has_value());
  EXPECT_EQ(out[1].getTrades(), 0);
  EXPECT_EQ(endMinute(out[2]), 15);
}

TEST(ConstructBarSeries, EqualHighsKeepTheFirst) {
  auto bar = [](int64_t minute, const char* high) {
    return Bar(Duration::ofMinutes(1), ZonedDateTime::ofEpochMilliUtc(kDay0 + (minute + 1) * kMinute), dec("1"),
               dec(high), dec("1"), dec("1"), dec("1"), std::nullopt, 0);
  };
  const std::vector<Bar> out =
      ConstructBarSeries::covertToBarsWithNewDuration({bar(0, "2.0"), bar(1, "2.00"), bar(2, "1")}, Duration::ofMinutes(5));
  ASSERT_EQ(out.size(), 1U);
  // Only the text can tell the two apart, since 2.0 and 2.00 compare as equal.
  EXPECT_EQ(out[0].getHighPrice()->toString(), "2.0");
}

TEST(ConstructBarSeries, VolumeSumKeepsItsDigitsWhenTheFirstVolumeIsAShortZero) {
  // A zero of one digit of precision would round the sum to one digit (1E+2).
  const Num shortZero = DecimalNum::valueOf(Decimal::parse("0"));
  // Confirms the premise: with a zero of higher precision the sum below would prove nothing.
  ASSERT_EQ(shortZero.precisionSetting(), 1);
  std::vector<Bar> in = {minuteBar(0, 1, shortZero), minuteBar(1, 1, dec("123.456")), minuteBar(2, 1, dec("0.004"))};
  const std::vector<Bar> out = ConstructBarSeries::covertToBarsWithNewDuration(in, Duration::ofMinutes(5));
  ASSERT_EQ(out.size(), 1U);
  // This is 0 + 123.456 + 0.004 with all three decimals kept.
  EXPECT_EQ(out[0].getVolume()->toString(), "123.460");
}

TEST(ConstructBarSeries, Failures) {
  EXPECT_THROW(ConstructBarSeries::covertToBarsWithNewDuration({}, Duration::ofMinutes(5)), std::invalid_argument);
  // A single bar spans no time, so there are zero buckets and its index becomes -1.
  EXPECT_THROW(ConstructBarSeries::covertToBarsWithNewDuration({minuteBar(0)}, Duration::ofMinutes(5)),
               std::out_of_range);
  // One-minute bars are longer than the target: nothing to convert, no error.
  EXPECT_TRUE(ConstructBarSeries::covertToBarsWithNewDuration(minutes(0, 3), Duration::ofSeconds(30)).empty());
}

TEST(ConstructBarSeries, SubMinuteTargetOfSubMinuteBarsFails) {
  auto bar = [](int64_t second) {
    return Bar(Duration::ofSeconds(10), ZonedDateTime::ofEpochMilliUtc(kDay0 + (second + 10) * 1000), dec("1"),
               dec("1"), dec("1"), dec("1"), dec("1"), std::nullopt, 0);
  };
  // Ten-second bars are not longer than 30 seconds, so the call gets past the period check and
  // fails on a target of 0 whole minutes.
  EXPECT_THROW(ConstructBarSeries::covertToBarsWithNewDuration({bar(0), bar(10)}, Duration::ofSeconds(30)),
               std::domain_error);
}

TEST(ConstructBarSeries, AbsurdSpanFailsBeforeAllocating) {
  // 200 years of 365 days make 105,120,000 one-minute buckets. The span still fits in int64
  // nanoseconds, so it is the bucket limit that refuses it.
  std::vector<Bar> in = {minuteBar(0), minuteBar(int64_t{60} * 24 * 365 * 200)};
  EXPECT_THROW(ConstructBarSeries::covertToBarsWithNewDuration(in, Duration::ofMinutes(1)), std::length_error);
}

TEST(ConstructBarSeries, BarBeforeTheFirstFallsInNoBucket) {
  // Buckets count from the front of the list, here minute 10, so minute 0 gets index -10 / 5 = -2.
  std::vector<Bar> in = {minuteBar(10), minuteBar(0), minuteBar(20)};
  EXPECT_THROW(ConstructBarSeries::covertToBarsWithNewDuration(in, Duration::ofMinutes(5)), std::out_of_range);
}

}  // namespace
}  // namespace marovex::market
