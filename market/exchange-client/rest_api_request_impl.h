#pragma once
// Prepares the exchange's two public market-data calls: the HTTP request (method, full URL, headers) and
// the converter that turns the accepted answer into records. Building a request writes the base URL
// (with a line end) and then the base URL and path (without one) to standard output. The key and secret
// are kept but never sent. One builder per client; calls may come from any thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "market/exchange-client/candlestick.h"
#include "market/exchange-client/candlestick_interval.h"
#include "market/exchange-client/exchange_information.h"
#include "market/exchange-client/http_client.h"
#include "market/exchange-client/json_wrapper.h"
#include "market/exchange-client/request_options.h"
#include "market/exchange-client/url_params_builder.h"

namespace marovex::market {

struct HttpRequest {
  std::string method;
  std::string url;
  std::vector<HttpHeader> headers;  // in sending order
};

template <typename T>
using RestApiJsonParser = std::function<T(const JsonWrapper&)>;

template <typename T>
struct RestApiRequest {
  HttpRequest request;
  RestApiJsonParser<T> jsonParser;
};

class RestApiRequestImpl {
 public:
  static constexpr const char* CLIENT_SDK_VERSION = "marovex-exchange-client/1.0";

  RestApiRequestImpl(std::string apiKey, std::string secretKey, const RequestOptions& options);

  RestApiRequest<std::vector<Candlestick>> getCandlestick(const std::string& symbol,
                                                          std::optional<CandlestickInterval> interval,
                                                          std::optional<int64_t> startTime,
                                                          std::optional<int64_t> endTime,
                                                          std::optional<int32_t> limit) const;
  RestApiRequest<ExchangeInformation> getExchangeInformation() const;

  // Throws HttpUrlError when the base URL and path do not make an absolute http(s) URL.
  HttpRequest createRequestByGet(const std::string& address, const UrlParamsBuilder& builder) const;

  // The conversions of the two answers.
  static std::vector<Candlestick> toCandlesticks(const JsonWrapper& answer);
  static ExchangeInformation toExchangeInformation(const JsonWrapper& answer);

 private:
  HttpRequest createRequest(const std::string& url, const std::string& address,
                            const UrlParamsBuilder& builder) const;

  std::string apiKey_;
  std::string secretKey_;
  std::string serverUrl_;
};

}  // namespace marovex::market
