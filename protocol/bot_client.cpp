#include "protocol/bot_client.h"

#include <stdexcept>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <grpcpp/client_context.h>
#include <grpcpp/completion_queue.h>

#include "protocol/grpc_wire.h"
#include "protocol/message_access.h"

namespace marovex::protocol {

namespace {

constexpr const char* THREAD_INTERRUPTED = "Thread interrupted";

// The completion queue of one call, driven by the calling thread alone. Completions may come in
// any order; each is kept until it is waited for.
class CallQueue {
 public:
  CallQueue() = default;
  CallQueue(const CallQueue&) = delete;
  CallQueue& operator=(const CallQueue&) = delete;
  ~CallQueue() {
    queue_.Shutdown();
    void* tag = nullptr;
    bool ok = false;
    while (queue_.Next(&tag, &ok)) {
    }
  }

  ::grpc::CompletionQueue* get() { return &queue_; }

  // Waits until the operation tagged `wanted` has completed; its ok flag.
  bool await(const void* wanted) {
    while (true) {
      for (auto done = completed_.begin(); done != completed_.end(); ++done) {
        if (done->first == wanted) {
          const bool ok = done->second;
          completed_.erase(done);
          return ok;
        }
      }
      void* tag = nullptr;
      bool ok = false;
      queue_.Next(&tag, &ok);  // never false: the queue is shut down only by the destructor
      completed_.emplace_back(tag, ok);
    }
  }

 private:
  ::grpc::CompletionQueue queue_;
  std::vector<std::pair<const void*, bool>> completed_;
};

}  // namespace

BotClient::BotClient(std::shared_ptr<::grpc::Channel> channel)
    : channel_(std::move(channel)), stub_(std::make_shared<::grpc::GenericStub>(channel_)) {}

template <class Response>
Response BotClient::call(const char* method, const google::protobuf::MessageLite& request,
                         std::stop_token stop) const {
  if (stop.stop_requested()) {
    throw StatusError(::grpc::StatusCode::CANCELLED, THREAD_INTERRUPTED);
  }
  auto requestBytes = toByteBuffer(request);
  ::grpc::ClientContext context;
  // A streaming call with this thread as its only driver: the typed unary reader waits for ever
  // when a bot sends a second answer message, while a stream lets us see that message and fail.
  CallQueue queue;
  ::grpc::ByteBuffer answer;
  ::grpc::ByteBuffer extra;
  ::grpc::Status status;
  bool gotAnswer = false;
  bool gotExtra = false;
  {
    std::stop_callback cancelOnStop(stop, [&context] { context.TryCancel(); });
    const auto stream = stub_->PrepareCall(&context, methodPath(method), queue.get());
    stream->StartCall(&context);
    queue.await(&context);
    stream->WriteLast(requestBytes, ::grpc::WriteOptions(), &requestBytes);
    stream->Read(&answer, &answer);
    gotAnswer = queue.await(&answer);
    if (gotAnswer) {
      stream->Read(&extra, &extra);
      gotExtra = queue.await(&extra);
      if (gotExtra) {
        context.TryCancel();
      }
    }
    queue.await(&requestBytes);
    stream->Finish(&status, &status);
    queue.await(&status);
  }

  if (gotExtra) {
    throw StatusError(::grpc::StatusCode::CANCELLED,
                      fmt::format("More than one answer message received for {}", method),
                      StatusError::trailersOf(context));
  }
  if (!status.ok()) {
    if (status.error_code() == ::grpc::StatusCode::CANCELLED && stop.stop_requested()) {
      throw StatusError(::grpc::StatusCode::CANCELLED, THREAD_INTERRUPTED,
                        StatusError::trailersOf(context));
    }
    throw StatusError(status, StatusError::trailersOf(context));
  }
  if (!gotAnswer) {
    throw StatusError(::grpc::StatusCode::INTERNAL,
                      fmt::format("No answer message received for {}", method),
                      StatusError::trailersOf(context));
  }
  Response response;
  if (!parseByteBuffer(answer, response)) {
    throw StatusError(::grpc::StatusCode::CANCELLED,
                      fmt::format("Could not decode the bot's {}", Response::descriptor()->name()),
                      StatusError::trailersOf(context));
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
