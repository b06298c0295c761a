/*
 * Translates plain arguments into protobuf requests, sends them over one shared channel, and runs
 * candle streams on threads it owns. Unary calls go straight through one of two clients, which
 * differ in their time limit. A stream's responses pass from the client's read loop through an
 * observer to the caller's callbacks, on the stream's thread. The list of threads and the
 * cancelled flag are shared under one mutex, and once the flag is set it stays set, so a connector
 * whose streams were cancelled still serves unary calls but no longer keeps a stream open.
 */
#include "online/exchange_grpc_connector.h"

#include <utility>

#include "common/logging.h"
#include "protocol/bot_channel.h"
#include "protocol/candle_stream.h"
#include "protocol/message_access.h"

namespace marovex::online {

namespace pb = ::marovex::grpc::service::generated;

namespace {

// Hands a stream's events to the three callbacks.
class ConsumerObserver final : public protocol::CandleStreamObserver {
 public:
  // An empty callback is allowed: each event checks its function first and is dropped when there
  // is none.
  ConsumerObserver(ExchangeGrpcConnector::CandleConsumer candle, ExchangeGrpcConnector::ErrorConsumer error,
                   ExchangeGrpcConnector::CompletedConsumer completed)
      : candle_(std::move(candle)), error_(std::move(error)), completed_(std::move(completed)) {}

  void onNext(const pb::StreamCandleResponse& response) override {
    if (candle_) candle_(response.candle());
  }
  void onError(const protocol::StatusError& error) override {
    if (error_) error_(error);
  }
  void onCompleted() override {
    if (completed_) completed_();
  }

