#pragma once
// The facts of one traded symbol. Shared as a CoinInfoPtr: two records are the same coin only when they are
// the same object (no equality of its own). Not changed once handed out.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace marovex::domain {

class CoinInfo {
 public:
  CoinInfo() = default;
  // Dates 0, sub-types absent.
  CoinInfo(std::string symbol, int32_t pricePrecision, int32_t quantityPrecision, int32_t tickSize)
      : symbol_(std::move(symbol)),
        pricePrecision_(pricePrecision),
        quantityPrecision_(quantityPrecision),
        tickSize_(tickSize) {}
  CoinInfo(std::string symbol, int64_t deliveryDate, int64_t onboardDate, int32_t pricePrecision,
           int32_t quantityPrecision, int32_t tickSize, std::optional<std::vector<std::string>> underlyingSubType)
      : symbol_(std::move(symbol)),
        deliveryDate_(deliveryDate),
        onboardDate_(onboardDate),
        pricePrecision_(pricePrecision),
        quantityPrecision_(quantityPrecision),
        tickSize_(tickSize),
        underlyingSubType_(std::move(underlyingSubType)) {}

  const std::string& getSymbol() const noexcept { return symbol_; }
  void setSymbol(std::string v) { symbol_ = std::move(v); }
  // Epoch ms; 0 when not given.
  int64_t getDeliveryDate() const noexcept { return deliveryDate_; }
  void setDeliveryDate(int64_t v) noexcept { deliveryDate_ = v; }
  int64_t getOnboardDate() const noexcept { return onboardDate_; }
  void setOnboardDate(int64_t v) noexcept { onboardDate_ = v; }
  // Decimals of prices / quantities; -1 when unset.
  int32_t getPricePrecision() const noexcept { return pricePrecision_; }
  void setPricePrecision(int32_t v) noexcept { pricePrecision_ = v; }
  int32_t getQuantityPrecision() const noexcept { return quantityPrecision_; }
  void setQuantityPrecision(int32_t v) noexcept { quantityPrecision_ = v; }
  // The number of decimals of the price tick (a tick of 0.01 gives 2), not the tick itself.
  int32_t getTickSize() const noexcept { return tickSize_; }
  void setTickSize(int32_t v) noexcept { tickSize_ = v; }
  const std::optional<std::vector<std::string>>& getUnderlyingSubType() const noexcept { return underlyingSubType_; }
  void setUnderlyingSubType(std::optional<std::vector<std::string>> v) { underlyingSubType_ = std::move(v); }

 private:
  std::string symbol_;
  int64_t deliveryDate_ = 0;
  int64_t onboardDate_ = 0;
  int32_t pricePrecision_ = 0;
  int32_t quantityPrecision_ = 0;
  int32_t tickSize_ = 0;
  std::optional<std::vector<std::string>> underlyingSubType_;
};

using CoinInfoPtr = std::shared_ptr<const CoinInfo>;

}  // namespace marovex::domain
