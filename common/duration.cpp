/*
 * Implements the checked factories, arithmetic and ISO text of a nanosecond count. The unit
 * factories and multipliedBy share one overflow-checked multiplication, while plus and minus check
 * their own step. Splitting into seconds and nanos rounds down, whereas toString truncates towards
 * zero so that its parts share one sign.
 */
#include "common/duration.h"

#include <stdexcept>

#include <fmt/format.h>

#include "common/utc_time.h"

namespace marovex::common {

namespace {
Duration scaled(int64_t count, int64_t nanosPerUnit) {
  int64_t nanos = 0;
  // For days the limit is 106,751: one more exceeds the 64-bit nanosecond range and throws.
  if (__builtin_mul_overflow(count, nanosPerUnit, &nanos)) {
    throw std::overflow_error("duration out of range");
  }
  return Duration::ofNanos(nanos);
}
}  // namespace

Duration Duration::ofMillis(int64_t millis) { return scaled(millis, 1'000'000); }
Duration Duration::ofSeconds(int64_t seconds) { return scaled(seconds, 1'000'000'000); }
Duration Duration::ofMinutes(int64_t minutes) { return scaled(minutes, 60'000'000'000LL); }
Duration Duration::ofHours(int64_t hours) { return scaled(hours, 3'600'000'000'000LL); }
Duration Duration::ofDays(int64_t days) { return scaled(days, 86'400'000'000'000LL); }

// Floor and modulo belong together: -1 ms is -1 second plus 999,000,000 ns, and seconds * 10^9 +
// nano gives the count back.
int64_t Duration::getSeconds() const noexcept { return floorDiv(nanos_, 1'000'000'000); }
int32_t Duration::getNano() const noexcept { return static_cast<int32_t>(floorMod(nanos_, 1'000'000'000)); }

Duration Duration::plus(Duration other) const {
  int64_t r = 0;
  if (__builtin_add_overflow(nanos_, other.nanos_, &r)) throw std::overflow_error("duration out of range");
  return Duration(r);
}

Duration Duration::minus(Duration other) const {
  int64_t r = 0;
  if (__builtin_sub_overflow(nanos_, other.nanos_, &r)) throw std::overflow_error("duration out of range");
  return Duration(r);
}

Duration Duration::multipliedBy(int64_t factor) const { return scaled(nanos_, factor); }

std::string Duration::toString() const {
  if (nanos_ == 0) return "PT0S";
  // Hours, minutes and seconds each carry the sign, as the JVM writes them.
  const int64_t totalSeconds = nanos_ / 1'000'000'000;
  const int64_t nanoPart = nanos_ % 1'000'000'000;
  const int64_t hours = totalSeconds / 3600;
  const int64_t minutes = (totalSeconds % 3600) / 60;
  const int64_t seconds = totalSeconds % 60;
  std::string out = "PT";
  if (hours != 0) out += fmt::format("{}H", hours);
  if (minutes != 0) out += fmt::format("{}M", minutes);
  if (seconds == 0 && nanoPart == 0 && out.size() > 2) return out;
  if (seconds < 0 || nanoPart < 0) {
    // An integer zero has no sign, so -500 ms needs the minus written by hand: "PT-0.5S".
    if (seconds == 0) out += "-0";
    else out += fmt::format("{}", seconds);
  } else {
    out += fmt::format("{}", seconds);
  }
  if (nanoPart != 0) {
    // Nine padded digits keep the leading zeros: 1 ms is "001000000", trimmed to "001". The sign
    // already stands before the seconds.
    std::string frac = fmt::format("{:09d}", nanoPart < 0 ? -nanoPart : nanoPart);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  out += "S";
  return out;
}

}  // namespace marovex::common
