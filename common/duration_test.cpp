/*
 * Checks Duration's ISO text, its unit views and its overflow errors on hand-picked values, among
 * them negative ones where floor and truncation differ.
 */
#include "common/duration.h"

#include <gtest/gtest.h>

namespace marovex::common {
namespace {

TEST(Duration, IsoTextAndUnits) {
  struct Case {
    Duration d;
    const char* text;
  };
  const Case cases[] = {{Duration::ofMinutes(1), "PT1M"},     {Duration::ofHours(4), "PT4H"},
                        {Duration::ofDays(30), "PT720H"},     {Duration::ofMillis(1), "PT0.001S"},
                        {Duration::ofSeconds(90), "PT1M30S"}, {Duration(), "PT0S"},
                        {Duration::ofMillis(-500), "PT-0.5S"}};
  for (const Case& c : cases) EXPECT_EQ(c.d.toString(), c.text);
  EXPECT_EQ(Duration::ofMinutes(15).toMillis(), 900000);
  EXPECT_EQ(Duration::ofMillis(-1).getSeconds(), -1);
  EXPECT_EQ(Duration::ofMillis(-1).getNano(), 999000000);
  // 200,000 days are about 1.7 * 10^19 ns, beyond the 9.2 * 10^18 that fit.
  EXPECT_THROW(Duration::ofDays(200000), std::overflow_error);
  // INT64_MAX itself is valid; the added nanosecond must throw instead of wrapping.
  EXPECT_THROW(Duration::ofNanos(INT64_MAX).plus(Duration::ofNanos(1)), std::overflow_error);
}

}  // namespace
}  // namespace marovex::common
