/*
 * Turns each client operation into two steps: the owned builder prepares the request with its
 * converter, and the invoker sends it and hands back the converted result. Clients come from the
 * static create function, which goes through a single factory. Nothing is caught here, so an
 * exception from either step reaches the caller.
 */
#include "market/exchange-client/sync_request_impl.h"

#include "market/exchange-client/rest_api_invoker.h"

namespace marovex::market {

std::unique_ptr<SyncRequestClient> SyncRequestClient::create(const std::string& apiKey, const std::string& secretKey,
                                                             const RequestOptions& options) {
  return BinanceApiInternalFactory::getInstance().createSyncRequestClient(apiKey, secretKey, options);
}

// Takes sole ownership of the builder; the operations dereference it unchecked, so it must not be
// null.
SyncRequestImpl::SyncRequestImpl(std::unique_ptr<RestApiRequestImpl> requestImpl)
    : requestImpl_(std::move(requestImpl)) {}

ExchangeInformation SyncRequestImpl::getExchangeInformation() {
  return RestApiInvoker::callSync(requestImpl_->getExchangeInformation());
}

std::vector<Candlestick> SyncRequestImpl::getCandlestick(const std::string& symbol,
                                                         std::optional<CandlestickInterval> interval,
                                                         std::optional<int64_t> startTime,
                                                         std::optional<int64_t> endTime, std::optional<int32_t> limit) {
  return RestApiInvoker::callSync(requestImpl_->getCandlestick(symbol, interval, startTime, endTime, limit));
}

BinanceApiInternalFactory& BinanceApiInternalFactory::getInstance() {
  // Built on first use; the language makes other threads wait until that is done.
  static BinanceApiInternalFactory instance;
  return instance;
}

std::unique_ptr<SyncRequestClient> BinanceApiInternalFactory::createSyncRequestClient(
    const std::string& apiKey, const std::string& secretKey, const RequestOptions& options) const {
  RequestOptions copy = options;
  return std::make_unique<SyncRequestImpl>(std::make_unique<RestApiRequestImpl>(apiKey, secretKey, copy));
}

}  // namespace marovex::market
