/*
 * Converts between epoch milliseconds and UTC calendar fields by way of a day count. toCivilUtc
 * splits off whole days and hands them to civilFromDays; toEpochMilliUtc goes back through
 * daysFromCivil. Both directions rely on floor division, which keeps the part within a day or an
 * era non-negative for times before 1970.
 */
#include "common/utc_time.h"

#include <chrono>
#include <stdexcept>

#include <fmt/format.h>

namespace marovex::common {

int64_t currentEpochMilli() noexcept {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

int64_t floorDiv(int64_t a, int64_t b) noexcept {
  int64_t q = a / b;
  // Division truncates toward zero, so an inexact quotient of mixed signs is one too high: for -1
  // and 1000 it is 0, corrected to -1.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// From the remainder, not a - floorDiv(a, b) * b: that product overflows for a near the ends of the range.
int64_t floorMod(int64_t a, int64_t b) noexcept {
  const int64_t m = a % b;
  return m != 0 && ((m < 0) != (b < 0)) ? m + b : m;
}

bool isLeapYear(int32_t year) noexcept { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int32_t daysInMonth(int32_t year, int32_t month) noexcept {
  static constexpr int32_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && isLeapYear(year)) return 29;
  return kDays[(month - 1) % 12];
}

// Howard Hinnant's civil-date algorithms, valid over the whole 32-bit year range.
int64_t daysFromCivil(int32_t year, int32_t month, int32_t day) noexcept {
  // Years run from March here, so a leap day is the last day of its year; January and February
  // belong to the year before.
  int64_t y = static_cast<int64_t>(year) - (month <= 2 ? 1 : 0);
  const int64_t era = floorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t mp = (month + 9) % 12;
  const int64_t doy = (153 * mp + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 2024-03-01 era is 5, yoe 24 and doe 8766, so the result is 730485 + 8766 - 719468 = 19783.
  return era * 146097 + doe - 719468;
}

void civilFromDays(int64_t days, int32_t& year, int32_t& month, int32_t& day) noexcept {
  const int64_t z = days + 719468;
  const int64_t era = floorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  // The corrections take out leap days. The last one matters on an era's final day, doe 146096: it
  // gives 145999 / 365 = 399, where 146000 would give 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<int32_t>(yoe + era * 400 + (m <= 2 ? 1 : 0));
  month = static_cast<int32_t>(m);
  day = static_cast<int32_t>(d);
}

CivilDateTime toCivilUtc(int64_t epochMilli) noexcept {
  CivilDateTime t;
  const int64_t days = floorDiv(epochMilli, 86'400'000);
  // For an input of -1, days is -1 and rest 86399999, which reads as 23:59:59.999 on 1969-12-31.
  int64_t rest = epochMilli - days * 86'400'000;
  civilFromDays(days, t.year, t.month, t.day);
  t.hour = static_cast<int32_t>(rest / 3'600'000);
  rest %= 3'600'000;
  t.minute = static_cast<int32_t>(rest / 60'000);
  rest %= 60'000;
  t.second = static_cast<int32_t>(rest / 1000);
  t.millisecond = static_cast<int32_t>(rest % 1000);
  return t;
}

int64_t toEpochMilliUtc(const CivilDateTime& t) {
  const int64_t days = daysFromCivil(t.year, t.month, t.day);
  const int64_t msOfDay = ((static_cast<int64_t>(t.hour) * 60 + t.minute) * 60 + t.second) * 1000 + t.millisecond;
  int64_t result = 0;
  if (__builtin_mul_overflow(days, int64_t{86'400'000}, &result) || __builtin_add_overflow(result, msOfDay, &result)) {
    throw std::overflow_error("date-time out of the epoch-millisecond range");
  }
  return result;
}

std::string isoYearText(int32_t year) {
  if (year > 9999) return fmt::format("+{}", year);
  // Widened before the negation, because the lowest int32_t has no positive counterpart; -5 gives
  // "-0005".
  if (year < 0) return fmt::format("-{:04d}", -static_cast<int64_t>(year));
  return fmt::format("{:04d}", year);
}

}  // namespace marovex::common
