#pragma once
// The three date texts of the system, always in UTC (never the machine's zone), ASCII digits, every field
// zero-padded, hours 00 to 23 (years beyond 9999 get a "+"); and the strict reading of a "yyyy-MM-dd" date.
// Every date text of the system is written and read here. Stateless; any thread.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace marovex::common {

// A date text that breaks the "yyyy-MM-dd" shape or names no month / day.
class DateTimeParseError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

class DateTimeUtil {
 public:
  static constexpr std::string_view DATE_PATTERN = "yyyy-MM-dd";
  static constexpr std::string_view DATE_TIME_PATTERN = "yyyy-MM-dd-HH-mm";
  static constexpr std::string_view FULL_DATE_TIME_PATTERN = "yyyy-MM-dd:HH-mm-ss";

  static std::string toDateStr(int64_t epochMilli);        // "2023-11-14"
  static std::string toDateTimeStr(int64_t epochMilli);    // "2023-11-14-22-13"
  static std::string toFullDateTime(int64_t epochMilli);   // "2023-11-14:22-13-20"

  // Epoch ms of 00:00 UTC of the day a "yyyy-MM-dd" text names: exactly four digits, a hyphen, two, a
  // hyphen, two. A month outside 01..12 or a day outside 01..31 throws DateTimeParseError; a day past the end
  // of its month (30 February) is taken as the month's last day.
  static int64_t parseDate(std::string_view text);
};

}  // namespace marovex::common
