#pragma once
// One step of a position in one symbol: a limit order waiting for its fill ("wait_fill"), the entry that
// opens the position ("entry"), or an exit that closes it ("exit", or "tg1", booked like an exit).
//
// Trades are shared objects (`TradePtr`): the account's lists, the engine's waiting list and the run figures
// hold the same trade, so a trader that places real orders can write order ids and executed prices into a
// trade after it was recorded and every holder sees it. A trade is not guarded: it is changed only by the
// thread that runs its run. A trade keeps its bars by value, so it never points into a series.
//
// `misc` is shared too: an exit holds the very same map as the entry it closes.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "market/bar/base_bar.h"

namespace marovex::engine {

// Text notes of a trade, listed in insertion order; putting an existing key replaces its value in place.
class TradeMisc {
 public:
  using Entry = std::pair<std::string, std::string>;

  void put(std::string key, std::string value);
  void reserve(size_t entries) { entries_.reserve(entries); }
  // The value of `key`, or nullptr.
  const std::string* get(std::string_view key) const;
  size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  std::vector<Entry>::const_iterator begin() const noexcept { return entries_.begin(); }
  std::vector<Entry>::const_iterator end() const noexcept { return entries_.end(); }

 private:
  std::vector<Entry> entries_;
};

using TradeMiscPtr = std::shared_ptr<TradeMisc>;

class Trade;
using TradePtr = std::shared_ptr<Trade>;

class Trade {
 public:
  static constexpr std::string_view BUY = "buy";
  static constexpr std::string_view SELL = "sell";
  static constexpr std::string_view ENTRY = "entry";
  static constexpr std::string_view EXIT = "exit";
  static constexpr std::string_view WAIT_FILL = "wait_fill";
  static constexpr std::string_view TG1 = "tg1";

  class TradeBuilder;

  // A trade made directly: a fresh random id, symbol "BTCUSDT", waiting minutes 120, an empty misc map.
  Trade();

  // 32 characters of letters and digits, each drawn uniformly from a process-wide CSPRNG. Thread-safe.
  static std::string generateRandomId();

  // Exits of this entry (see the builder defaults for what they leave unset). The stop-loss and take-profit
  // exits are filled and carry this trade's id as `entryId`; the plain exit is not filled.
  TradePtr createStopLossTrade(const market::Bar& exitBar, TradeMiscPtr misc, double fee) const;
  TradePtr createTakeProfitTrade(const market::Bar& exitBar, TradeMiscPtr misc, double fee) const;
  TradePtr createExitTrade(const market::Bar& exitBar, TradeMiscPtr misc, double fee, double exitPrice) const;

  // Diagnostics only.
  std::string toString() const;

  // True when the type is "buy" / the status is one of the given texts.
  bool isBuy() const noexcept { return isBuy_; }
  bool hasStatus(std::string_view status) const noexcept { return status_ == status; }
  // Epoch milliseconds of the begin of `tradeBar`: the time of the trade for every reader. Throws
  // std::logic_error when the trade has no bar.
  int64_t tradeTimeMillis() const {
    if (tradeBarMillis_ != market::BarValues::kNoMillis) [[likely]] return tradeBarMillis_;
    return tradeTimeMillisOfBar();
  }
  // The begin of `tradeBar` as worked out when the bar was set: whole epoch milliseconds, or
  // BarValues::kNoMillis when there is no bar or its begin is no whole millisecond in range.
  int64_t tradeBarMillis() const noexcept { return tradeBarMillis_; }

