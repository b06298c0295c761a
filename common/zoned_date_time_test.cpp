/*
 * Checks the observable rules of ZonedDateTime and ZoneId: the printed form, equality, and
 * arithmetic that must carry and borrow between whole seconds and the nanosecond part. The tests
 * build values through the factories and read them back through the accessors. The arithmetic
 * cases concentrate on instants before the epoch and on durations close to what 64-bit nanoseconds
 * can hold.
 */
#include "common/zoned_date_time.h"

#include <vector>

#include <gtest/gtest.h>

namespace marovex::common {
namespace {

TEST(ZonedDateTime, IsoTextOfUtcRegionAndOffsets) {
  const int64_t t0 = 1704067260000;  // 2024-01-01T00:01Z
  EXPECT_EQ(ZonedDateTime::ofEpochMilliUtc(t0).toString(), "2024-01-01T00:01Z[UTC]");
  EXPECT_EQ(ZonedDateTime::ofEpochMilli(t0, ZoneId::zeroOffset()).toString(), "2024-01-01T00:01Z");
  EXPECT_EQ(ZonedDateTime::ofEpochMilliUtc(t0 + 30500).toString(), "2024-01-01T00:01:30.500Z[UTC]");
  // 1000 nanoseconds are one microsecond, so two groups of three digits appear, and the zero
  // seconds are printed because the fraction is not zero.
  EXPECT_EQ(ZonedDateTime::ofInstant(t0 / 1000, 1000, ZoneId::UTC()).toString(), "2024-01-01T00:01:00.000001Z[UTC]");
  EXPECT_EQ(ZonedDateTime::ofEpochMilli(t0, ZoneId::ofOffsetSeconds(3600)).toString(), "2024-01-01T01:01+01:00");
  // 00:01 less 5:30 falls on the evening before, so the local date and year change too.
  EXPECT_EQ(ZonedDateTime::ofEpochMilli(t0, ZoneId::of("-05:30")).toString(), "2023-12-31T18:31-05:30");
}

TEST(ZonedDateTime, EqualityNeedsSameInstantAndZoneIdentity) {
  const auto utc = ZonedDateTime::ofEpochMilliUtc(1000);
  EXPECT_EQ(utc, ZonedDateTime::ofEpochMilliUtc(1000));
  EXPECT_NE(utc, ZonedDateTime::ofEpochMilli(1000, ZoneId::zeroOffset()));
  EXPECT_TRUE(utc.isEqualInstant(ZonedDateTime::ofEpochMilli(1000, ZoneId::zeroOffset())));
  EXPECT_NE(utc, ZonedDateTime::ofEpochMilliUtc(1001));
  EXPECT_EQ(ZoneId::ofOffsetSeconds(0), ZoneId::zeroOffset());
  EXPECT_THROW(ZoneId::of("Mars/Olympus"), std::invalid_argument);
}

TEST(ZonedDateTime, ArithmeticOnTheTimeLine) {
  const auto end = ZonedDateTime::ofEpochMilliUtc(60000);
  const auto begin = end.minus(Duration::ofMinutes(1));
  EXPECT_EQ(begin, ZonedDateTime::ofEpochMilliUtc(0));
  EXPECT_EQ(begin.getZone(), ZoneId::UTC());
  EXPECT_EQ(end.minus(Duration()), end);
  // One millisecond before the epoch is second -1 with nano 999'000'000; the nano part stays
  // non-negative, so one nanosecond more gives 999'000'001.
  EXPECT_EQ(ZonedDateTime::ofEpochMilliUtc(-1).plus(Duration::ofNanos(1)).getNano(), 999000001);
  EXPECT_EQ(begin.durationUntil(end), Duration::ofMinutes(1));
  EXPECT_EQ(ZonedDateTime::ofEpochMilliUtc(-1).toEpochMilli(), -1);
  EXPECT_EQ(ZonedDateTime::ofEpochMilliUtc(1709251199999).getDayOfMonth(), 29);
  EXPECT_THROW(ZonedDateTime::ofInstant(INT64_MAX, 0, ZoneId::UTC()).plus(Duration::ofSeconds(1)), std::overflow_error);
}

TEST(ZonedDateTime, DurationsNearTheEndsOfTheirRange) {
  struct Case {
    int64_t startMilli;
    int64_t nanos;
    int64_t second;
    int32_t nano;
  };
  // The third case floors: -9'223'372'036.854775808 s becomes second -9'223'372'037 plus
  // 145'224'192 ns. That many whole seconds, turned back into nanoseconds, would no longer fit in
  // 64 bits.
  const std::vector<Case> cases = {
      {9'223'372'036'001, -9'223'372'036'001'000'000, 0, 0},
      {9'223'372'036'854, -9'223'372'036'854'000'000, 0, 0},
      {0, INT64_MIN, -9'223'372'037, 145'224'192},
      {0, INT64_MAX, 9'223'372'036, 854'775'807},
      {1, -9'223'372'036'000'000'000, -9'223'372'036, 1'000'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nanos);
    const auto t = ZonedDateTime::ofEpochMilliUtc(c.startMilli).plus(Duration::ofNanos(c.nanos));
    EXPECT_EQ(t.getEpochSecond(), c.second);
    EXPECT_EQ(t.getNano(), c.nano);
  }
  const auto end = ZonedDateTime::ofEpochMilliUtc(9'223'372'036'001);
  EXPECT_EQ(end.minus(Duration::ofMillis(9'223'372'036'001)), ZonedDateTime::ofEpochMilliUtc(0));
}

}  // namespace
}  // namespace marovex::common
