#pragma once
// What a user asks a live run to do: exchange, coin, time frames, bot address and name, account settings
// and the bot's parameters. Held by the live-run record (std::shared_ptr) from the submission on.
//
// `preFetchBar`, `initBalance`, `makerFee` and `takerFee` may be absent after reading (a text without them,
// or with a null `preFetchBar`; the other three read null as 0);
// their getters then throw, and the request cannot be written (writeJson throws DocumentWriteError naming
// the first one missing), so such a submission is refused before any record is stored.
//
// Threads: the live run sets the coin's three numbers (`pricePrecision`, `quantityPrecision`, `tickSize`)
// on the shared request while the saver may be writing it; each is read and set whole. Everything else is
// set before the request is shared.

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>

#include "web/document/bot_request_fields.h"
#include "web/document/json_codec.h"

namespace marovex::web {

// A 32-bit number one thread may set while another reads it; a copy takes the current value.
class SharedInt32 {
 public:
  SharedInt32(int32_t v = 0) noexcept : value_(v) {}  // NOLINT: implicit by design
  SharedInt32(const SharedInt32& other) noexcept : value_(other.load()) {}
  SharedInt32& operator=(const SharedInt32& other) noexcept {
    value_.store(other.load(), std::memory_order_relaxed);
    return *this;
  }
  int32_t load() const noexcept { return value_.load(std::memory_order_relaxed); }
  void store(int32_t v) noexcept { value_.store(v, std::memory_order_relaxed); }

 private:
  std::atomic<int32_t> value_;
};

class OnlineRequest : public BotRequestFields, public JsonDocument<OnlineRequest> {
 public:
  OnlineRequest() = default;

  // These four throw std::logic_error when the value is absent.
  int32_t getPreFetchBar() const;
  void setPreFetchBar(int32_t v) noexcept { preFetchBar_ = v; }
  double getInitBalance() const;
  void setInitBalance(double v) noexcept { initBalance_ = v; }
  double getMakerFee() const;
  void setMakerFee(double v) noexcept { makerFee_ = v; }
  double getTakerFee() const;
  void setTakerFee(double v) noexcept { takerFee_ = v; }
  int32_t getPricePrecision() const noexcept { return pricePrecision_.load(); }
  void setPricePrecision(int32_t v) noexcept { pricePrecision_.store(v); }
  int32_t getQuantityPrecision() const noexcept { return quantityPrecision_.load(); }
  void setQuantityPrecision(int32_t v) noexcept { quantityPrecision_.store(v); }
  int32_t getTickSize() const noexcept { return tickSize_.load(); }
  void setTickSize(int32_t v) noexcept { tickSize_.store(v); }
  bool isEnableCloseMode() const noexcept { return enableCloseMode_; }
  void setEnableCloseMode(bool v) noexcept { enableCloseMode_ = v; }

  // Throws DocumentWriteError when one of the four optional numbers is absent.
  void writeJson(common::JsonWriter& writer) const;

 private:
  friend class JsonDocument<OnlineRequest>;
  static std::span<const DocumentField<OnlineRequest>> fields();

  std::optional<int32_t> preFetchBar_;
  std::optional<double> initBalance_;
  std::optional<double> makerFee_;
  std::optional<double> takerFee_;
  SharedInt32 pricePrecision_;
  SharedInt32 quantityPrecision_;
  SharedInt32 tickSize_;
  bool enableCloseMode_ = false;
};

}  // namespace marovex::web
