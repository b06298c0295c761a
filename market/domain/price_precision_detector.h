#pragma once
// How many decimals a price is shown with: the symbol's own price precision when it is set, otherwise the
// digits after the point of the price's shortest plain text. Stateless; any thread.

#include <cstdint>

#include "market/domain/coin_info.h"

namespace marovex::domain {

class PricePrecisionDetector {
 public:
  // `coinInfo.getPricePrecision()` unless it is -1, else `getPricePrecision(price)`.
  static int32_t getPricePrecision(const CoinInfo& coinInfo, double price);
  // Digits after the point of the shortest text that reads back as `price`, written without exponent and
  // with at least one fraction digit: 100.0 gives 1, 0.00001 gives 5. Not-a-number and infinities give 0.
  static int32_t getPricePrecision(double price);
};

}  // namespace marovex::domain
