/*
 * Resolves the REST base URL, letting a setting override the Binance futures endpoint.
 */
#include "market/exchange-client/request_options.h"

#include "common/settings.h"

namespace marovex::market {

std::string BinanceApiConstants::API_BASE_URL() {
  return common::baseUrlSetting("MAROVEX_API_BASE_URL", "https://fapi.binance.com");
}

}  // namespace marovex::market
