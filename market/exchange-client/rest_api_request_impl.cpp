/*
 * Prepares the exchange's candle and exchange-information GET calls and pairs each with the
 * function that turns its answer into result objects. Nothing is sent here:
 * `RestApiInvoker::callSync` sends the prepared request and then runs the paired converter on the
 * answer. Both calls reach `createRequest`, which joins server URL, path and query. The converters
 * read through the JSON views, whose failures are exceptions, so one unreadable field fails the
 * whole answer instead of giving a shortened list.
 */
#include "market/exchange-client/rest_api_request_impl.h"

#include "common/logging.h"

namespace marovex::market {

namespace {

// The logger is fetched on the first call, not at program load, and the static keeps it alive, so
// the returned reference stays valid. C++ makes this first initialisation safe between threads.
spdlog::logger& logger() {
  static const auto instance = common::getLogger("marovex.market.exchange.RestApiRequestImpl");
  return *instance;
}

// A candle row has no keys, so the position alone gives an element its meaning and the indexes
// must follow the exchange's order. `getLongAt` refuses integers that fit in 32 bits; epoch
// milliseconds such as 1700000000000 are well above 2147483647 and pass. The decimals must arrive
// as texts, since `getBigDecimalAt` refuses JSON numbers.
Candlestick toCandlestick(const JsonWrapperArray& row) {
  Candlestick c;
  c.setOpenTime(row.getLongAt(0));
  c.setOpen(row.getBigDecimalAt(1));
  c.setHigh(row.getBigDecimalAt(2));
  c.setLow(row.getBigDecimalAt(3));
  c.setClose(row.getBigDecimalAt(4));
  c.setVolume(row.getBigDecimalAt(5));
  c.setCloseTime(row.getLongAt(6));
  c.setQuoteAssetVolume(row.getBigDecimalAt(7));
  // A count is usually small enough for 32 bits, which `getLongAt` would refuse; a null here gives
  // an absent count.
  c.setNumTrades(row.getIntegerAt(8));
  c.setTakerBuyBaseAssetVolume(row.getBigDecimalAt(9));
  c.setTakerBuyQuoteAssetVolume(row.getBigDecimalAt(10));
  c.setIgnore(row.getBigDecimalAt(11));
  return c;
}

// `T` is deduced from the function pointer, so callers pass a plain function such as
// `&toRateLimit`; a lambda would not deduce. Results keep the array's order, and an empty array
// gives an empty vector.
template <typename T>
std::vector<T> eachObject(const JsonWrapper& json, const char* key, T (*convert)(const JsonWrapper&)) {
  JsonWrapperArray array = json.getJsonArray(key);
  std::vector<T> out;
  out.reserve(array.size());
  array.forEach([&](const JsonWrapper& item) { out.push_back(convert(item)); });
  return out;
}

RateLimit toRateLimit(const JsonWrapper& item) {
  RateLimit r;
  r.setRateLimitType(item.getString("rateLimitType"));
  r.setInterval(item.getString("interval"));
  r.setIntervalNum(item.getLong("intervalNum"));
  r.setLimit(item.getLong("limit"));
  return r;
}

ExchangeFilter toExchangeFilter(const JsonWrapper& item) {
  ExchangeFilter f;
  f.setFilterType(item.getString("filterType"));
  f.setMaxNumOrders(item.getLong("maxNumOrders"));
  f.setMaxNumAlgoOrders(item.getLong("maxNumAlgoOrders"));
  return f;
}

// Keeps a filter as key and text pairs, so no fixed set of keys is needed: {"filterType":
// "PRICE_FILTER", "tickSize": "0.01"} becomes two single-entry maps.
std::vector<JsonDict> toDictList(const JsonWrapper& item) { return item.convert2DictList(); }

ExchangeInfoEntry toEntry(const JsonWrapper& item) {
  ExchangeInfoEntry e;
  e.setSymbol(item.getString("symbol"));
  e.setDeliveryDate(item.getLong("deliveryDate"));
  e.setOnboardDate(item.getLong("onboardDate"));
  e.setStatus(item.getString("status"));
  e.setMaintMarginPercent(item.getBigDecimal("maintMarginPercent"));
  e.setRequiredMarginPercent(item.getBigDecimal("requiredMarginPercent"));
  e.setBaseAsset(item.getString("baseAsset"));
  e.setQuoteAsset(item.getString("quoteAsset"));
  e.setPricePrecision(item.getLong("pricePrecision"));
  e.setQuantityPrecision(item.getLong("quantityPrecision"));
  e.setBaseAssetPrecision(item.getLong("baseAssetPrecision"));
  e.setQuotePrecision(item.getLong("quotePrecision"));
  e.setOrderTypes(item.getJsonArray("orderTypes").convert2StringList());
  e.setTimeInForce(item.getJsonArray("timeInForce").convert2StringList());
  e.setUnderlyingSubType(item.getJsonArray("underlyingSubType").convert2StringList());
  // Here `T` is itself a vector, giving one inner list per filter.
  e.setFilters(eachObject(item, "filters", &toDictList));
  return e;
}

}  // namespace

RestApiRequestImpl::RestApiRequestImpl(std::string apiKey, std::string secretKey, const RequestOptions& options)
    : apiKey_(std::move(apiKey)), secretKey_(std::move(secretKey)), serverUrl_(options.url) {}

HttpRequest RestApiRequestImpl::createRequestByGet(const std::string& address,
                                                   const UrlParamsBuilder& builder) const {
  return createRequest(serverUrl_, address, builder);
}

HttpRequest RestApiRequestImpl::createRequest(const std::string& url, const std::string& address,
                                              const UrlParamsBuilder& builder) const {
  // The parts are joined as they stand, so `address` must begin with "/". The query is appended
  // only after logging, which keeps the parameters out of the log line.
  const std::string requestUrl = url + address;
  // A line of its own in the log, not bare text on standard output that runs into the next log line.
  logger().info("Exchange request {}", requestUrl);
  HttpRequest request;
  request.method = builder.method();
  request.url = requestUrl + builder.buildUrl();
  // Checks the finished URL while the request is being built, so an `HttpUrlError` reaches the
  // caller of the getter directly, not wrapped by `RestApiInvoker`.
  HttpClient::checkUrl(request.url);
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"},
                     {"client_SDK_Version", CLIENT_SDK_VERSION}};
  return request;
}

