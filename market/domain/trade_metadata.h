#pragma once
// The order details of one entry as a bot answers them for a bar. Plain value.

#include <cstdint>
#include <string>
#include <utility>

namespace marovex::domain {

class TradeMetadata {
 public:
  TradeMetadata() = default;
  // The three order ids stay empty.
  TradeMetadata(double price, double amount, double takeProfitPrice, double takeStopLossPrice, std::string tradeLog,
                int64_t waitingMinutes)
      : price_(price),
        amount_(amount),
        takeProfitPrice_(takeProfitPrice),
        takeStopLossPrice_(takeStopLossPrice),
        tradeLog_(std::move(tradeLog)),
        waitingMinutes_(waitingMinutes) {}

  // Entry price asked by the bot (the price of a limit entry).
  double getPrice() const noexcept { return price_; }
  void setPrice(double v) noexcept { price_ = v; }
  // Quantity in units of the traded coin.
  double getAmount() const noexcept { return amount_; }
  void setAmount(double v) noexcept { amount_ = v; }
  double getTakeProfitPrice() const noexcept { return takeProfitPrice_; }
  void setTakeProfitPrice(double v) noexcept { takeProfitPrice_ = v; }
  double getTakeStopLossPrice() const noexcept { return takeStopLossPrice_; }
  void setTakeStopLossPrice(double v) noexcept { takeStopLossPrice_ = v; }
  const std::string& getTradeLog() const noexcept { return tradeLog_; }
  void setTradeLog(std::string v) { tradeLog_ = std::move(v); }
  // How many minutes a limit entry may wait to be filled.
  int64_t getWaitingMinutes() const noexcept { return waitingMinutes_; }
  void setWaitingMinutes(int64_t v) noexcept { waitingMinutes_ = v; }
  const std::string& getOrderId() const noexcept { return orderId_; }
  void setOrderId(std::string v) { orderId_ = std::move(v); }
  const std::string& getTakeProfitOrderId() const noexcept { return takeProfitOrderId_; }
  void setTakeProfitOrderId(std::string v) { takeProfitOrderId_ = std::move(v); }
  const std::string& getTakeStopLossOrderId() const noexcept { return takeStopLossOrderId_; }
  void setTakeStopLossOrderId(std::string v) { takeStopLossOrderId_ = std::move(v); }

 private:
  double price_ = 0.0;
  double amount_ = 0.0;
  double takeProfitPrice_ = 0.0;
  double takeStopLossPrice_ = 0.0;
  std::string tradeLog_;
  int64_t waitingMinutes_ = 0;
  std::string orderId_;
  std::string takeProfitOrderId_;
  std::string takeStopLossOrderId_;
};

}  // namespace marovex::domain
