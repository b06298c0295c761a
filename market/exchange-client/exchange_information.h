/*
 * Models the exchange information answer as a tree: the top object owns its lists by value, and
 * each symbol entry owns its own lists in turn, so copying the top object copies everything below
 * it. Getters hand out const references, so a list cannot be edited in place; build the full list
 * first and then pass it to the setter, which replaces the former one. An absent list means it was
 * not set, while an empty one means it was set with no elements. Nothing here locks.
 */
#pragma once
// The exchange information answer: request limits, exchange-wide filters and one entry of trading rules
// per symbol, in the answer's order. A symbol's `filters` hold one element per filter, each a list of
// one-entry maps (one per key of the filter, its value as text). Every field is absent until set. Plain
// values; no checks, no conversions.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "market/exchange-client/json_wrapper.h"
#include "market/num/decimal.h"

namespace marovex::market {

// A limit is only meaningful when its fields are read together: `limit` applies to a window of
// `intervalNum` times the unit named by `interval`. With 10, "SECOND" and 300 that is 300 per ten
// seconds, not per second.
class RateLimit {
 public:
  const std::optional<std::string>& getRateLimitType() const noexcept { return rateLimitType_; }
  void setRateLimitType(std::optional<std::string> value) { rateLimitType_ = std::move(value); }
  const std::optional<std::string>& getInterval() const noexcept { return interval_; }
  void setInterval(std::optional<std::string> value) { interval_ = std::move(value); }
  const std::optional<int64_t>& getIntervalNum() const noexcept { return intervalNum_; }
  void setIntervalNum(std::optional<int64_t> value) { intervalNum_ = std::move(value); }
  const std::optional<int64_t>& getLimit() const noexcept { return limit_; }
  void setLimit(std::optional<int64_t> value) { limit_ = std::move(value); }

 private:
  std::optional<std::string> rateLimitType_;
  std::optional<std::string> interval_;
  std::optional<int64_t> intervalNum_;
  std::optional<int64_t> limit_;
};

// Each count is optional on its own, so a filter may carry one and leave the other absent. Absent
// means no number was given and must not be read as a limit of zero.
class ExchangeFilter {
 public:
  const std::optional<std::string>& getFilterType() const noexcept { return filterType_; }
  void setFilterType(std::optional<std::string> value) { filterType_ = std::move(value); }
  const std::optional<int64_t>& getMaxNumOrders() const noexcept { return maxNumOrders_; }
  void setMaxNumOrders(std::optional<int64_t> value) { maxNumOrders_ = std::move(value); }
  const std::optional<int64_t>& getMaxNumAlgoOrders() const noexcept { return maxNumAlgoOrders_; }
  void setMaxNumAlgoOrders(std::optional<int64_t> value) { maxNumAlgoOrders_ = std::move(value); }

 private:
  std::optional<std::string> filterType_;
  std::optional<int64_t> maxNumOrders_;
  std::optional<int64_t> maxNumAlgoOrders_;
};

// The entry does not enforce a symbol, and entries are kept in a plain list, so finding one by
// name means scanning and allowing for an absent symbol.
class ExchangeInfoEntry {
 public:
  const std::optional<std::string>& getSymbol() const noexcept { return symbol_; }
  void setSymbol(std::optional<std::string> value) { symbol_ = std::move(value); }
  // `CoinInfo` holds the same dates as plain numbers with 0 for "not given", so code filling one
  // from this entry has to choose what an absent date becomes.
  const std::optional<int64_t>& getDeliveryDate() const noexcept { return deliveryDate_; }
  void setDeliveryDate(std::optional<int64_t> value) { deliveryDate_ = std::move(value); }
  const std::optional<int64_t>& getOnboardDate() const noexcept { return onboardDate_; }
  void setOnboardDate(std::optional<int64_t> value) { onboardDate_ = std::move(value); }
  const std::optional<std::string>& getStatus() const noexcept { return status_; }
  void setStatus(std::optional<std::string> value) { status_ = std::move(value); }
  // Margin percentages are `Decimal` rather than double, so the decimal digits are not altered by
  // binary rounding.
  const std::optional<Decimal>& getMaintMarginPercent() const noexcept { return maintMarginPercent_; }
  void setMaintMarginPercent(std::optional<Decimal> value) { maintMarginPercent_ = std::move(value); }
  const std::optional<Decimal>& getRequiredMarginPercent() const noexcept { return requiredMarginPercent_; }
  void setRequiredMarginPercent(std::optional<Decimal> value) { requiredMarginPercent_ = std::move(value); }
  const std::optional<std::string>& getBaseAsset() const noexcept { return baseAsset_; }
  void setBaseAsset(std::optional<std::string> value) { baseAsset_ = std::move(value); }
  const std::optional<std::string>& getQuoteAsset() const noexcept { return quoteAsset_; }
  void setQuoteAsset(std::optional<std::string> value) { quoteAsset_ = std::move(value); }
  // These precisions are 64-bit and optional, while `CoinInfo` keeps `int32_t` and uses -1 for an
  // unset price precision. A conversion therefore narrows the value and must map the absent case
  // explicitly.
  const std::optional<int64_t>& getPricePrecision() const noexcept { return pricePrecision_; }
  void setPricePrecision(std::optional<int64_t> value) { pricePrecision_ = std::move(value); }
  const std::optional<int64_t>& getQuantityPrecision() const noexcept { return quantityPrecision_; }
  void setQuantityPrecision(std::optional<int64_t> value) { quantityPrecision_ = std::move(value); }
  const std::optional<int64_t>& getBaseAssetPrecision() const noexcept { return baseAssetPrecision_; }
  void setBaseAssetPrecision(std::optional<int64_t> value) { baseAssetPrecision_ = std::move(value); }
  const std::optional<int64_t>& getQuotePrecision() const noexcept { return quotePrecision_; }
  void setQuotePrecision(std::optional<int64_t> value) { quotePrecision_ = std::move(value); }
  const std::optional<std::vector<std::string>>& getOrderTypes() const noexcept { return orderTypes_; }
  void setOrderTypes(std::optional<std::vector<std::string>> value) { orderTypes_ = std::move(value); }
  const std::optional<std::vector<std::string>>& getTimeInForce() const noexcept { return timeInForce_; }
  void setTimeInForce(std::optional<std::vector<std::string>> value) { timeInForce_ = std::move(value); }
  // Reading a value takes two scans: the outer list runs over filters, the inner one over the keys
  // of one filter. A filter with `filterType` "PRICE_FILTER" and `tickSize` "0.10" is an inner
  // list of two maps, one for each key, so the type and the tick size are found in different maps
  // of the same inner list. Values are text and need parsing before any arithmetic.
  const std::optional<std::vector<std::vector<JsonDict>>>& getFilters() const noexcept { return filters_; }
  void setFilters(std::optional<std::vector<std::vector<JsonDict>>> value) { filters_ = std::move(value); }
  const std::optional<std::vector<std::string>>& getUnderlyingSubType() const noexcept { return underlyingSubType_; }
  void setUnderlyingSubType(std::optional<std::vector<std::string>> value) { underlyingSubType_ = std::move(value); }

