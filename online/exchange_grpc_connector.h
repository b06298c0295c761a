#pragma once
// A live run's gateway to the exchange, which the bot process stands in front of: creating the run,
// placing, inspecting and cancelling orders, and the candle stream. It turns plain arguments into requests
// and hands the answers back; it decides nothing about trading. Whether an order was accepted is the
// answer's `isSuccess`, passed on unexamined.
//
// One live channel to the bot's address. `createOnline` waits at most `timeouts.createOnlineRun`, every
// other unary call at most `timeouts.call`; a failed call (bot unreachable, an error status, the time
// passed) throws protocol::StatusError and is never retried here. A side, type or text the schema cannot
// carry is refused (std::invalid_argument) before anything is sent.
//
// `streamCandle` reads each stream on a thread of its own that the connector owns: a candle's handler runs
// to its end before the next candle is read, and may make blocking calls through this connector or any
// other client. `cancelStreams` cancels them without waiting (a handler that is running goes on to its
// end, its calls untouched); `stopStreams` and the destructor also join their threads, waiting for such a
// handler to return, so they must not run on one of those threads. Otherwise thread-safe.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "online/live_call_timeouts.h"
#include "protocol/bot_client.h"
#include "protocol/coin_service.pb.h"
#include "protocol/status_error.h"

namespace spdlog {
class logger;
}

namespace marovex::online {

class ExchangeGrpcConnector {
 public:
  using CandleConsumer = std::function<void(const grpc::service::generated::Candle&)>;
  using ErrorConsumer = std::function<void(const protocol::StatusError&)>;
  using CompletedConsumer = std::function<void()>;

  explicit ExchangeGrpcConnector(const std::string& address,
                                 LiveCallTimeouts timeouts = LiveCallTimeouts::fromSettings());
  ~ExchangeGrpcConnector();
  ExchangeGrpcConnector(const ExchangeGrpcConnector&) = delete;
  ExchangeGrpcConnector& operator=(const ExchangeGrpcConnector&) = delete;

  // One `CreateOnlineRun` call; the answer whole (run id, history candles, other time frames). A triggered
  // `stop` cancels it (CANCELLED "Thread interrupted").
  grpc::service::generated::CreateOnlineResponse createOnline(
      const std::string& exchange, const std::string& symbol, int32_t mainInterval,
      const std::vector<int32_t>& otherIntervals, const std::vector<int32_t>& btcDomIntervals,
      double initBalance, int32_t initBar, bool isEnableCloseMode, double makerFee, double takerFee,
      int32_t pricePrecision, int32_t quantityPrecision, int32_t tickSize, int32_t botOrderType,
      const std::map<std::string, std::string>& config, std::stop_token stop = {}) const;

  // One `CreateOrder` call. `side` 0 buy, 1 sell; `type` 0 market, 1 limit, 2 stop-loss market,
  // 3 take-profit market; the price and quantity texts are sent as they are.
  grpc::service::generated::CreateOrderResponse createOrder(const std::string& orderId, const std::string& symbol,
                                                            int32_t side, int32_t type, const std::string& price,
                                                            const std::string& quantity) const;

  // One `GetOrderStatus` call; logs the answer at info level. An answer FILLED without `isSuccess` still
  // counts as FILLED (with a warning). A number the schema does not name reads as UNRECOGNIZED.
  grpc::service::generated::OrderStatus getOrderStatus(const std::string& symbol, const std::string& orderId) const;
  // The same call with the whole answer, for callers that also weigh `isSuccess`.
  grpc::service::generated::GetOrderStatusResponse getOrderStatusResponse(const std::string& symbol,
                                                                          const std::string& orderId) const;

  // One `CancelOrder` call; the answer whole: its `isSuccess` says whether the bot cancelled the order.
  grpc::service::generated::CancelOrderResponse cancelOrder(const std::string& symbol,
                                                            const std::string& orderId) const;

  // Starts the stream on a new thread and returns at once. Each response's candle goes to
  // `candleConsumer` (the empty candle when a response has none); then `errorConsumer` gets the failure
  // (a throwing `candleConsumer` cancels the stream: CANCELLED) or `completedConsumer` is called. Nothing
  // reconnects.
  void streamCandle(const grpc::service::generated::StreamCandleRequest& request, CandleConsumer candleConsumer,
                    ErrorConsumer errorConsumer, CompletedConsumer completedConsumer);

  // Cancels every stream started so far, and every one started later as it starts; returns at once.
  void cancelStreams();
  // As `cancelStreams`, then waits until each stream's thread has ended; the unary calls stay usable.
  void stopStreams();

 private:
  std::shared_ptr<spdlog::logger> logger_;
  protocol::BotClient createClient_;  // bounded by the create timeout
  protocol::BotClient client_;        // the same channel, bounded by the call timeout
  std::mutex streamsMutex_;
  bool streamsCancelled_ = false;
  std::vector<std::jthread> streams_;  // last: stopped and joined before the clients go
};

}  // namespace marovex::online