RestApiRequest<std::vector<Candlestick>> RestApiRequestImpl::getCandlestick(
    const std::string& symbol, std::optional<CandlestickInterval> interval, std::optional<int64_t> startTime,
    std::optional<int64_t> endTime, std::optional<int32_t> limit) const {
  UrlParamsBuilder builder = UrlParamsBuilder::build();
  builder.putToUrl("symbol", symbol)
      .putToUrl("interval", interval)
      .putToUrl("startTime", startTime)
      .putToUrl("endTime", endTime)
      .putToUrl("limit", limit);
  return {createRequestByGet("/fapi/v1/klines", builder), &RestApiRequestImpl::toCandlesticks};
}

RestApiRequest<ExchangeInformation> RestApiRequestImpl::getExchangeInformation() const {
  return {createRequestByGet("/fapi/v1/exchangeInfo", UrlParamsBuilder::build()),
          &RestApiRequestImpl::toExchangeInformation};
}

std::vector<Candlestick> RestApiRequestImpl::toCandlesticks(const JsonWrapper& answer) {
  // The candle answer is a bare array, which `JsonWrapper::parseFromString` presents as an object
  // with the single key "data".
  JsonWrapperArray rows = answer.getJsonArray("data");
  std::vector<Candlestick> out;
  out.reserve(rows.size());
  rows.forEachAsArray([&](const JsonWrapperArray& row) { out.push_back(toCandlestick(row)); });
  return out;
}

ExchangeInformation RestApiRequestImpl::toExchangeInformation(const JsonWrapper& answer) {
  ExchangeInformation info;
  info.setTimezone(answer.getString("timezone"));
  info.setServerTime(answer.getLong("serverTime"));
  info.setRateLimits(eachObject(answer, "rateLimits", &toRateLimit));
  info.setExchangeFilters(eachObject(answer, "exchangeFilters", &toExchangeFilter));
  info.setSymbols(eachObject(answer, "symbols", &toEntry));
  return info;
}

}  // namespace marovex::market
