#pragma once
// The client side of the strategy service on one channel to a bot: the eight blocking unary calls and
// the server-streaming `StreamCandle`. Every call starts with empty request metadata and no wait-for-ready
// (a bot that cannot be reached fails the call at once), and is never retried. A unary call has no deadline
// unless the client was made with a timeout, which then bounds each of its unary calls (DEADLINE_EXCEEDED
// when it passes); streams never have one.
//
// A blocking call runs wholly on the caller's thread (so it may be made from a stream callback) and
// returns the bot's answer or throws StatusError: the call's status when it is not OK, CANCELLED when
// the answer cannot be decoded or a second answer follows it, INTERNAL when there is no answer, and
// CANCELLED "Thread interrupted" when the caller's stop token is
// triggered before or while it waits (the call is then cancelled). `createOrder` refuses, before
// sending, a side or type number that the schema does not declare (std::invalid_argument).
//
// A BotClient is immutable after construction and may be shared by any number of threads.

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>

#include <grpcpp/channel.h>
#include <grpcpp/generic/generic_stub.h>

#include "protocol/candle_stream.h"
#include "protocol/coin_service.pb.h"

namespace marovex::protocol {

namespace pb = ::marovex::grpc::service::generated;

class BotClient {
 public:
  explicit BotClient(std::shared_ptr<::grpc::Channel> channel,
                     std::optional<std::chrono::milliseconds> timeout = std::nullopt);

  pb::GetTimeTravelResponse getTimeTravel(const pb::GetTimeTravelRequest& request,
                                          std::stop_token stop = {}) const;
  // The same call decoded into `into`, which should be empty: made on an arena, the answer's parts are too.
  void getTimeTravel(const pb::GetTimeTravelRequest& request, pb::GetTimeTravelResponse& into,
                     std::stop_token stop = {}) const;
  pb::CreateBackTestResponse createBackTest(const pb::CreateBackTestRequest& request,
                                            std::stop_token stop = {}) const;
  pb::CreateOnlineResponse createOnlineRun(const pb::CreateOnlineRunRequest& request,
                                           std::stop_token stop = {}) const;
  pb::GetTradeMetadataResponse getTradeMetadata(const pb::GetTradeMetadataRequest& request,
                                                std::stop_token stop = {}) const;
  pb::GetSignalResponse getSignal(const pb::GetSignalRequest& request,
                                  std::stop_token stop = {}) const;
  pb::GetOrderStatusResponse getOrderStatus(const pb::GetOrderStatusRequest& request,
                                            std::stop_token stop = {}) const;
  pb::CreateOrderResponse createOrder(const pb::CreateOrderRequest& request,
                                      std::stop_token stop = {}) const;
  // The answer is returned so that callers can see whether the bot reports the cancel as done.
  pb::CancelOrderResponse cancelOrder(const pb::CancelOrderRequest& request,
                                      std::stop_token stop = {}) const;

  // Starts the stream and returns at once; see candle_stream.h for how the observer is called and how long
  // this client must be kept.
  std::shared_ptr<CandleStream> streamCandle(const pb::StreamCandleRequest& request,
                                             std::shared_ptr<CandleStreamObserver> observer) const;
  // The same stream read on the calling thread, which the observer's calls then run on: returns once the
  // observer's `onError` or `onCompleted` has returned. A triggered `stop` cancels the call (`onError`
  // with CANCELLED follows unless the end came first).
  void readCandleStream(const pb::StreamCandleRequest& request, CandleStreamObserver& observer,
                        std::stop_token stop = {}) const;

  const std::shared_ptr<::grpc::Channel>& channel() const { return channel_; }

 private:
  template <class Response>
  Response call(const char* method, const google::protobuf::MessageLite& request,
                std::stop_token stop) const;
  void callInto(const char* method, const google::protobuf::MessageLite& request, std::stop_token stop,
                google::protobuf::Message& into) const;

  std::shared_ptr<::grpc::Channel> channel_;
  std::shared_ptr<::grpc::GenericStub> stub_;
  std::optional<std::chrono::milliseconds> timeout_;
};

}  // namespace marovex::protocol