 private:
  ExchangeGrpcConnector::CandleConsumer candle_;
  ExchangeGrpcConnector::ErrorConsumer error_;
  ExchangeGrpcConnector::CompletedConsumer completed_;
};

}  // namespace

// client_ takes its channel from createClient_, so createClient_ must stay declared before it in
// the class: members are initialised in declaration order, not in the order written here.
ExchangeGrpcConnector::ExchangeGrpcConnector(const std::string& address, LiveCallTimeouts timeouts)
    : logger_(common::getLogger("marovex.core.online.ExchangeGrpcConnector")),
      createClient_(protocol::createBotChannel(address, protocol::BotChannelKind::Live), timeouts.createOnlineRun),
      client_(createClient_.channel(), timeouts.call) {}

ExchangeGrpcConnector::~ExchangeGrpcConnector() { stopStreams(); }

// Only signals. The threads stay in streams_, so a later stopStreams or the destructor can still
// join them.
void ExchangeGrpcConnector::cancelStreams() {
  std::lock_guard lock(streamsMutex_);
  streamsCancelled_ = true;
  for (auto& stream : streams_) stream.request_stop();
}

// Moves the threads out under the lock and joins them outside it. A stream that a handler starts
// meanwhile goes into the emptied streams_ and finds the flag already set, so it is told to stop
// at once.
void ExchangeGrpcConnector::stopStreams() {
  std::vector<std::jthread> streams;
  {
    std::lock_guard lock(streamsMutex_);
    streamsCancelled_ = true;
    streams.swap(streams_);
  }
  // Stop is requested on every thread before the first join, so the streams wind down together.
  // Joining them one by one through the jthread destructor alone would signal the next only after
  // the previous had ended.
  for (auto& stream : streams) stream.request_stop();
  streams.clear();  // joins, without the lock: a handler may still start a stream of its own meanwhile
}

pb::CreateOnlineResponse ExchangeGrpcConnector::createOnline(
    const std::string& exchange, const std::string& symbol, int32_t mainInterval,
    const std::vector<int32_t>& otherIntervals, const std::vector<int32_t>& btcDomIntervals, double initBalance,
    int32_t initBar, bool isEnableCloseMode, double makerFee, double takerFee, int32_t pricePrecision,
    int32_t quantityPrecision, int32_t tickSize, int32_t botOrderType,
    const std::map<std::string, std::string>& config, std::stop_token stop) const {
  pb::CreateOnlineRunRequest request;
  request.set_exchange(exchange);
  request.set_symbol(symbol);
  request.set_maininterval(mainInterval);
  request.mutable_otherintervals()->Add(otherIntervals.begin(), otherIntervals.end());
  request.mutable_btcdomintervals()->Add(btcDomIntervals.begin(), btcDomIntervals.end());
  request.set_initbalance(initBalance);
  request.set_initbar(initBar);
  request.set_isenableclosemode(isEnableCloseMode);
  request.set_makerfee(makerFee);
  request.set_takerfee(takerFee);
  request.set_priceprecision(pricePrecision);
  request.set_quantityprecision(quantityPrecision);
  request.set_ticksize(tickSize);
  request.set_botordertype(botOrderType);
  request.mutable_config()->insert(config.begin(), config.end());
  return createClient_.createOnlineRun(request, std::move(stop));
}

pb::CreateOrderResponse ExchangeGrpcConnector::createOrder(const std::string& orderId, const std::string& symbol,
                                                           int32_t side, int32_t type, const std::string& price,
                                                           const std::string& quantity) const {
  pb::CreateOrderRequest request;
  request.set_orderid(orderId);
  request.set_symbol(symbol);
  // The conversion throws on a number the enum lacks, and it runs before the call below, so a bad
  // side or type never reaches the bot.
  request.set_side(protocol::requireEnumForNumber<pb::OrderSide>(side));
  request.set_type(protocol::requireEnumForNumber<pb::OrderType>(type));
  request.set_price(price);
  request.set_quantity(quantity);
  return client_.createOrder(request);
}

pb::GetOrderStatusResponse ExchangeGrpcConnector::getOrderStatusResponse(const std::string& symbol,
                                                                         const std::string& orderId) const {
  pb::GetOrderStatusRequest request;
  request.set_orderid(orderId);
  request.set_symbol(symbol);
  auto response = client_.getOrderStatus(request);
  logger_->info("Order {} status: {}, payload: {}", orderId, protocol::enumName(response.status()),
                response.payload());
  // The status wins over the success flag: the mismatch is only logged, and the response goes back
  // unchanged for the caller to weigh.
  if (response.status() == pb::FILLED && !response.issuccess()) {
    logger_->warn("Order {} is reported FILLED without success; counted as filled", orderId);
  }
  return response;
}

pb::OrderStatus ExchangeGrpcConnector::getOrderStatus(const std::string& symbol, const std::string& orderId) const {
  return getOrderStatusResponse(symbol, orderId).status();
}

pb::CancelOrderResponse ExchangeGrpcConnector::cancelOrder(const std::string& symbol,
                                                           const std::string& orderId) const {
  pb::CancelOrderRequest request;
  request.set_orderid(orderId);
  request.set_symbol(symbol);
  auto response = client_.cancelOrder(request);
  // A refused cancel is an ordinary answer, not an exception; callers have to check the success
  // flag themselves.
  if (!response.issuccess()) {
    logger_->warn("Cancel of order {} was not done: {}", orderId, response.payload());
  }
  return response;
}

void ExchangeGrpcConnector::streamCandle(const pb::StreamCandleRequest& request, CandleConsumer candleConsumer,
                                         ErrorConsumer errorConsumer, CompletedConsumer completedConsumer) {
  // Shared ownership keeps the callbacks alive in the thread's function after this method has
  // returned.
  auto observer = std::make_shared<ConsumerObserver>(std::move(candleConsumer), std::move(errorConsumer),
                                                     std::move(completedConsumer));
  // The lock spans both the start of the thread and the check of the flag. A concurrent cancel
  // therefore either finds this stream in the list or has set the flag before it is read, and no
  // stream slips between the two.
  std::lock_guard lock(streamsMutex_);
  // The client and the request are captured by value, so the thread does not depend on the
  // caller's request object, which may be gone before the stream is read.
  auto& stream = streams_.emplace_back([client = client_, request, observer](std::stop_token stop) {
    client.readCandleStream(request, *observer, stop);
  });
  // A stream asked for after the cancel ends at once (CANCELLED), as the ones before it did.
  if (streamsCancelled_) stream.request_stop();
}

}  // namespace marovex::online
