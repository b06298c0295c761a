#include "protocol/bot_client.h"

#include <stdexcept>
#include <utility>

#include <fmt/format.h>
#include <grpcpp/client_context.h>
#include <grpcpp/completion_queue.h>

#include "protocol/grpc_wire.h"
#include "protocol/message_access.h"

namespace marovex::protocol {

namespace {

constexpr const char* THREAD_INTERRUPTED = "Thread interrupted";

StatusError::Trailers trailersOf(const ::grpc::ClientContext& context) {
  StatusError::Trailers trailers;
  for (const auto& [key, value] : context.GetServerTrailingMetadata()) {
    trailers.emplace(std::string(key.data(), key.size()), std::string(value.data(), value.size()));
  }
  return trailers;
}

}  // namespace

BotClient::BotClient(std::shared_ptr<::grpc::Channel> channel)
    : channel_(std::move(channel)), stub_(std::make_shared<::grpc::GenericStub>(channel_)) {}

template <class Response>
Response BotClient::call(const char* method, const google::protobuf::MessageLite& request,
                         std::stop_token stop) const {
  if (stop.stop_requested()) {
    throw StatusError(::grpc::StatusCode::CANCELLED, THREAD_INTERRUPTED);
  }
  const auto requestBytes = toByteBuffer(request);
  ::grpc::ClientContext context;
  ::grpc::CompletionQueue queue;  // this call's own queue, driven by this thread alone
  ::grpc::ByteBuffer answer;
  ::grpc::Status status;
  auto reader = stub_->PrepareUnaryCall(&context, methodPath(method), requestBytes, &queue);
  reader->StartCall();
  reader->Finish(&answer, &status, &answer);
  {
    std::stop_callback cancelOnStop(stop, [&context] { context.TryCancel(); });
    void* tag = nullptr;
    bool ok = false;
    queue.Next(&tag, &ok);
  }
  queue.Shutdown();
  void* tag = nullptr;
  bool ok = false;
  while (queue.Next(&tag, &ok)) {
  }

  if (!status.ok()) {
    if (status.error_code() == ::grpc::StatusCode::CANCELLED && stop.stop_requested()) {
      throw StatusError(::grpc::StatusCode::CANCELLED, THREAD_INTERRUPTED, trailersOf(context));
    }
    throw StatusError(status, trailersOf(context));
  }
  if (!answer.Valid()) {
    throw StatusError(::grpc::StatusCode::INTERNAL,
                      fmt::format("No answer message received for {}", method), trailersOf(context));
  }
  Response response;
  if (!parseByteBuffer(answer, response)) {
    throw StatusError(::grpc::StatusCode::CANCELLED,
                      fmt::format("Could not decode the bot's {}", Response::descriptor()->name()),
                      trailersOf(context));
  }
  return response;
}

pb::GetTimeTravelResponse BotClient::getTimeTravel(const pb::GetTimeTravelRequest& request,
                                                   std::stop_token stop) const {
  return call<pb::GetTimeTravelResponse>("GetTimeTravel", request, std::move(stop));
}

pb::CreateBackTestResponse BotClient::createBackTest(const pb::CreateBackTestRequest& request,
                                                     std::stop_token stop) const {
  return call<pb::CreateBackTestResponse>("CreateBackTest", request, std::move(stop));
}

pb::CreateOnlineResponse BotClient::createOnlineRun(const pb::CreateOnlineRunRequest& request,
                                                    std::stop_token stop) const {
  return call<pb::CreateOnlineResponse>("CreateOnlineRun", request, std::move(stop));
}

pb::GetTradeMetadataResponse BotClient::getTradeMetadata(const pb::GetTradeMetadataRequest& request,
                                                         std::stop_token stop) const {
  return call<pb::GetTradeMetadataResponse>("GetTradeMetadata", request, std::move(stop));
}

pb::GetSignalResponse BotClient::getSignal(const pb::GetSignalRequest& request,
                                           std::stop_token stop) const {
  return call<pb::GetSignalResponse>("GetSignal", request, std::move(stop));
}

pb::GetOrderStatusResponse BotClient::getOrderStatus(const pb::GetOrderStatusRequest& request,
                                                     std::stop_token stop) const {
  return call<pb::GetOrderStatusResponse>("GetOrderStatus", request, std::move(stop));
}

pb::CreateOrderResponse BotClient::createOrder(const pb::CreateOrderRequest& request,
                                               std::stop_token stop) const {
  // An undeclared number would reach the bot as an order of a kind nobody asked for.
  if (!isDeclared(request.side()) || !isDeclared(request.type())) {
    throw std::invalid_argument(UNKNOWN_ENUM_VALUE_MESSAGE);
  }
  return call<pb::CreateOrderResponse>("CreateOrder", request, std::move(stop));
}

pb::CancelOrderResponse BotClient::cancelOrder(const pb::CancelOrderRequest& request,
                                               std::stop_token stop) const {
  return call<pb::CancelOrderResponse>("CancelOrder", request, std::move(stop));
}

}  // namespace marovex::protocol