  const std::optional<std::string>& getBotName() const noexcept { return botName_; }
  void setBotName(std::optional<std::string> v) { botName_ = std::move(v); }
  const std::optional<std::string>& getSymbol() const noexcept { return symbol_; }
  void setSymbol(std::optional<std::string> v) { symbol_ = std::move(v); }
  const std::optional<std::string>& getId() const noexcept { return id_; }
  void setId(std::optional<std::string> v) { id_ = std::move(v); }
  const std::string& getPayload() const noexcept { return payload_; }
  void setPayload(std::string v) { payload_ = std::move(v); }
  const std::optional<std::string>& getEntryId() const noexcept { return entryId_; }
  void setEntryId(std::optional<std::string> v) { entryId_ = std::move(v); }
  const std::optional<std::string>& getType() const noexcept { return type_; }
  void setType(std::optional<std::string> v) {
    isBuy_ = v == BUY;
    type_ = std::move(v);
  }
  const std::optional<std::string>& getStatus() const noexcept { return status_; }
  void setStatus(std::optional<std::string> v) { status_ = std::move(v); }
  bool isFilled() const noexcept { return filled_; }
  void setFilled(bool v) noexcept { filled_ = v; }
  double getPrice() const noexcept { return price_; }
  void setPrice(double v) noexcept { price_ = v; }
  double getAmount() const noexcept { return amount_; }
  void setAmount(double v) noexcept { amount_ = v; }
  double getFee() const noexcept { return fee_; }
  void setFee(double v) noexcept { fee_ = v; }
  double getTakeProfitPrice() const noexcept { return takeProfitPrice_; }
  void setTakeProfitPrice(double v) noexcept { takeProfitPrice_ = v; }
  const std::optional<std::string>& getTakeProfitId() const noexcept { return takeProfitId_; }
  void setTakeProfitId(std::optional<std::string> v) { takeProfitId_ = std::move(v); }
  const std::optional<std::string>& getTakeProfitPayload() const noexcept { return takeProfitPayload_; }
  void setTakeProfitPayload(std::optional<std::string> v) { takeProfitPayload_ = std::move(v); }
  double getStoplossPrice() const noexcept { return stoplossPrice_; }
  void setStoplossPrice(double v) noexcept { stoplossPrice_ = v; }
  const std::optional<std::string>& getStoplossId() const noexcept { return stoplossId_; }
  void setStoplossId(std::optional<std::string> v) { stoplossId_ = std::move(v); }
  const std::optional<std::string>& getStoplossPayload() const noexcept { return stoplossPayload_; }
  void setStoplossPayload(std::optional<std::string> v) { stoplossPayload_ = std::move(v); }
  double getTg1Price() const noexcept { return tg1Price_; }
  void setTg1Price(double v) noexcept { tg1Price_ = v; }
  const std::optional<market::Bar>& getStopLossBar() const noexcept { return stopLossBar_; }
  void setStopLossBar(std::optional<market::Bar> v) { stopLossBar_ = std::move(v); }
  const std::optional<market::Bar>& getTradeBar() const noexcept { return tradeBar_; }
  void setTradeBar(std::optional<market::Bar> v) {
    tradeBarMillis_ = v ? market::BarValues::beginMillisOf(*v) : market::BarValues::kNoMillis;
    tradeBar_ = std::move(v);
  }
  double getPnl() const noexcept { return pnl_; }
  void setPnl(double v) noexcept { pnl_ = v; }
  bool isStoploss() const noexcept { return isStoploss_; }
  void setStoploss(bool v) noexcept { isStoploss_ = v; }
  bool isTakeProfit() const noexcept { return isTakeProfit_; }
  void setTakeProfit(bool v) noexcept { isTakeProfit_ = v; }
  int64_t getWaitingMinutes() const noexcept { return waitingMinutes_; }
  void setWaitingMinutes(int64_t v) noexcept { waitingMinutes_ = v; }
  // Never null.
  const TradeMiscPtr& getMisc() const noexcept { return misc_; }
  void setMisc(TradeMiscPtr v);

 private:
  struct NoId {
    explicit NoId() = default;
  };

 public:
  // The builder's start: no id and no misc map yet (the builder sets both). Only this class can make a NoId.
  explicit Trade(NoId) noexcept {}

 private:
  int64_t tradeTimeMillisOfBar() const;
  TradePtr createExit(const market::Bar& exitBar, TradeMiscPtr misc, double fee, double exitPrice) const;

  std::optional<std::string> botName_;
  std::optional<std::string> symbol_ = std::string("BTCUSDT");
  std::optional<std::string> id_;
  std::string payload_;
  std::optional<std::string> entryId_;
  std::optional<std::string> type_;
  bool isBuy_ = false;  // follows type_: the engine asks on every bar of a position
  std::optional<std::string> status_;
  bool filled_ = false;
  double price_ = 0.0;
  double amount_ = 0.0;
  double fee_ = 0.0;
  double takeProfitPrice_ = 0.0;
  std::optional<std::string> takeProfitId_;
  std::optional<std::string> takeProfitPayload_;
  double stoplossPrice_ = 0.0;
  std::optional<std::string> stoplossId_;
  std::optional<std::string> stoplossPayload_;
  double tg1Price_ = 0.0;
  std::optional<market::Bar> stopLossBar_;
  std::optional<market::Bar> tradeBar_;
  int64_t tradeBarMillis_ = market::BarValues::kNoMillis;  // follows tradeBar_
  double pnl_ = 0.0;
  bool isStoploss_ = false;
  bool isTakeProfit_ = false;
  int64_t waitingMinutes_ = 120;
  TradeMiscPtr misc_;
};

// Chainable builder. `build` overwrites every field of the new trade from the builder, the id included: a
// builder never given an id yields a trade without id. The trade shares the builder's misc map. A builder
// that is done with (`std::move(builder).build()`) hands its texts and bars over instead of copying them.
class Trade::TradeBuilder {
 public:
  static TradeBuilder createTrade() { return TradeBuilder(); }

