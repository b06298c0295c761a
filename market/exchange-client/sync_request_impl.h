#pragma once
// The one implementation of SyncRequestClient: each operation is the invoker applied to the request
// builder's operation of the same name. The factory that makes it holds no state.

#include <memory>
#include <string>

#include "market/exchange-client/rest_api_request_impl.h"
#include "market/exchange-client/sync_request_client.h"

namespace marovex::market {

class SyncRequestImpl : public SyncRequestClient {
 public:
  explicit SyncRequestImpl(std::unique_ptr<RestApiRequestImpl> requestImpl);

  ExchangeInformation getExchangeInformation() override;
  std::vector<Candlestick> getCandlestick(const std::string& symbol, std::optional<CandlestickInterval> interval,
                                          std::optional<int64_t> startTime, std::optional<int64_t> endTime,
                                          std::optional<int32_t> limit) override;

 private:
  std::unique_ptr<RestApiRequestImpl> requestImpl_;
};

class BinanceApiInternalFactory {
 public:
  static BinanceApiInternalFactory& getInstance();
  std::unique_ptr<SyncRequestClient> createSyncRequestClient(const std::string& apiKey, const std::string& secretKey,
                                                             const RequestOptions& options) const;
};

}  // namespace marovex::market
