#pragma once
// Zones and zoned date-times, enough for this system: the region zone "UTC" (every bar and record), the
// zero offset "Z", fixed offsets, and the host's default zone (only the text form of a bar uses it; its
// offsets come from the C library, so no zone database of our own is needed).
//
// A ZonedDateTime is an instant (epoch seconds + nanoseconds) with its zone. Two values are equal when the
// instant, the offset and the zone identity all agree: the same instant in "UTC" and in "Z" is unequal.
// Immutable values; safe to share between threads.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/duration.h"

namespace marovex::common {

class ZoneId {
 public:
  static ZoneId UTC();            // the region zone named "UTC"
  static ZoneId zeroOffset();     // the fixed offset "Z"
  static ZoneId ofOffsetSeconds(int32_t totalSeconds);  // "Z" for 0, else "+hh:mm[:ss]"
  static ZoneId systemDefault();  // the host's zone (TZ, /etc/timezone, /etc/localtime), read once
  // "UTC", "Z", "+hh:mm", "-hh:mm" or the name of the host's default zone; anything else throws
  // std::invalid_argument.
  static ZoneId of(std::string_view id);

  const std::string& getId() const;
  bool isRegion() const;  // a named region (carried in brackets in the text form) rather than an offset
  int32_t offsetSecondsAt(int64_t epochSecond) const;

  friend bool operator==(ZoneId, ZoneId) noexcept = default;

 private:
  explicit ZoneId(uint16_t index) noexcept : index_(index) {}
  friend class ZonedDateTime;
  uint16_t index_ = 0;  // into a process-wide, append-only table of the zones in use
};

class ZonedDateTime {
 public:
  ZonedDateTime() noexcept = default;  // 1970-01-01T00:00Z[UTC]

  static ZonedDateTime ofEpochMilli(int64_t epochMilli, ZoneId zone);
  static ZonedDateTime ofEpochMilliUtc(int64_t epochMilli) { return ofEpochMilli(epochMilli, ZoneId::UTC()); }
  static ZonedDateTime ofInstant(int64_t epochSecond, int32_t nano, ZoneId zone);

  int64_t toEpochMilli() const;  // floor; throws std::overflow_error outside the 64-bit millisecond range
  int64_t getEpochSecond() const noexcept { return epochSecond_; }
  int32_t getNano() const noexcept { return nano_; }
  ZoneId getZone() const noexcept { return ZoneId(zone_); }
  int32_t getOffsetSeconds() const;

  // Local fields in the value's own zone.
  int32_t getYear() const;
  int32_t getMonthValue() const;  // 1..12
  int32_t getDayOfMonth() const;
  int32_t getHour() const;
  int32_t getMinute() const;
  int32_t getSecond() const;

  ZonedDateTime withZoneSameInstant(ZoneId zone) const { return ofInstant(epochSecond_, nano_, zone); }
  ZonedDateTime plus(Duration d) const;   // on the time line; throws std::overflow_error
  ZonedDateTime minus(Duration d) const;

  // Instant order only (zones ignored).
  int compareInstant(const ZonedDateTime& other) const noexcept;
  bool isBefore(const ZonedDateTime& other) const noexcept { return compareInstant(other) < 0; }
  bool isAfter(const ZonedDateTime& other) const noexcept { return compareInstant(other) > 0; }
  bool isEqualInstant(const ZonedDateTime& other) const noexcept { return compareInstant(other) == 0; }
  Duration durationUntil(const ZonedDateTime& later) const;  // later - this; throws std::overflow_error

  // ISO-8601 zoned text: "2024-01-01T00:01Z[UTC]", "2024-01-01T01:01+01:00[Europe/Berlin]",
  // "2024-01-01T00:01:30.500Z"; seconds only when seconds or fractions are non-zero, fractions in
  // groups of three digits.
  std::string toString() const;

  friend bool operator==(const ZonedDateTime& a, const ZonedDateTime& b) noexcept {
    return a.epochSecond_ == b.epochSecond_ && a.nano_ == b.nano_ && a.zone_ == b.zone_;
  }
  size_t hash() const noexcept;

 private:
  int64_t epochSecond_ = 0;
  int32_t nano_ = 0;
  uint16_t zone_ = 0;
};

}  // namespace marovex::common

template <>
struct std::hash<marovex::common::ZonedDateTime> {
  size_t operator()(const marovex::common::ZonedDateTime& t) const noexcept { return t.hash(); }
};
