/*
 * Supplies the parts of an account that can be worked out from the trade list and last trade an
 * implementer provides. Nothing is cached, so a lookup reflects the list at the time of the call.
 */
#include "engine/trader.h"

#include <string_view>

namespace marovex::engine {

namespace {

// Walks from the newest trade back and stops at the first match. A trade without a type equals no
// side and is passed over.
TradePtr lastEntryOfType(std::vector<TradePtr>& trades, std::string_view type) {
  for (auto it = trades.rbegin(); it != trades.rend(); ++it) {
    if ((*it)->getType() == type && (*it)->hasStatus(Trade::ENTRY)) return *it;
  }
  return nullptr;
}

}  // namespace

TradePtr Trader::getLastEntryBuyTrade(const CoinInfoPtr& coin) { return lastEntryOfType(getTrades(coin), Trade::BUY); }

TradePtr Trader::getLastEntrySellTrade(const CoinInfoPtr& coin) {
  return lastEntryOfType(getTrades(coin), Trade::SELL);
}

bool Trader::updateLastTradeSLandTP(const CoinInfoPtr& coin, double stopLossPrice, double takeProfitPrice) {
  const TradePtr& last = getLastTrade(coin);
  // An account without trades has nothing to update; the default answer stays true.
  if (last) {
    last->setStoplossPrice(stopLossPrice);
    last->setTakeProfitPrice(takeProfitPrice);
  }
  return true;
}

}  // namespace marovex::engine
