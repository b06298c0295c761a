#pragma once
// A length of time with nanosecond resolution, held as a signed 64-bit count of nanoseconds
// (about +-292 years). Factories and arithmetic throw std::overflow_error instead of wrapping.
// Immutable value; safe to share between threads.

#include <compare>
#include <cstdint>
#include <string>

namespace marovex::common {

class Duration {
 public:
  constexpr Duration() noexcept = default;

  static Duration ofNanos(int64_t nanos) noexcept { return Duration(nanos); }
  static Duration ofMillis(int64_t millis);
  static Duration ofSeconds(int64_t seconds);
  static Duration ofMinutes(int64_t minutes);
  static Duration ofHours(int64_t hours);
  static Duration ofDays(int64_t days);

  int64_t toNanos() const noexcept { return nanos_; }
  // Truncating towards zero, as the usual whole-unit views of a duration.
  int64_t toMillis() const noexcept { return nanos_ / 1'000'000; }
  int64_t toMinutes() const noexcept { return nanos_ / 60'000'000'000LL; }
  int64_t getSeconds() const noexcept;  // floor, so getNano() is never negative
  int32_t getNano() const noexcept;
  bool isZero() const noexcept { return nanos_ == 0; }
  bool isNegative() const noexcept { return nanos_ < 0; }

  Duration plus(Duration other) const;
  Duration minus(Duration other) const;
  Duration multipliedBy(int64_t factor) const;

  // ISO-8601 form as the usual JVM text: "PT1M", "PT4H", "PT720H", "PT0.001S", "PT0S".
  std::string toString() const;

  friend constexpr bool operator==(Duration, Duration) noexcept = default;
  friend constexpr auto operator<=>(Duration, Duration) noexcept = default;

 private:
  constexpr explicit Duration(int64_t nanos) noexcept : nanos_(nanos) {}
  int64_t nanos_ = 0;
};

}  // namespace marovex::common

template <>
struct std::hash<marovex::common::Duration> {
  size_t operator()(marovex::common::Duration d) const noexcept { return std::hash<int64_t>{}(d.toNanos()); }
};
