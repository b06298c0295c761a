#pragma once
// The query parameters of one request, in the order they were put. A name stored again keeps its first
// place and takes the new value; an absent or empty value stores nothing; an empty name is refused with
// BinanceApiException "[URL] Key can not be null". `buildUrl` gives "?" and the pairs, names as they
// stand and values form-encoded (a space as %20). One builder per request, one thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "market/exchange-client/candlestick_interval.h"

namespace marovex::market {

class UrlParamsBuilder {
 public:
  static constexpr const char* JSON_TYPE = "application/json";

  struct ParamsMap {
    std::vector<std::pair<std::string, std::string>> map;  // insertion order
    std::unordered_map<std::string, std::vector<std::string>> stringListMap;

    void put(std::string_view name, const std::optional<std::string>& value);
    void put(std::string_view name, std::optional<int32_t> value);
    void put(std::string_view name, std::optional<int64_t> value);
  };

  struct PostBody {
    std::string mediaType;
    std::string content;
  };

  static UrlParamsBuilder build() { return UrlParamsBuilder(); }

  UrlParamsBuilder& putToUrl(std::string_view name, const std::optional<std::string>& value);
  UrlParamsBuilder& putToUrl(std::string_view name, const char* value);
  UrlParamsBuilder& putToUrl(std::string_view name, std::optional<int32_t> value);
  UrlParamsBuilder& putToUrl(std::string_view name, std::optional<int64_t> value);
  // An absent interval returns at once, before the name is looked at.
  UrlParamsBuilder& putToUrl(std::string_view name, std::optional<CandlestickInterval> value);

  std::string buildUrl() const;
  bool hasPostParam() const;
  PostBody buildPostBody() const;

  // application/x-www-form-urlencoded of the UTF-8 bytes, then every "+" as "%20".
  static std::string urlEncode(std::string_view text);

  const ParamsMap& paramsMap() const noexcept { return paramsMap_; }
  const std::string& method() const noexcept { return method_; }

 private:
  UrlParamsBuilder() = default;
  static void AppendUrl(const std::vector<std::pair<std::string, std::string>>& map, std::string& buffer);

  ParamsMap paramsMap_;
  ParamsMap postBodyMap_;
  std::string method_ = "GET";
};

}  // namespace marovex::market
