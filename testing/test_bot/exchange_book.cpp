/*
 * Turns a bot's three order calls into lookups and changes of one in-memory order table. Tests
 * script faults and fills through the setters, the handlers consult that script when a call
 * arrives, and the read methods hand back copies of what was booked or cancelled. One mutex guards
 * the table and the script, since calls may come in on other threads than the test's. Exchange
 * refusals travel as an OK call whose payload holds a code and message, while scripted outages end
 * the call with a gRPC status.
 */
#include "testing/test_bot/exchange_book.h"

#include <fmt/format.h>

#include <utility>

namespace marovex::testing {

namespace {

::grpc::Status unavailable() { return ::grpc::Status(::grpc::StatusCode::UNAVAILABLE, "exchange unreachable"); }

}  // namespace

ExchangeBook::ExchangeBook(TestBot& bot) {
  // The handlers reach the book through `this`, so no call may arrive once the book is gone.
  bot.answer<pb::CreateOrderRequest>([this](const pb::CreateOrderRequest& r) { return create(r); });
  bot.answer<pb::GetOrderStatusRequest>([this](const pb::GetOrderStatusRequest& r) { return status(r); });
  bot.answer<pb::CancelOrderRequest>([this](const pb::CancelOrderRequest& r) { return cancel(r); });
}

void ExchangeBook::loseAnswersAfterBooking(pb::OrderType type, ::grpc::StatusCode code, int times, int after) {
  std::lock_guard lock(mutex_);
  // Assigning replaces an earlier script for the type and so restarts both counts.
  lostAnswers_[type] = {code, times, after};
}

void ExchangeBook::failCalls(pb::OrderType type, bool fail) {
  std::lock_guard lock(mutex_);
  if (fail) {
    failingTypes_.insert(type);
  } else {
    failingTypes_.erase(type);
  }
}

void ExchangeBook::refuse(pb::OrderType type, bool refuse) {
  std::lock_guard lock(mutex_);
  if (refuse) {
    refusedTypes_.insert(type);
  } else {
    refusedTypes_.erase(type);
  }
}

void ExchangeBook::failStatusQueries(bool fail, std::set<std::string> onlyFor) {
  std::lock_guard lock(mutex_);
  failStatus_ = fail;
  // The set is replaced, not added to, and is consulted only while `failStatus_` is on; empty
  // means every id, booked or not.
  failStatusFor_ = std::move(onlyFor);
}

void ExchangeBook::leaveOutSuccess(bool leaveOut) {
  std::lock_guard lock(mutex_);
  leaveOutSuccess_ = leaveOut;
}

void ExchangeBook::failStatusQueriesOf(pb::OrderType type) {
  std::lock_guard lock(mutex_);
  failStatusOfTypes_.insert(type);
}

void ExchangeBook::fillOnCancel(pb::OrderType type, bool fill) {
  std::lock_guard lock(mutex_);
  if (fill) {
    fillOnCancel_.insert(type);
  } else {
    fillOnCancel_.erase(type);
  }
}

void ExchangeBook::fillPartOnCancel(pb::OrderType type, std::string executedQty) {
  std::lock_guard lock(mutex_);
  fillPartOnCancel_[type] = std::move(executedQty);
}

void ExchangeBook::setMarketFill(MarketFill fill) {
  std::lock_guard lock(mutex_);
  marketFill_ = std::move(fill);
}

void ExchangeBook::queueMarketFill(MarketFill fill) {
  std::lock_guard lock(mutex_);
  queuedFills_.push_back(std::move(fill));
}

// Resets the script along with the orders, but the handlers stay installed, so the bot goes on
// answering from the empty book.
void ExchangeBook::clear() {
  std::lock_guard lock(mutex_);
  orders_.clear();
  bookingOrder_.clear();
  cancels_.clear();
  lostAnswers_.clear();
  failingTypes_.clear();
  refusedTypes_.clear();
  fillOnCancel_.clear();
  fillPartOnCancel_.clear();
  failStatus_ = false;
  leaveOutSuccess_ = false;
  failStatusFor_.clear();
  failStatusOfTypes_.clear();
  marketFill_ = {};
  queuedFills_.clear();
}

void ExchangeBook::set(const std::string& clientId, pb::OrderStatus status, const std::string& executedQty,
                       const std::string& avgPrice) {
  std::lock_guard lock(mutex_);
  // An id that is not booked throws std::out_of_range, so a test cannot set the state of an order
  // that never arrived.
  Order& order = orders_.at(clientId);
  order.status = status;
  if (!avgPrice.empty()) order.avgPrice = avgPrice;
  if (!executedQty.empty()) {
    order.executedQty = executedQty;
  } else if (status == pb::FILLED) {
    order.executedQty = order.request.quantity();
  }
}

void ExchangeBook::forget(const std::string& clientId) {
  std::lock_guard lock(mutex_);
  orders_.erase(clientId);
  // Both containers must lose the id: `booked` looks up each id of `bookingOrder_` with `at`,
  // which would throw for a leftover one. Past cancels of the id stay listed.
  std::erase(bookingOrder_, clientId);
}

std::optional<ExchangeBook::Order> ExchangeBook::order(const std::string& clientId) const {
  std::lock_guard lock(mutex_);
  const auto found = orders_.find(clientId);
  if (found == orders_.end()) return std::nullopt;
  return found->second;
}

std::vector<std::string> ExchangeBook::booked(pb::OrderType type) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> ids;
  for (const auto& id : bookingOrder_) {
    if (orders_.at(id).request.type() == type) ids.push_back(id);
  }
  return ids;
}

