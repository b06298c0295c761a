#pragma once
// The exchange's public, unsigned market-data calls over its USD-margined futures REST API. Each call runs
// on the caller's thread, blocks until the answer or a time-out, and either returns the whole result or
// throws BinanceApiException (never a partial list). Clients are cheap; make one per use. Many threads may
// each use their own client at once (they share the process-wide HTTP client).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "market/exchange-client/candlestick.h"
#include "market/exchange-client/candlestick_interval.h"
#include "market/exchange-client/exchange_information.h"
#include "market/exchange-client/request_options.h"

namespace marovex::market {

class SyncRequestClient {
 public:
  virtual ~SyncRequestClient() = default;

  // The options are copied. Key and secret are kept but never sent nor logged.
  static std::unique_ptr<SyncRequestClient> create(const std::string& apiKey = "", const std::string& secretKey = "",
                                                   const RequestOptions& options = RequestOptions());

  virtual ExchangeInformation getExchangeInformation() = 0;
  // Klines in the answer's order. Absent arguments (and an empty symbol) are left out of the query.
  virtual std::vector<Candlestick> getCandlestick(const std::string& symbol,
                                                  std::optional<CandlestickInterval> interval,
                                                  std::optional<int64_t> startTime, std::optional<int64_t> endTime,
                                                  std::optional<int32_t> limit) = 0;
};

}  // namespace marovex::market
