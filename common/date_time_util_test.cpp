/*
 * Pins the date texts to known instants, including ones before 1970, and shows that the process's
 * time zone has no effect on them. The parser is checked against daysFromCivil for good dates and
 * must throw for malformed ones.
 */
#include "common/date_time_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "common/utc_time.h"

namespace marovex::common {
namespace {

void expectTexts() {
  EXPECT_EQ(DateTimeUtil::toDateStr(1'700'000'000'000), "2023-11-14");
  EXPECT_EQ(DateTimeUtil::toDateTimeStr(1'700'000'000'000), "2023-11-14-22-13");
  EXPECT_EQ(DateTimeUtil::toFullDateTime(1'700'000'000'000), "2023-11-14:22-13-20");
  EXPECT_EQ(DateTimeUtil::toDateTimeStr(0), "1970-01-01-00-00");
  EXPECT_EQ(DateTimeUtil::toFullDateTime(0), "1970-01-01:00-00-00");
  EXPECT_EQ(DateTimeUtil::toFullDateTime(1'704'067'199'999), "2023-12-31:23-59-59");
}

TEST(DateTimeUtil, TextsAreUtc) {
  expectTexts();
  EXPECT_EQ(DateTimeUtil::toDateStr(1704067200000), "2024-01-01");
  // 13:05:59.999 still prints 13-05, as seconds are cut off and not rounded.
  EXPECT_EQ(DateTimeUtil::toDateTimeStr(1704067200000 + 13 * 3600000 + 5 * 60000 + 59999), "2024-01-01-13-05");
  EXPECT_EQ(DateTimeUtil::toDateStr(-1), "1969-12-31");
  EXPECT_EQ(DateTimeUtil::toDateTimeStr(-1), "1969-12-31-23-59");
}

TEST(DateTimeUtil, TextsIgnoreTheMachineZone) {
  const char* old = std::getenv("TZ");
  // Copied because setenv may invalidate the pointer that getenv returned.
  const std::string saved = old ? old : "";
  // At UTC+5:30 a leak of local time would shift hours and minutes alike: 22:13 would read 03:43
  // on the next day.
  setenv("TZ", "Asia/Kolkata", 1);
  tzset();
  expectTexts();
  // An unset TZ means the system's zone while an empty one means UTC, so the two are restored
  // differently.
  if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
}

TEST(DateTimeUtil, ParseDate) {
  struct Case {
    const char* text;
    int32_t year, month, day;
  };
  const std::vector<Case> good = {
      {"2024-01-01", 2024, 1, 1}, {"2021-06-21", 2021, 6, 21}, {"2023-02-30", 2023, 2, 28},
      {"2024-02-31", 2024, 2, 29}, {"2023-04-31", 2023, 4, 30}, {"1970-01-01", 1970, 1, 1},
  };
  for (const Case& c : good) {
    EXPECT_EQ(DateTimeUtil::parseDate(c.text), daysFromCivil(c.year, c.month, c.day) * 86'400'000LL) << c.text;
  }
  // "+202-01-01" has the right length and hyphens, so it is the digit test that must refuse the
  // sign.
  const std::vector<const char*> bad = {
      "",           "2024-1-01",   "2024-01-1",   "24-01-01",   "2024/01/01", "2024-01-01 ",  " 2024-01-01",
      "2024-00-10", "2024-13-01",  "2024-01-00",  "2024-01-32", "2024-01-0a", "+202-01-01",  "2024-01-01T00",
  };
  for (const char* text : bad) EXPECT_THROW(DateTimeUtil::parseDate(text), DateTimeParseError) << text;
}

}  // namespace
}  // namespace marovex::common