std::vector<std::string> ExchangeBook::cancelsAsked() const {
  std::lock_guard lock(mutex_);
  return cancels_;
}

// Takes no lock, because the handlers call it while holding the mutex, which is not recursive.
// Doubled braces are fmt's escape for literal ones. A new order "a1" for 0.5 gives
// {"clientOrderId":"a1","status":"NEW","origQty":"0.5","executedQty":"0"}.
std::string ExchangeBook::payloadOf(const Order& order) {
  const std::string avgPrice = order.avgPrice.empty() ? "" : fmt::format(R"(,"avgPrice":"{}")", order.avgPrice);
  return fmt::format(R"({{"clientOrderId":"{}","status":"{}","origQty":"{}","executedQty":"{}"{}}})",
                     order.request.orderid(), pb::OrderStatus_Name(order.status), order.request.quantity(),
                     order.executedQty, avgPrice);
}

Reply<pb::CreateOrderResponse> ExchangeBook::create(const pb::CreateOrderRequest& r) {
  std::lock_guard lock(mutex_);
  if (failingTypes_.contains(r.type())) return unavailable();
  pb::CreateOrderResponse answer;
  answer.set_orderid(r.orderid());
  // Checked before the refusal, so a booked id sent again is a duplicate even when its type is now
  // refused. Neither answer uses up a queued fill or a lost answer.
  if (orders_.contains(r.orderid())) {
    answer.set_payload("{\"code\":-4116,\"msg\":\"Duplicate clientOrderId\"}");
    return answer;
  }
  if (refusedTypes_.contains(r.type())) {
    answer.set_payload("{\"code\":-2019,\"msg\":\"insufficient margin\"}");
    return answer;
  }
  Order order{r, pb::NEW, "0", ""};
  // A protective order executes later: its answer carries no price.
  std::string executedPrice = r.type() == pb::MARKET ? r.price() : std::string("0");
  if (r.type() == pb::MARKET) {
    MarketFill fill = marketFill_;
    if (!queuedFills_.empty()) {
      fill = std::move(queuedFills_.front());
      queuedFills_.pop_front();
    }
    pb::OrderStatus status = pb::FILLED;
    // Parse leaves `status` alone when the name is unknown, so such an order is booked as FILLED
    // while the answer still carries the scripted text.
    pb::OrderStatus_Parse(fill.status, &status);
    order.status = status;
    order.executedQty = !fill.executedQty.empty() ? fill.executedQty
                        : status == pb::FILLED    ? r.quantity()
                                                  : "0";
    if (!fill.executedPrice.empty()) executedPrice = fill.executedPrice;
    answer.set_status(fill.status);
  } else {
    answer.set_status("NEW");
  }
  // Booking comes before the loss check, so an order whose answer is lost can still be found by a
  // status query, and a retry with its id meets the duplicate refusal.
  orders_.emplace(r.orderid(), order);
  bookingOrder_.push_back(r.orderid());
  if (auto lost = lostAnswers_.find(r.type()); lost != lostAnswers_.end()) {
    LostAnswers& losing = lost->second;
    // Counts only booked orders of the type. With `after` 2 and `times` 1, the first two are
    // answered, the third is lost and the fourth is answered again.
    if (losing.after > 0) {
      --losing.after;
    } else if (losing.times > 0) {
      --losing.times;
      return ::grpc::Status(losing.code, "answer lost");
    }
  }
  answer.set_issuccess(true);
  answer.set_executedprice(executedPrice);
  answer.set_payload(payloadOf(order));
  return answer;
}

