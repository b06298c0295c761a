/*
 * Turns epoch milliseconds into UTC date texts and reads a plain date back into the milliseconds
 * of its midnight. The writers split the instant with toCivilUtc and differ in how many fields
 * they print. parseDate works in stages, shape, digits, ranges, then clamping, and each stage
 * relies on the one before; failures leave through failParse with the offending text in the
 * message.
 */
#include "common/date_time_util.h"

#include <fmt/format.h>

#include <algorithm>

#include "common/text.h"
#include "common/utc_time.h"

namespace marovex::common {

namespace {

// The number of `count` digits at `pos`, or -1 when one of them is not a digit.
int32_t digitsAt(std::string_view text, size_t pos, size_t count) noexcept {
  // There is no bounds check: the caller must have made sure that pos + count lies within the
  // text.
  int32_t value = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    if (!isAsciiDigit(text[i])) return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

[[noreturn]] void failParse(std::string_view text, std::string_view why) {
  throw DateTimeParseError(fmt::format("Text '{}' could not be parsed as {}: {}", text, DateTimeUtil::DATE_PATTERN, why));
}

}  // namespace

std::string DateTimeUtil::toDateStr(int64_t epochMilli) {
  const CivilDateTime t = toCivilUtc(epochMilli);
  // The code below has room for exactly four digits, so other years go through isoYearText. For
  // 2023 the divisions give 2, 0, 2 and 3.
  if (t.year < 0 || t.year > 9999) return fmt::format("{}-{:02d}-{:02d}", isoYearText(t.year), t.month, t.day);
  // Four-digit years by hand: every balance point of a run writes one.
  char text[10] = {static_cast<char>('0' + t.year / 1000),     static_cast<char>('0' + t.year / 100 % 10),
                   static_cast<char>('0' + t.year / 10 % 10),  static_cast<char>('0' + t.year % 10),
                   '-',
                   static_cast<char>('0' + t.month / 10),      static_cast<char>('0' + t.month % 10),
                   '-',
                   static_cast<char>('0' + t.day / 10),        static_cast<char>('0' + t.day % 10)};
  return std::string(text, sizeof text);
}

std::string DateTimeUtil::toDateTimeStr(int64_t epochMilli) {
  const CivilDateTime t = toCivilUtc(epochMilli);
  return fmt::format("{}-{:02d}-{:02d}-{:02d}-{:02d}", isoYearText(t.year), t.month, t.day, t.hour, t.minute);
}

std::string DateTimeUtil::toFullDateTime(int64_t epochMilli) {
  const CivilDateTime t = toCivilUtc(epochMilli);
  return fmt::format("{}-{:02d}-{:02d}:{:02d}-{:02d}-{:02d}", isoYearText(t.year), t.month, t.day, t.hour, t.minute,
                     t.second);
}

int64_t DateTimeUtil::parseDate(std::string_view text) {
  // The length is tested first, which keeps the fixed positions here and in digitsAt inside the
  // text.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') failParse(text, "not of the form yyyy-MM-dd");
  const int32_t year = digitsAt(text, 0, 4);
  const int32_t month = digitsAt(text, 5, 2);
  const int32_t day = digitsAt(text, 8, 2);
  if (year < 0 || month < 0 || day < 0) failParse(text, "not of the form yyyy-MM-dd");
  if (month < 1 || month > 12) failParse(text, fmt::format("invalid month {}", month));
  if (day < 1 || day > 31) failParse(text, fmt::format("invalid day of month {}", day));
  // 2023-02-30 becomes min(30, 28) = 28. The month must already be known to be 1 to 12 here.
  const int32_t clampedDay = std::min(day, daysInMonth(year, month));
  // 2024-01-01 is day 19,723, giving 1,704,067,200,000 ms.
  return daysFromCivil(year, month, clampedDay) * 86'400'000LL;
}

}  // namespace marovex::common