 private:
  std::optional<std::string> symbol_;
  std::optional<int64_t> deliveryDate_;
  std::optional<int64_t> onboardDate_;
  std::optional<std::string> status_;
  std::optional<Decimal> maintMarginPercent_;
  std::optional<Decimal> requiredMarginPercent_;
  std::optional<std::string> baseAsset_;
  std::optional<std::string> quoteAsset_;
  std::optional<int64_t> pricePrecision_;
  std::optional<int64_t> quantityPrecision_;
  std::optional<int64_t> baseAssetPrecision_;
  std::optional<int64_t> quotePrecision_;
  std::optional<std::vector<std::string>> orderTypes_;
  std::optional<std::vector<std::string>> timeInForce_;
  std::optional<std::vector<std::vector<JsonDict>>> filters_;
  std::optional<std::vector<std::string>> underlyingSubType_;
};

// The root of the answer. References obtained from its getters, and from the elements of its
// lists, stay usable only while this object lives and the list concerned is not replaced.
class ExchangeInformation {
 public:
  const std::optional<std::string>& getTimezone() const noexcept { return timezone_; }
  void setTimezone(std::optional<std::string> value) { timezone_ = std::move(value); }
  const std::optional<int64_t>& getServerTime() const noexcept { return serverTime_; }
  void setServerTime(std::optional<int64_t> value) { serverTime_ = std::move(value); }
  // These limit the rate of requests to the exchange as a whole; rules for a single symbol are in
  // the entries of `getSymbols()`.
  const std::optional<std::vector<RateLimit>>& getRateLimits() const noexcept { return rateLimits_; }
  void setRateLimits(std::optional<std::vector<RateLimit>> value) { rateLimits_ = std::move(value); }
  const std::optional<std::vector<ExchangeFilter>>& getExchangeFilters() const noexcept { return exchangeFilters_; }
  void setExchangeFilters(std::optional<std::vector<ExchangeFilter>> value) { exchangeFilters_ = std::move(value); }
  // Check the optional before looping: dereferencing it when no list was set is undefined
  // behaviour, whereas a set but empty list simply gives no iterations.
  const std::optional<std::vector<ExchangeInfoEntry>>& getSymbols() const noexcept { return symbols_; }
  // Taken by value and moved in, so a caller that passes its list with `std::move` avoids copying
  // every entry with its nested filters.
  void setSymbols(std::optional<std::vector<ExchangeInfoEntry>> value) { symbols_ = std::move(value); }

 private:
  std::optional<std::string> timezone_;
  std::optional<int64_t> serverTime_;
  std::optional<std::vector<RateLimit>> rateLimits_;
  std::optional<std::vector<ExchangeFilter>> exchangeFilters_;
  std::optional<std::vector<ExchangeInfoEntry>> symbols_;
};

}  // namespace marovex::market
