#pragma once
// Where the exchange REST client sends its requests. The base URL is scheme and host only (paths are
// joined to it as they stand). Plain values.

#include <string>

namespace marovex::market {

struct BinanceApiConstants {
  // The setting MAROVEX_API_BASE_URL, read at each call (a trailing "/" dropped); by default the
  // exchange's USD-margined futures REST endpoint, https://fapi.binance.com.
  static std::string API_BASE_URL();
};

struct RequestOptions {
  std::string url = BinanceApiConstants::API_BASE_URL();
};

}  // namespace marovex::market
