/*
 * Carries a single candle as independent optional fields, so a reader can tell a value that was
 * not given from a real zero. Setters may be called in any order and passing `std::nullopt` clears
 * a field again. Nothing relates the fields to each other: a high below the low is stored like any
 * other pair. There is no locking, so sharing an object between threads while one of them writes
 * needs outside synchronisation.
 */
#pragma once
// One kline of the exchange: the twelve fields of its kline row, in row order. Every field is absent until
// set; decimals keep the digits and scale they were given. A plain value; no checks, no conversions.

#include <cstdint>
#include <optional>
#include <utility>

#include "market/num/decimal.h"

namespace marovex::market {

// The implicit copy and move operations apply, and a copy shares no field with its source.
class Candlestick {
 public:
  // Getters return a reference to the member itself: it shows later `setOpenTime` calls and must
  // not outlive the candlestick. Test for a value before dereferencing.
  const std::optional<int64_t>& getOpenTime() const noexcept { return openTime_; }
  void setOpenTime(std::optional<int64_t> value) { openTime_ = std::move(value); }
  const std::optional<Decimal>& getOpen() const noexcept { return open_; }
  void setOpen(std::optional<Decimal> value) { open_ = std::move(value); }
  const std::optional<Decimal>& getHigh() const noexcept { return high_; }
  void setHigh(std::optional<Decimal> value) { high_ = std::move(value); }
  const std::optional<Decimal>& getLow() const noexcept { return low_; }
  void setLow(std::optional<Decimal> value) { low_ = std::move(value); }
  const std::optional<Decimal>& getClose() const noexcept { return close_; }
  void setClose(std::optional<Decimal> value) { close_ = std::move(value); }
  const std::optional<Decimal>& getVolume() const noexcept { return volume_; }
  void setVolume(std::optional<Decimal> value) { volume_ = std::move(value); }
  const std::optional<int64_t>& getCloseTime() const noexcept { return closeTime_; }
  void setCloseTime(std::optional<int64_t> value) { closeTime_ = std::move(value); }
  const std::optional<Decimal>& getQuoteAssetVolume() const noexcept { return quoteAssetVolume_; }
  void setQuoteAssetVolume(std::optional<Decimal> value) { quoteAssetVolume_ = std::move(value); }
  // The count is 32-bit, unlike the 64-bit times, so 2147483647 is the largest that fits; a wider
  // number must be range-checked before it is passed to the setter.
  const std::optional<int32_t>& getNumTrades() const noexcept { return numTrades_; }
  void setNumTrades(std::optional<int32_t> value) { numTrades_ = std::move(value); }
  const std::optional<Decimal>& getTakerBuyBaseAssetVolume() const noexcept { return takerBuyBaseAssetVolume_; }
  void setTakerBuyBaseAssetVolume(std::optional<Decimal> value) { takerBuyBaseAssetVolume_ = std::move(value); }
  const std::optional<Decimal>& getTakerBuyQuoteAssetVolume() const noexcept { return takerBuyQuoteAssetVolume_; }
  void setTakerBuyQuoteAssetVolume(std::optional<Decimal> value) { takerBuyQuoteAssetVolume_ = std::move(value); }
  const std::optional<Decimal>& getIgnore() const noexcept { return ignore_; }
  void setIgnore(std::optional<Decimal> value) { ignore_ = std::move(value); }

 private:
  // Declared in row order, which makes it easy to match members to row positions.
  std::optional<int64_t> openTime_;
  std::optional<Decimal> open_;
  std::optional<Decimal> high_;
  std::optional<Decimal> low_;
  std::optional<Decimal> close_;
  std::optional<Decimal> volume_;
  std::optional<int64_t> closeTime_;
  std::optional<Decimal> quoteAssetVolume_;
  std::optional<int32_t> numTrades_;
  std::optional<Decimal> takerBuyBaseAssetVolume_;
  std::optional<Decimal> takerBuyQuoteAssetVolume_;
  std::optional<Decimal> ignore_;
};

}  // namespace marovex::market
