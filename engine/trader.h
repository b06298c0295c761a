#pragma once
// The account of the run engine. An implementer keeps one list of trades per coin, in recording order; a
// coin is identified by its object (`CoinInfo` has no equality of its own). The simulated account
// (`DefaultTrader`) implements it; a trader that places real orders derives from the simulated one.
// An account is used by one thread at a time (the thread of its run: a backtest's pool thread, or the thread
// that hands a live run its candles one at a time); it needs no lock.

#include <memory>
#include <vector>

#include "engine/exit_trade_data.h"
#include "engine/trade.h"

namespace marovex::engine {

class Trader {
 public:
  virtual ~Trader() = default;

  // Records the trade for the coin; false when the account refuses it.
  virtual bool addTrade(const TradePtr& trade, const CoinInfoPtr& coin) = 0;
  // The trade recorded last for the coin; empty when it has none. The reference is valid until the next
  // `addTrade` for that coin: copy it to keep the trade across one.
  virtual const TradePtr& getLastTrade(const CoinInfoPtr& coin) = 0;
  // The last "entry" of type "buy" / "sell" of the coin; empty when there is none.
  virtual TradePtr getLastEntryBuyTrade(const CoinInfoPtr& coin);
  virtual TradePtr getLastEntrySellTrade(const CoinInfoPtr& coin);
  // All trades of the coin in recording order.
  virtual std::vector<TradePtr>& getTrades(const CoinInfoPtr& coin) = 0;
  // Finishes the account and computes the figures of the run.
  virtual ExitTradeData exitTrade() = 0;
  // Sets the stop-loss and take-profit prices of the coin's last trade; answers true.
  virtual bool updateLastTradeSLandTP(const CoinInfoPtr& coin, double stopLossPrice, double takeProfitPrice);
  // The current balance in the quote currency.
  virtual double getCapacity() = 0;
};

using TraderPtr = std::shared_ptr<Trader>;

}  // namespace marovex::engine
