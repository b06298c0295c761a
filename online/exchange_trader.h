#pragma once
// The account of a live run: the simulated account's books, with every trade that is not yet filled first
// turned into real orders through the bot. An entry becomes a market order and then, once the exchange has
// accepted it, a stop-loss and a take-profit order on the opposite side; an exit becomes one market order.
// A filled trade (a protective order the exchange executed, a filled limit entry) is only recorded.
//
// Order safety:
// - Every order carries a client order id of its own (the trade's id, or a new random one when it has
//   none); its retries reuse it. Before each retry, and after a call whose outcome is unknown (it failed or
//   timed out), the bot is asked for that id: an order that exists is never sent again.
// - An entry is recorded only with both protective orders in place. When one is refused, the position is
//   closed at once with a market order, the protective order already placed is cancelled, both trades are
//   recorded, an error names the orders, and `addTrade` answers false. When closing fails too, the entry is
//   recorded as the open position it is, with an error line, and `addTrade` answers false.
// - Call failures inside the order steps are caught there; a trade whose details cannot become valid orders
//   (no bar, no positive amount or prices) fails with std::invalid_argument before any order is sent.
// - What the books cannot show is handed to the run: orders that may be at the exchange although the bot
//   could not confirm them, and protective orders of a closed position whose cancel did not go through.
// - Once `stop` is requested no new position is opened: an entry not sent yet is not sent, and a refused
//   entry is not tried again. The orders of a position already open (its protection, or its closing and
//   cancels) are placed to their end, with their retries.
//
// Used by the run's stream thread alone, one trade at a time; every order call and retry wait blocks it.
// The connector is shared with the live-run service.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "common/sleeper.h"
#include "engine/default_trader.h"
#include "online/exchange_grpc_connector.h"
#include "protocol/coin_service.pb.h"

namespace marovex::online {

class ExchangeTrader : public engine::DefaultTrader {
 public:
  // `takerFee` prices the market order that closes an entry left without protection. `sleeper` waits
  // between retries (the real clock when empty). `stop` says the run is stopping. Throws
  // std::invalid_argument for an absent connector.
  ExchangeTrader(double capacity, std::shared_ptr<ExchangeGrpcConnector> exchangeGrpcConnector,
                 double takerFee = 0.0, common::Sleeper sleeper = {}, std::stop_token stop = {});

  // Places the trade's orders, if any, and records it; see above for what each answer means.
  bool addTrade(const engine::TradePtr& trade, const engine::CoinInfoPtr& coinInfo) override;

  // The order ids still to cancel, each handed out once.
  std::vector<std::string> takeOrdersToCancel();
  // One line per order that may be at the exchange unconfirmed, each handed out once.
  std::vector<std::string> takeUnconfirmedOrders();
  // True once an entry was not placed, or not tried again, because the run was stopping.
  bool heldBackAnEntry() const noexcept { return heldBackAnEntry_; }

  // The value as fixed-point text with exactly `precision` fraction digits (0 to 340), rounded half away
  // from zero on its shortest decimal; std::invalid_argument for another precision.
  static std::string formatPrecision(double value, int32_t precision);

 private:
  struct OrderTexts;

  bool processEntryTrade(const engine::TradePtr& trade, const engine::CoinInfoPtr& coinInfo);
  bool processExitTrade(const engine::TradePtr& trade, const engine::CoinInfoPtr& coinInfo);
  // Records an accepted entry whose protection failed, after closing it when the exchange lets us.
  bool closeUnprotectedEntry(const engine::TradePtr& trade, const engine::CoinInfoPtr& coinInfo,
                             const OrderTexts& texts, const std::string& refused);
  // The order with its retries; never throws for a failed call. A refused answer is one whose `isSuccess`
  // is false (for an order whose calls all failed, a made-up one carrying the last failure). Retries end
  // early once `giveUp` is triggered.
  grpc::service::generated::CreateOrderResponse createOrder(const std::string& orderId, const std::string& symbol,
                                                            int32_t side, int32_t type, const std::string& price,
                                                            const std::string& quantity,
                                                            std::stop_token giveUp = {});
  // An accepted answer for an order the exchange already has; none when it has not, or the bot cannot say.
  std::optional<grpc::service::generated::CreateOrderResponse> findPlacedOrder(const std::string& symbol,
                                                                               const std::string& orderId);
  double executedPriceOf(const grpc::service::generated::CreateOrderResponse& answer, double tradePrice);
  bool cancelPlacedOrder(const std::string& symbol, const std::string& orderId);

  std::shared_ptr<ExchangeGrpcConnector> exchangeGrpcConnector_;
  double takerFee_;
  common::Sleeper sleeper_;
  std::stop_token stop_;
  bool heldBackAnEntry_ = false;
  std::vector<std::string> ordersToCancel_;
  std::vector<std::string> unconfirmedOrders_;
  std::shared_ptr<spdlog::logger> logger_;
};

}  // namespace marovex::online
