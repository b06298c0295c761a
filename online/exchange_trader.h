#pragma once
// The account of a live run: the simulated account's books, with every trade that is not yet filled first
// turned into real orders through the bot. An entry becomes a market order and then, once the exchange has
// accepted it, a stop-loss and a take-profit order on the opposite side; an exit becomes one market order.
// A filled trade (a protective order the exchange executed, a filled limit entry) is only recorded.
//
// Order safety:
// - Every order carries a client order id of its own (the trade's id, or a new random one when it has
//   none); its retries reuse it. Before each retry, and after a call whose outcome is unknown (it failed or
//   timed out), the bot is asked for that id: an order that exists is never sent again. Once a call had an
//   unknown outcome, a later refusal (a duplicate id, say) settles nothing: unless the bot can say, the
//   order counts as possibly placed and is named as unconfirmed.
// - The books hold the quantity sent, not the bot's unrounded amount. An entry the exchange answers as
//   ended (EXPIRED, CANCELED, REJECTED) opens no position and gets no protective orders; one filled in part
//   is a position of that part ("executedQty" of the order text), the rest of its order cancelled. An exit
//   the exchange ends unfilled closes nothing (refused); one filled in part books that part and answers false;
//   one answered NEW whose status cannot be read is of unknown outcome: it books nothing and cancels nothing.
// - An entry is recorded only with both protective orders in place. When one is refused, the position is
//   closed at once with a market order, every protective order that is or may be placed is cancelled, both
//   trades are recorded, an error names the orders, and `addTrade` answers false. When closing fails too (or
//   the exchange ends the close unfilled), the entry is recorded as the open position it is, with an error
//   line, and `addTrade` answers false; a close filled in part books that part and cancels nothing.
// - Call failures inside the order steps are caught there; a trade whose details cannot become valid orders
//   (no bar, no positive amount or prices) fails with std::invalid_argument before any order is sent.
// - What the books cannot show is handed to the run: orders that may be at the exchange although the bot
//   could not confirm them, protective orders of a closed position whose cancel did not go through, and
//   those whose cancel answer shows a part filled beside the close (a reversed position).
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
#include <string_view>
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
  // An order that may be at the exchange although the bot could not confirm it, and the line that says so.
  struct UnconfirmedOrder {
    std::string orderId;
    std::string line;
  };
  // The orders that may be at the exchange unconfirmed, each handed out once.
  std::vector<UnconfirmedOrder> takeUnconfirmedOrders();
  // Protective orders of a position closed at once that had filled a part before their cancel, each with the
  // line that says the exchange may hold that part reversed; each handed out once.
  std::vector<UnconfirmedOrder> takeReversingOrders();
  // True once an entry was not placed, or not tried again, because the run was stopping.
  bool heldBackAnEntry() const noexcept { return heldBackAnEntry_; }
  // True when the last exit was not confirmed: its order may or may not have closed the position.
  bool exitOutcomeUnknown() const noexcept { return exitOutcomeUnknown_; }
  // What the last exit left open when the exchange filled only a part of it; that part is booked as the exit
  // and `addTrade` answers false. None after an exit that closed all it was sent for.
  std::optional<double> exitShortfall() const noexcept { return exitShortfall_; }

  // The quantity an order answer's or status answer's payload says was filled ("executedQty" of the
  // exchange's order text); none when it does not say.
  static std::optional<double> filledQuantityIn(std::string_view payload);
  // True when the payload is the exchange's answer for an order id it does not hold ("code" -2013).
  static bool saysNoSuchOrder(std::string_view payload);
  // The average price the payload says the order filled at ("avgPrice" of the order text); none when it does
  // not say or gives no price above 0.
  static std::optional<double> averagePriceIn(std::string_view payload);

  // The value as fixed-point text with exactly `precision` fraction digits (0 to 340), rounded half away
  // from zero on its shortest decimal; std::invalid_argument for another precision.
  static std::string formatPrecision(double value, int32_t precision);

 private:
  struct OrderTexts;
  // An order's last answer; `unknown` when no answer settled it and the bot could not say whether the
  // exchange has it: it may be there.
  struct OrderAnswer {
    grpc::service::generated::CreateOrderResponse response;
    bool unknown = false;
    bool accepted() const { return response.issuccess(); }
  };
  // What a status query found for an order: placed (its answer), ended or refused there (`known`), or
  // nothing known (the query failed, or the exchange does not know the id yet).
  struct Lookup {
    std::optional<grpc::service::generated::CreateOrderResponse> placed;
    bool known = false;
  };

  // The order text's own member `name` as a number of at least 0; none when absent or not such a number.
  static std::optional<double> numberMemberOf(std::string_view payload, const char* name);

  bool processEntryTrade(const engine::TradePtr& trade, const engine::CoinInfoPtr& coinInfo);
  bool processExitTrade(const engine::TradePtr& trade, const engine::CoinInfoPtr& coinInfo);
  // Records an accepted entry whose protection failed, after closing it when the exchange lets us.
  // `unknown` names the protective orders whose outcome is unknown: they are cancelled too.
  bool closeUnprotectedEntry(const engine::TradePtr& trade, const engine::CoinInfoPtr& coinInfo,
                             const OrderTexts& texts, const std::string& refused,
                             const std::vector<std::string>& unknown);
  // The quantity the accepted market order (`what`: "entry" or "exit") filled: none when the exchange reports
  // it ended unfilled. With `unconfirmed` (orders that close a position), an order answered NEW whose status
  // cannot be read sets it and answers none; otherwise such an order counts as filled.
  std::optional<double> openedQuantity(const grpc::service::generated::CreateOrderResponse& answer,
                                       const std::string& symbol, const std::string& orderId, double sent,
                                       const char* what, bool* unconfirmed = nullptr);
  // The order with its retries; never throws for a failed call. A refused answer is one whose `isSuccess`
  // is false (for an order whose calls all failed, a made-up one carrying the last failure). Once a call had
  // an unknown outcome, a later refusal does not settle the order: the bot is asked once more, and when it
  // cannot say, the answer is `unknown`. Retries end early once `giveUp` is triggered.
  OrderAnswer createOrder(const std::string& orderId, const std::string& symbol,
                                                            int32_t side, int32_t type, const std::string& price,
                                                            const std::string& quantity,
                                                            std::stop_token giveUp = {});
  // An accepted answer for an order the exchange already has; not known when the bot cannot say.
  Lookup findPlacedOrder(const std::string& symbol, const std::string& orderId);
  double executedPriceOf(const grpc::service::generated::CreateOrderResponse& answer, double tradePrice);
  // True when the cancel was accepted; `payload` gets the cancel answer's text.
  bool cancelPlacedOrder(const std::string& symbol, const std::string& orderId, std::string* payload = nullptr);
  // Cancels the rest of a market order that filled `filled` of `sent`; answers what it filled in the end (at
  // least `filled`), none when neither the cancel nor the order's status settle it.
  std::optional<double> cancelRestOf(const std::string& symbol, const std::string& orderId, double filled,
                                     double sent);

  std::shared_ptr<ExchangeGrpcConnector> exchangeGrpcConnector_;
  double takerFee_;
  common::Sleeper sleeper_;
  std::stop_token stop_;
  bool heldBackAnEntry_ = false;
  bool exitOutcomeUnknown_ = false;
  std::optional<double> exitShortfall_;
  std::vector<std::string> ordersToCancel_;
  std::vector<UnconfirmedOrder> unconfirmedOrders_;
  std::vector<UnconfirmedOrder> reversingOrders_;
  std::shared_ptr<spdlog::logger> logger_;
};

}  // namespace marovex::online
