#include "market/exchange-client/request_options.h"

#include <cstdlib>

namespace marovex::market {

std::string BinanceApiConstants::API_BASE_URL() {
  const char* setting = std::getenv("MAROVEX_API_BASE_URL");
  std::string url = setting != nullptr && *setting != '\0' ? setting : "https://fapi.binance.com";
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

}  // namespace marovex::market
