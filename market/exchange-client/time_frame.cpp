/*
 * Answers lookups by scanning one constant table, so the pointers and the span it hands out stay
 * valid for the whole program.
 */
#include "market/exchange-client/time_frame.h"

#include <array>

namespace marovex::market {

namespace {

using I = CandlestickInterval;

// Codes and lengths must each stay unique, because a lookup returns the first match. Keep the
// array size equal to the number of rows: a larger one would add blank frames of zero minutes.
constexpr std::array<TimeFrame, 16> kTimeFrames{{
    {"1m", 1, I::ONE_MINUTE},
    {"3m", 3, I::THREE_MINUTES},
    {"5m", 5, I::FIVE_MINUTES},
    {"15m", 15, I::FIFTEEN_MINUTES},
    {"30m", 30, I::HALF_HOURLY},
    {"1h", 60, I::HOURLY},
    {"2h", 120, I::TWO_HOURLY},
    {"3h", 180, std::nullopt},
    {"4h", 240, I::FOUR_HOURLY},
    {"6h", 360, I::SIX_HOURLY},
    {"8h", 480, I::EIGHT_HOURLY},
    {"12h", 720, I::TWELVE_HOURLY},
    {"1d", 1440, I::DAILY},
    {"3d", 4320, I::THREE_DAILY},
    {"1w", 10080, I::WEEKLY},
    {"1mo", 43200, std::nullopt},
}};

}  // namespace

std::span<const TimeFrame> timeFrames() noexcept { return kTimeFrames; }

const TimeFrame* findTimeFrame(std::string_view code) noexcept {
  for (const TimeFrame& frame : kTimeFrames) {
    if (frame.code == code) return &frame;
  }
  return nullptr;
}

const TimeFrame* findTimeFrame(common::Duration duration) noexcept {
  // For example, 119 seconds gives 1 and finds "1m".
  const int64_t minutes = duration.toMinutes();
  for (const TimeFrame& frame : kTimeFrames) {
    if (frame.minutes == minutes) return &frame;
  }
  return nullptr;
}

}  // namespace marovex::market
