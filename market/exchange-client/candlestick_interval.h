#pragma once
// The exchange's candle intervals with their codes, in the exchange's order. There is no three-hour
// interval. Immutable value.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marovex::market {

class CandlestickInterval {
 public:
  enum Value : uint8_t {
    ONE_MINUTE,
    THREE_MINUTES,
    FIVE_MINUTES,
    FIFTEEN_MINUTES,
    HALF_HOURLY,
    HOURLY,
    TWO_HOURLY,
    FOUR_HOURLY,
    SIX_HOURLY,
    EIGHT_HOURLY,
    TWELVE_HOURLY,
    DAILY,
    THREE_DAILY,
    WEEKLY,
    MONTHLY,
  };

  constexpr CandlestickInterval(Value value) noexcept : value_(value) {}  // NOLINT: used like the enum

  // The first value, in declaration order, whose code equals `code` ignoring letter case; none for absent
  // text or no match. So "1M" gives ONE_MINUTE, never MONTHLY.
  static std::optional<CandlestickInterval> fromString(std::optional<std::string_view> code);
  static const std::vector<CandlestickInterval>& values();

  const std::string& toString() const noexcept;  // the code, such as "1m"
  constexpr Value value() const noexcept { return value_; }
  friend constexpr bool operator==(CandlestickInterval a, CandlestickInterval b) noexcept {
    return a.value_ == b.value_;
  }

 private:
  Value value_;
};

}  // namespace marovex::market
