/*
 * Maps each interval to its code and back through one table indexed by the enum value. Lookup by
 * text is a linear scan over `values()`, so the declaration order decides between codes that
 * differ only in case.
 */
#include "market/exchange-client/candlestick_interval.h"

#include <array>

#include "common/text.h"

namespace marovex::market {

namespace {

// Must stay parallel to `Value`: MONTHLY is 14 and reads `kCodes[14]`, "1M".
const std::array<std::string, 15> kCodes = {"1m", "3m", "5m", "15m", "30m", "1h", "2h", "4h",
                                            "6h", "8h", "12h", "1d", "3d", "1w", "1M"};

}  // namespace

std::optional<CandlestickInterval> CandlestickInterval::fromString(std::optional<std::string_view> code) {
  if (!code) return std::nullopt;
  for (CandlestickInterval interval : values()) {
    if (common::equalsIgnoringCase(interval.toString(), *code)) return interval;
  }
  return std::nullopt;
}

const std::vector<CandlestickInterval>& CandlestickInterval::values() {
  // Built once on first use; initialisation of a local static is thread-safe.
  static const std::vector<CandlestickInterval> all = [] {
    std::vector<CandlestickInterval> out;
    for (size_t i = 0; i < kCodes.size(); ++i) out.emplace_back(static_cast<Value>(i));
    return out;
  }();
  return all;
}

const std::string& CandlestickInterval::toString() const noexcept { return kCodes[value_]; }

}  // namespace marovex::market
