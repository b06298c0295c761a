#include "market/source/exchange_extractor.h"

#include <array>
#include <cstdint>

namespace marovex::market {

namespace {

struct TimeFrame {
  std::string_view code;
  int64_t minutes;
};

// Months and days are fixed lengths, not calendar units.
constexpr std::array<TimeFrame, 16> kTimeFrames{{
    {"1m", 1},     {"3m", 3},     {"5m", 5},       {"15m", 15},     {"30m", 30},    {"1h", 60},
    {"2h", 120},   {"3h", 180},   {"4h", 240},     {"6h", 360},     {"8h", 480},    {"12h", 720},
    {"1d", 1440},  {"3d", 4320},  {"1w", 10080},   {"1mo", 43200},
}};

constexpr TimeFrame kDefaultTimeFrame{"5m", 5};

}  // namespace

Duration ExchangeExtractor::fromString(std::string_view code) {
  for (const TimeFrame& frame : kTimeFrames) {
    if (frame.code == code) return Duration::ofMinutes(frame.minutes);
  }
  return Duration::ofMinutes(kDefaultTimeFrame.minutes);
}

std::string_view ExchangeExtractor::toString(Duration duration) noexcept {
  const int64_t minutes = duration.toMinutes();
  for (const TimeFrame& frame : kTimeFrames) {
    if (frame.minutes == minutes) return frame.code;
  }
  return kDefaultTimeFrame.code;
}

}  // namespace marovex::market
