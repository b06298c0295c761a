/*
 * Collects named values as text and writes them out as a query string or a JSON body. Numbers and
 * intervals are turned into text first and then pass through the same text put, which holds the
 * rules for names, empty values and repeats. Stored text stays raw; percent-encoding happens only
 * while the query is built.
 */
#include "market/exchange-client/url_params_builder.h"

#include <algorithm>

#include "common/json_writer.h"
#include "market/exchange-client/binance_api_exception.h"

namespace marovex::market {

namespace {

// Compares with ASCII ranges, so the locale has no influence and bytes from 0x80 up are encoded.
// Note that "*" stays while "~" becomes %7E.
bool keptAsIs(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == '*' || c == '_';
}

void checkName(std::string_view name) {
  if (name.empty()) throw BinanceApiException(BinanceApiException::RUNTIME_ERROR, "[URL] Key can not be null");
}

}  // namespace

void UrlParamsBuilder::ParamsMap::put(std::string_view name, const std::optional<std::string>& value) {
  // Checked before the value, so an empty name throws even when there is nothing to store.
  checkName(name);
  // An earlier value survives this: putting "5" and then an empty text under one name leaves "5".
  if (!value || value->empty()) return;
  auto it = std::find_if(map.begin(), map.end(), [&](const auto& entry) { return entry.first == name; });
  if (it != map.end()) {
    it->second = *value;
  } else {
    map.emplace_back(std::string(name), *value);
  }
}

void UrlParamsBuilder::ParamsMap::put(std::string_view name, std::optional<int32_t> value) {
  // An absent number is still passed on, so that its name gets checked. Zero is stored as "0",
  // since only empty text is dropped.
  put(name, value ? std::optional<std::string>(std::to_string(*value)) : std::nullopt);
}

void UrlParamsBuilder::ParamsMap::put(std::string_view name, std::optional<int64_t> value) {
  put(name, value ? std::optional<std::string>(std::to_string(*value)) : std::nullopt);
}

UrlParamsBuilder& UrlParamsBuilder::putToUrl(std::string_view name, const std::optional<std::string>& value) {
  paramsMap_.put(name, value);
  return *this;
}

UrlParamsBuilder& UrlParamsBuilder::putToUrl(std::string_view name, const char* value) {
  // Null means absent; constructing a string from it would be undefined behaviour.
  return putToUrl(name, value ? std::optional<std::string>(value) : std::nullopt);
}

UrlParamsBuilder& UrlParamsBuilder::putToUrl(std::string_view name, std::optional<int32_t> value) {
  paramsMap_.put(name, value);
  return *this;
}

UrlParamsBuilder& UrlParamsBuilder::putToUrl(std::string_view name, std::optional<int64_t> value) {
  paramsMap_.put(name, value);
  return *this;
}

UrlParamsBuilder& UrlParamsBuilder::putToUrl(std::string_view name, std::optional<CandlestickInterval> value) {
  if (!value) return *this;
  paramsMap_.put(name, std::optional<std::string>(value->toString()));
  return *this;
}

std::string UrlParamsBuilder::buildUrl() const {
  std::string buffer;
  AppendUrl(paramsMap_.map, buffer);
  // The "?" is added last because AppendUrl takes a non-empty buffer to mean that a pair came
  // before.
  return "?" + buffer;
}

void UrlParamsBuilder::AppendUrl(const std::vector<std::pair<std::string, std::string>>& map,
                                 std::string& buffer) {
  for (const auto& [name, value] : map) {
    if (!buffer.empty()) buffer += '&';
    buffer += name;
    buffer += '=';
    buffer += urlEncode(value);
  }
}

std::string UrlParamsBuilder::urlEncode(std::string_view text) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // A plain char may be negative, and its shifted value would then index outside the digit
    // table.
    const auto c = static_cast<unsigned char>(ch);
    if (keptAsIs(c)) {
      out += ch;
    } else if (c == ' ') {
      out += "%20";  // the form encoding's "+", replaced as the exchange expects
    } else {
      out += '%';
      // High half first: byte 0xE2 gives 14 and 2, hence "%E2".
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

bool UrlParamsBuilder::hasPostParam() const { return !postBodyMap_.map.empty() || method_ == "POST"; }

UrlParamsBuilder::PostBody UrlParamsBuilder::buildPostBody() const {
  if (postBodyMap_.stringListMap.empty()) {
    // With nothing stored the content is empty text, not "{}".
    if (postBodyMap_.map.empty()) return {JSON_TYPE, ""};
    common::JsonWriter writer;
    writer.beginObject();
    for (const auto& [name, value] : postBodyMap_.map) writer.key(name).value(value);
    writer.endObject();
    return {JSON_TYPE, writer.release()};
  }
  common::JsonWriter writer;
  writer.beginObject();
  // The map is unordered, so the order of the names is unspecified; values within a list keep
  // theirs.
  for (const auto& [name, values] : postBodyMap_.stringListMap) {
    writer.key(name).beginArray();
    for (const std::string& value : values) writer.value(value);
    writer.endArray();
  }
  writer.endObject();
  return {JSON_TYPE, writer.release()};
}

}  // namespace marovex::market
