#pragma once
// What a user asks a live run to do: exchange, coin, time frames, bot address and name, account settings
// and the bot's parameters. Held by the live-run record (std::shared_ptr) from the submission on.
//
// `preFetchBar`, `initBalance`, `makerFee` and `takerFee` may be absent after reading (a text without them);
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
#include <string>
#include <vector>

#include "market/domain/bot_order_type.h"
#include "web/document/json_codec.h"
#include "web/document/ordered_map.h"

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

class OnlineRequest : public JsonDocument<OnlineRequest> {
 public:
  OnlineRequest() = default;

  domain::BotOrderType getBotOrderType() const noexcept { return botOrderType_; }
  void setBotOrderType(domain::BotOrderType v) noexcept { botOrderType_ = v; }
  // These four throw std::logic_error when the value is absent.
  int32_t getPreFetchBar() const;
  void setPreFetchBar(int32_t v) noexcept { preFetchBar_ = v; }
  double getInitBalance() const;
  void setInitBalance(double v) noexcept { initBalance_ = v; }
  double getMakerFee() const;
  void setMakerFee(double v) noexcept { makerFee_ = v; }
  double getTakerFee() const;
  void setTakerFee(double v) noexcept { takerFee_ = v; }
  const std::optional<OrderedMap>& getIndicatorParam() const noexcept { return indicatorParam_; }
  void setIndicatorParam(std::optional<OrderedMap> v) { indicatorParam_ = std::move(v); }
  const std::optional<std::string>& getCoin() const noexcept { return coin_; }
  void setCoin(std::optional<std::string> v) { coin_ = std::move(v); }
  const std::optional<std::string>& getMainInterval() const noexcept { return mainInterval_; }
  void setMainInterval(std::optional<std::string> v) { mainInterval_ = std::move(v); }
  const std::optional<std::string>& getExchange() const noexcept { return exchange_; }
  void setExchange(std::optional<std::string> v) { exchange_ = std::move(v); }
  const std::optional<std::vector<std::string>>& getOtherIntervals() const noexcept { return otherIntervals_; }
  void setOtherIntervals(std::optional<std::vector<std::string>> v) { otherIntervals_ = std::move(v); }
  const std::optional<std::vector<std::string>>& getBtcDomIntervals() const noexcept { return btcDomIntervals_; }
  void setBtcDomIntervals(std::optional<std::vector<std::string>> v) { btcDomIntervals_ = std::move(v); }
  const std::optional<std::string>& getBotPath() const noexcept { return botPath_; }
  void setBotPath(std::optional<std::string> v) { botPath_ = std::move(v); }
  const std::optional<std::string>& getBotName() const noexcept { return botName_; }
  void setBotName(std::optional<std::string> v) { botName_ = std::move(v); }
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

  domain::BotOrderType botOrderType_ = domain::BotOrderType::MARKET;
  std::optional<int32_t> preFetchBar_;
  std::optional<double> initBalance_;
  std::optional<double> makerFee_;
  std::optional<double> takerFee_;
  std::optional<OrderedMap> indicatorParam_ = OrderedMap();
  std::optional<std::string> coin_;
  std::optional<std::string> mainInterval_;
  std::optional<std::string> exchange_;
  std::optional<std::vector<std::string>> otherIntervals_ = std::vector<std::string>();
  std::optional<std::vector<std::string>> btcDomIntervals_ = std::vector<std::string>();
  std::optional<std::string> botPath_;
  std::optional<std::string> botName_;
  SharedInt32 pricePrecision_;
  SharedInt32 quantityPrecision_;
  SharedInt32 tickSize_;
  bool enableCloseMode_ = false;
};

}  // namespace marovex::web