Reply<pb::GetOrderStatusResponse> ExchangeBook::status(const pb::GetOrderStatusRequest& r) {
  std::lock_guard lock(mutex_);
  if (failStatus_ && (failStatusFor_.empty() || failStatusFor_.contains(r.orderid()))) return unavailable();
  pb::GetOrderStatusResponse answer;
  const auto found = orders_.find(r.orderid());
  // Failing by type needs the booked request to know the type, so an unknown id passes on to the
  // not-found answer.
  if (found != orders_.end() && failStatusOfTypes_.contains(found->second.request.type())) return unavailable();
  if (found == orders_.end()) {
    answer.set_status(pb::NEW);
    answer.set_payload("{\"code\":-2013,\"msg\":\"Order does not exist.\"}");
    return answer;
  }
  answer.set_status(found->second.status);
  answer.set_issuccess(!leaveOutSuccess_);
  answer.set_payload(payloadOf(found->second));
  return answer;
}

Reply<pb::CancelOrderResponse> ExchangeBook::cancel(const pb::CancelOrderRequest& r) {
  std::lock_guard lock(mutex_);
  // Noted before any check, so refused and repeated cancels are listed too.
  cancels_.push_back(r.orderid());
  pb::CancelOrderResponse answer;
  answer.set_orderid(r.orderid());
  const auto found = orders_.find(r.orderid());
  if (found == orders_.end()) {
    answer.set_payload("{\"code\":-2011,\"msg\":\"Unknown order sent.\"}");
    return answer;
  }
  Order& order = found->second;
  // Filling here makes the open-status check below refuse the cancel, as when a fill overtakes it.
  if (fillOnCancel_.contains(order.request.type()) &&
      (order.status == pb::NEW || order.status == pb::PARTIALLY_FILLED)) {
    order.status = pb::FILLED;
    order.executedQty = order.request.quantity();
  }
  // The status stays NEW so that the cancel still goes through: an order for 1 with a part of
  // "0.4" ends CANCELED with executedQty "0.4". An order already PARTIALLY_FILLED keeps its own
  // quantity.
  if (const auto part = fillPartOnCancel_.find(order.request.type());
      part != fillPartOnCancel_.end() && order.status == pb::NEW) {
    order.executedQty = part->second;
  }
  if (order.status != pb::NEW && order.status != pb::PARTIALLY_FILLED) {
    answer.set_payload("{\"code\":-2011,\"msg\":\"Unknown order sent.\"}");
    return answer;
  }
  order.status = pb::CANCELED;
  answer.set_issuccess(true);
  answer.set_payload(payloadOf(order));
  return answer;
}

}  // namespace marovex::testing
