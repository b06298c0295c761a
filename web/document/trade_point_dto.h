#pragma once
// One entry or exit of a backtest run or a live run, as the result document and the live-run record hold
// it. Backtest rows leave the three order payloads at "". Live rows also name the client ids of their
// orders (the entry's or exit's, and an entry's stop loss and take profit); a row without them writes none
// of those keys, so backtest rows keep their bytes. A plain value; its members are open.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "web/document/json_codec.h"

namespace marovex::web {

class TradePointDto : public JsonDocument<TradePointDto> {
 public:
  // A row made this way has no price, status or type, while its log and payloads are present but
  // empty.
  TradePointDto() = default;
  // Note the order: pnl, fee, amount (the keys go pnl, amount, fee).
  TradePointDto(int64_t tradeTime, std::optional<std::string> price, std::optional<std::string> status,
                std::optional<std::string> type, double pnl, double fee, double amount, std::optional<std::string> log);

  int64_t getTradeTime() const noexcept { return tradeTime; }
  void setTradeTime(int64_t v) noexcept { tradeTime = v; }
  const std::optional<std::string>& getPrice() const noexcept { return price; }
  void setPrice(std::optional<std::string> v) { price = std::move(v); }
  const std::optional<std::string>& getStatus() const noexcept { return status; }
  void setStatus(std::optional<std::string> v) { status = std::move(v); }
  const std::optional<std::string>& getType() const noexcept { return type; }
  void setType(std::optional<std::string> v) { type = std::move(v); }
  double getPnl() const noexcept { return pnl; }
  void setPnl(double v) noexcept { pnl = v; }
  double getAmount() const noexcept { return amount; }
  void setAmount(double v) noexcept { amount = v; }
  double getFee() const noexcept { return fee; }
  void setFee(double v) noexcept { fee = v; }
  const std::optional<std::string>& getLog() const noexcept { return log; }
  void setLog(std::optional<std::string> v) { log = std::move(v); }
  const std::optional<std::string>& getOrderPayload() const noexcept { return orderPayload; }
  void setOrderPayload(std::optional<std::string> v) { orderPayload = std::move(v); }
  const std::optional<std::string>& getStoplossOrderPayload() const noexcept { return stoplossOrderPayload; }
  void setStoplossOrderPayload(std::optional<std::string> v) { stoplossOrderPayload = std::move(v); }
  const std::optional<std::string>& getTakeProfitOrderPayload() const noexcept { return takeProfitOrderPayload; }
  void setTakeProfitOrderPayload(std::optional<std::string> v) { takeProfitOrderPayload = std::move(v); }

  const std::optional<std::string>& getOrderId() const noexcept { return orderId; }
  void setOrderId(std::optional<std::string> v) { orderId = std::move(v); }
  const std::optional<std::string>& getStoplossOrderId() const noexcept { return stoplossOrderId; }
  void setStoplossOrderId(std::optional<std::string> v) { stoplossOrderId = std::move(v); }
  const std::optional<std::string>& getTakeProfitOrderId() const noexcept { return takeProfitOrderId; }
  void setTakeProfitOrderId(std::optional<std::string> v) { takeProfitOrderId = std::move(v); }

  // Compares member by member: an absent text differs from "", and doubles must match exactly, so
  // a NaN makes a row unequal even to itself.
  friend bool operator==(const TradePointDto&, const TradePointDto&) = default;

  int64_t tradeTime = 0;
  std::optional<std::string> price;
  std::optional<std::string> status;
  std::optional<std::string> type;
  double pnl = 0.0;
  double amount = 0.0;
  double fee = 0.0;
  std::optional<std::string> log = std::string();
  std::optional<std::string> orderPayload = std::string();
  std::optional<std::string> stoplossOrderPayload = std::string();
  std::optional<std::string> takeProfitOrderPayload = std::string();
  std::optional<std::string> orderId;
  std::optional<std::string> stoplossOrderId;
  std::optional<std::string> takeProfitOrderId;

 private:
  // Lets the base class call the private fields().
  friend class JsonDocument<TradePointDto>;
  static std::span<const DocumentField<TradePointDto>> fields();
};

// A row's amount at the coin's quantity precision, the size the exchange deals in; none when the coin has
// no quantity precision (below 0), where the caller's older rule stays.
std::optional<double> amountAtQuantityPrecision(double amount, int32_t quantityPrecision);

}  // namespace marovex::web
