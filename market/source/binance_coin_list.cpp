// BinanceExtractor: the symbols in trading, from the REST API's exchange information.

#include "market/source/binance_extractor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "common/number_text.h"
#include "common/required.h"
#include "market/exchange-client/sync_request_client.h"

namespace marovex::market {

namespace {

// The whole list is a single cache entry, so it expires and is fetched again as a whole.
constexpr std::string_view kCoinInfoKey = "binance_exchange_coin_info";

// Narrows a 64-bit value from the API. A value out of range throws, which ends getCoins without a
// list, where a plain cast would yield a different number.
int32_t precision32(int64_t value, const char* field, const std::string& symbol) {
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
    throw CoinListError(fmt::format("Symbol {}: {} {} is outside 32 bits", symbol, field, value));
  }
  return static_cast<int32_t>(value);
}

}  // namespace

BinanceExtractor::CoinListCache& BinanceExtractor::coinListCache() {
  // As the bar cache: initial capacity 50, at most 100 entries, each kept 60 minutes after it was written.
  static CoinListCache cache(CoinListCache::Settings{
      .initialCapacity = 50, .maximumSize = 100, .expireAfterWrite = std::chrono::minutes(60)});
  return cache;
}

// Gives the number of decimal places of the tick size, not the tick size itself: 0.25 gives 2, and
// a whole number such as 5 gives 1. The first tickSize key found in the filters decides, and later
// ones are not looked at.
int32_t BinanceExtractor::getTickSizeFrom(const ExchangeInfoEntry& entry) {

  const std::string symbol = entry.getSymbol().value_or("?");
  const std::optional<std::string>* tickSize = nullptr;  // the first map with the key; its value may be null
  if (const auto& filters = entry.getFilters()) {
    for (const auto& filter : *filters) {
      for (const auto& map : filter) {
        if (auto it = map.find("tickSize"); it != map.end()) {
          tickSize = &it->second;
          break;
        }
      }
      if (tickSize != nullptr) break;
    }
  }
  if (tickSize == nullptr) throw CoinListError(fmt::format("Symbol {} has no tickSize filter", symbol));
  // A key with a null value becomes the text "null", which does not parse. It is thus reported as
  // no number, distinct from a missing filter.
  const std::string text = tickSize->value_or("null");
  const auto value = common::tryParseDouble(text);
  // A successful parse does not yet mean a finite number, and the digit count below needs one.
  if (!value || !std::isfinite(*value)) {
    throw CoinListError(fmt::format("Symbol {} has a tick size that is no number: {}", symbol, text));
  }
  if (*value == 0.0) return 1;  // "0.0"
  // Plain notation of the shortest digits, at least one after the point.
  const auto digits = common::shortestDigits(*value);
  // For 0.25 the digits "25" with exponent10 0 give 2 - 0 = 2. For 0.01 the digit "1" with
  // exponent10 -1 gives 1 + 1 = 2. For large whole numbers the result is zero or negative, which
  // the max below lifts to 1.
  const int64_t after = static_cast<int64_t>(digits.digits.size()) - digits.exponent10;
  return static_cast<int32_t>(std::max<int64_t>(1, after));
}

// Returns the cached list, or fetches and stores a new one. One trading symbol with a missing or
// unusable field throws for the whole list. Nothing is cached in that case, so the next call asks
// the exchange again.
std::shared_ptr<const CoinInfoList> BinanceExtractor::getCoins() {
  if (auto cached = coinListCache().getIfPresent(std::string(kCoinInfoKey))) return *cached;
  auto client = SyncRequestClient::create("", "", RequestOptions());
  const auto information = client->getExchangeInformation();
  auto coins = std::make_shared<CoinInfoList>();
  if (const auto& symbols = information.getSymbols()) {
    for (const auto& entry : *symbols) {
      // An entry without a status is unequal to "TRADING" and is skipped too. As this comes before
      // the field checks, gaps in entries that are not trading do no harm.
      if (entry.getStatus() != std::optional<std::string>("TRADING")) continue;
      // Used in error messages only, where "?" stands in for a symbol that is itself missing.
      const std::string_view named = entry.getSymbol() ? std::string_view(*entry.getSymbol()) : "?";
      const auto field = [&](const auto& value, const char* name) -> const auto& {
        return *common::required<CoinListError>(value, "Symbol ", named, " has no ", name);
      };
      const std::string& symbol = field(entry.getSymbol(), "symbol");
      coins->push_back(std::make_shared<const domain::CoinInfo>(
          symbol, field(entry.getDeliveryDate(), "deliveryDate"), field(entry.getOnboardDate(), "onboardDate"),
          precision32(field(entry.getPricePrecision(), "pricePrecision"), "pricePrecision", symbol),
          precision32(field(entry.getQuantityPrecision(), "quantityPrecision"), "quantityPrecision", symbol),
          getTickSizeFrom(entry), entry.getUnderlyingSubType()));
    }
  }
  // Cache and callers share this one list, so it is made const before it is handed out.
  std::shared_ptr<const CoinInfoList> result = std::move(coins);
  coinListCache().put(std::string(kCoinInfoKey), result);
  return result;
}

}  // namespace marovex::market
