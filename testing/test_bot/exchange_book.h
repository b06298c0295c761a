#pragma once
// Test support: a test bot that is also the exchange. It answers CreateOrder, GetOrderStatus and
// CancelOrder from an order book kept by client order id, the way an exchange behind a bot does: a second
// order with a booked id is refused as a duplicate, a market order fills at once (or ends as scripted), a
// protective order waits as NEW until the test fills, expires or cancels it, and an unknown id is answered as
// not found. Payloads are the exchange's order texts ({"clientOrderId":..,"status":..,"origQty":..,
// "executedQty":..}). Faults are scripted per order type: answers lost after booking, calls that fail
// without booking, refusals, failing status queries, a fill while a cancel is under way.
//
// Installs its handlers on the given bot, which must outlive it. Thread-safe.

#include <grpcpp/support/status.h>

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "testing/test_bot/test_bot.h"

namespace marovex::testing {

class ExchangeBook {
 public:
  struct Order {
    pb::CreateOrderRequest request;
    pb::OrderStatus status = pb::NEW;
    std::string executedQty = "0";
    std::string avgPrice;  // empty: the order text names none
  };
  // How a market order ends when it is booked.
  struct MarketFill {
    std::string status = "FILLED";
    std::string executedPrice;  // empty: the order's price
    std::string executedQty;    // empty: all of it when FILLED, else "0"
  };

  explicit ExchangeBook(TestBot& bot);

  // Orders of `type`, once `after` of them were answered: booked, then the answer is lost (the call ends
  // with `code`), `times` times.
  void loseAnswersAfterBooking(pb::OrderType type, ::grpc::StatusCode code, int times = 1, int after = 0);
  // Orders of `type`: every call fails before reaching the book.
  void failCalls(pb::OrderType type, bool fail = true);
  // Orders of `type`: refused ("insufficient margin"), not booked.
  void refuse(pb::OrderType type, bool refuse = true);
  // Every status query fails (UNAVAILABLE); `onlyFor` limits it to these client ids.
  void failStatusQueries(bool fail, std::set<std::string> onlyFor = {});
  // Status answers carry no isSuccess, as from a bot that fills in only the status and the order text.
  void leaveOutSuccess(bool leaveOut = true);
  // Status queries of booked orders of `type` fail.
  void failStatusQueriesOf(pb::OrderType type);
  // A cancel of an order of `type` finds it filled: the exchange fills it and refuses the cancel.
  void fillOnCancel(pb::OrderType type, bool fill = true);
  // A cancel of an order of `type` still NEW finds `executedQty` of it filled, then cancels the rest.
  void fillPartOnCancel(pb::OrderType type, std::string executedQty);
  // How the next market orders end.
  void setMarketFill(MarketFill fill);
  // How the next market order ends, after those queued before; later ones end as `setMarketFill` says.
  void queueMarketFill(MarketFill fill);

  // Forgets every order, cancel and fault.
  void clear();

  // Sets a booked order's state; `executedQty` empty keeps it (FILLED fills it all); `avgPrice` the price it
  // filled at, when not empty.
  void set(const std::string& clientId, pb::OrderStatus status, const std::string& executedQty = "",
           const std::string& avgPrice = "");
  // The exchange loses a booked order: from now on it is answered as not found.
  void forget(const std::string& clientId);
  std::optional<Order> order(const std::string& clientId) const;
  // Client ids of the booked orders of `type`, in booking order.
  std::vector<std::string> booked(pb::OrderType type) const;
  // Client ids of every cancel asked for, in arrival order.
  std::vector<std::string> cancelsAsked() const;

  // The exchange's order text of an order.
  static std::string payloadOf(const Order& order);

 private:
  Reply<pb::CreateOrderResponse> create(const pb::CreateOrderRequest& request);
  Reply<pb::GetOrderStatusResponse> status(const pb::GetOrderStatusRequest& request);
  Reply<pb::CancelOrderResponse> cancel(const pb::CancelOrderRequest& request);

  mutable std::mutex mutex_;
  std::map<std::string, Order> orders_;
  std::vector<std::string> bookingOrder_;
  std::vector<std::string> cancels_;
  struct LostAnswers {
    ::grpc::StatusCode code;
    int times;
    int after;
  };
  std::map<pb::OrderType, LostAnswers> lostAnswers_;
  std::set<pb::OrderType> failingTypes_;
  std::set<pb::OrderType> refusedTypes_;
  std::set<pb::OrderType> fillOnCancel_;
  std::map<pb::OrderType, std::string> fillPartOnCancel_;
  bool failStatus_ = false;
  bool leaveOutSuccess_ = false;
  std::set<std::string> failStatusFor_;
  std::set<pb::OrderType> failStatusOfTypes_;
  MarketFill marketFill_;
  std::deque<MarketFill> queuedFills_;
};

}  // namespace marovex::testing
