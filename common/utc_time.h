#pragma once
// Calendar arithmetic in UTC (proleptic Gregorian), with no dependence on the host's zone or locale.

#include <cstdint>
#include <string>

namespace marovex::common {

struct CivilDateTime {
  int32_t year = 1970;
  int32_t month = 1;  // 1..12
  int32_t day = 1;    // 1..31
  int32_t hour = 0;
  int32_t minute = 0;
  int32_t second = 0;
  int32_t millisecond = 0;
};

int64_t daysFromCivil(int32_t year, int32_t month, int32_t day) noexcept;  // days since 1970-01-01
void civilFromDays(int64_t days, int32_t& year, int32_t& month, int32_t& day) noexcept;
int32_t daysInMonth(int32_t year, int32_t month) noexcept;
bool isLeapYear(int32_t year) noexcept;

CivilDateTime toCivilUtc(int64_t epochMilli) noexcept;  // floor division for times before 1970
int64_t toEpochMilliUtc(const CivilDateTime& t);        // throws std::overflow_error

// The wall clock: milliseconds since 1970-01-01T00:00Z.
int64_t currentEpochMilli() noexcept;

int64_t floorDiv(int64_t a, int64_t b) noexcept;
int64_t floorMod(int64_t a, int64_t b) noexcept;

// The year as ISO-8601 writes it: four digits at least, "+" before a year beyond 9999, "-" before a negative
// one. The date texts themselves are DateTimeUtil's (date_time_util.h).
std::string isoYearText(int32_t year);

}  // namespace marovex::common
