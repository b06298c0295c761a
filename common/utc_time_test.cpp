/*
 * Checks day counts and epoch milliseconds in both directions against fixed values, and the length
 * of months in leap and common years.
 */
#include "common/utc_time.h"

#include <gtest/gtest.h>

namespace marovex::common {
namespace {

TEST(UtcTime, CivilRoundTripAcrossEraAndLeapBoundaries) {
  struct Case {
    int32_t y, m, d;
    int64_t days;
  };
  // 2000-02-29 is the last day of a 400-year era, while 1900 and 2100 are divisible by 4 and yet
  // not leap years.
  const Case cases[] = {{1970, 1, 1, 0},     {1969, 12, 31, -1},  {2000, 2, 29, 11016},
                        {2024, 3, 1, 19783}, {1900, 3, 1, -25508}, {2100, 2, 28, 47540}};
  for (const Case& c : cases) {
    EXPECT_EQ(daysFromCivil(c.y, c.m, c.d), c.days) << c.y << "-" << c.m << "-" << c.d;
    int32_t y = 0, m = 0, d = 0;
    civilFromDays(c.days, y, m, d);
    EXPECT_EQ(y, c.y);
    EXPECT_EQ(m, c.m);
    EXPECT_EQ(d, c.d);
  }
}

TEST(UtcTime, EpochMillisRoundTripAndOverflow) {
  const CivilDateTime t = toCivilUtc(1709251199999);  // 2024-02-29T23:59:59.999
  EXPECT_EQ(t.month, 2);
  EXPECT_EQ(t.day, 29);
  EXPECT_EQ(t.millisecond, 999);
  EXPECT_EQ(toEpochMilliUtc(t), 1709251199999);
  // 300 million years are about 9.47e18 milliseconds, above the int64_t limit of about 9.22e18.
  EXPECT_THROW(toEpochMilliUtc(CivilDateTime{300000000, 1, 1}), std::overflow_error);
}

TEST(UtcTime, DaysInMonthFollowsGregorianLeapRule) {
  EXPECT_EQ(daysInMonth(2024, 2), 29);
  EXPECT_EQ(daysInMonth(1900, 2), 28);
  EXPECT_EQ(daysInMonth(2000, 2), 29);
  EXPECT_EQ(daysInMonth(2023, 4), 30);
}

}  // namespace
}  // namespace marovex::common
