#include "market/domain/price_precision_detector.h"

#include <algorithm>
#include <cmath>

#include "common/number_text.h"

namespace marovex::domain {

int32_t PricePrecisionDetector::getPricePrecision(const CoinInfo& coinInfo, double price) {
  if (coinInfo.getPricePrecision() != -1) return coinInfo.getPricePrecision();
  return getPricePrecision(price);
}

int32_t PricePrecisionDetector::getPricePrecision(double price) {
  if (!std::isfinite(price)) return 0;
  // value = 0.d1d2...dn x 10^e, so the plain text has n - e digits after the point (at least one).
  const common::ShortestDigits digits = common::shortestDigits(price);
  const int64_t fraction = static_cast<int64_t>(digits.digits.size()) - digits.exponent10;
  return static_cast<int32_t>(std::max<int64_t>(fraction, 1));
}

}  // namespace marovex::domain