  TradeBuilder& withBotName(std::string v) { botName_ = std::move(v); return *this; }
  TradeBuilder& withSymbol(std::optional<std::string> v) { symbol_ = std::move(v); return *this; }
  TradeBuilder& withId(std::string v) { id_ = std::move(v); return *this; }
  TradeBuilder& withEntryId(std::optional<std::string> v) { entryId_ = std::move(v); return *this; }
  TradeBuilder& withType(std::string v) { type_ = std::move(v); return *this; }
  TradeBuilder& withStatus(std::string v) { status_ = std::move(v); return *this; }
  TradeBuilder& withFilled(bool v) { filled_ = v; return *this; }
  TradeBuilder& withPrice(double v) { price_ = v; return *this; }
  TradeBuilder& withAmount(double v) { amount_ = v; return *this; }
  TradeBuilder& withFee(double v) { fee_ = v; return *this; }
  TradeBuilder& withTakeProfitPrice(double v) { takeProfitPrice_ = v; return *this; }
  TradeBuilder& withStoplossPrice(double v) { stoplossPrice_ = v; return *this; }
  TradeBuilder& withTg1Price(double v) { tg1Price_ = v; return *this; }
  TradeBuilder& withStopLossBar(std::optional<market::Bar> v) { stopLossBar_ = std::move(v); return *this; }
  TradeBuilder& withTradeBar(std::optional<market::Bar> v) { tradeBar_ = std::move(v); return *this; }
  // The same, copying the bar straight into place.
  TradeBuilder& withStopLossBar(const market::Bar& v) { stopLossBar_.emplace(v); return *this; }
  TradeBuilder& withTradeBar(const market::Bar& v) { tradeBar_.emplace(v); return *this; }
  TradeBuilder& withPnl(double v) { pnl_ = v; return *this; }
  TradeBuilder& withIsStoploss(bool v) { isStoploss_ = v; return *this; }
  TradeBuilder& withIsTakeProfit(bool v) { isTakeProfit_ = v; return *this; }
  TradeBuilder& withMisc(TradeMiscPtr v);
  TradeBuilder& withWaitingMinutes(int64_t v) { waitingMinutes_ = v; return *this; }
  TradeBuilder& withStoplossId(std::string v) { stoplossId_ = std::move(v); return *this; }
  TradeBuilder& withTakeProfitId(std::string v) { takeProfitId_ = std::move(v); return *this; }

  TradePtr build() const&;
  TradePtr build() &&;

 private:
  TradeBuilder() = default;
  template <typename Self>
  static TradePtr buildFrom(Self&& builder);

  std::optional<std::string> botName_;
  std::optional<std::string> symbol_ = std::string("BTCUSDT");
  std::optional<std::string> id_;
  std::optional<std::string> entryId_;
  std::optional<std::string> type_;
  std::optional<std::string> status_;
  bool filled_ = false;
  double price_ = 0.0;
  double amount_ = 0.0;
  double fee_ = 0.0;
  double takeProfitPrice_ = 0.0;
  double stoplossPrice_ = 0.0;
  double tg1Price_ = 0.0;
  std::optional<market::Bar> stopLossBar_;
  std::optional<market::Bar> tradeBar_;
  double pnl_ = 0.0;
  bool isStoploss_ = false;
  bool isTakeProfit_ = false;
  // Made at the first build when none was given, then shared by every trade this builder builds.
  mutable TradeMiscPtr misc_;
  int64_t waitingMinutes_ = 120;
  std::optional<std::string> stoplossId_;
  std::optional<std::string> takeProfitId_;
};

}  // namespace marovex::engine
