/*
 * Sends requests to a bot as gRPC calls that block the calling thread, and reports a failed call
 * as a StatusError. The public methods supply the remote method's name and response type; callInto
 * does the shared work of serializing the request, running one generic stream on a queue of its
 * own and judging the result. Context, queue and buffers are locals of that one call, so calls
 * share only the channel, the stub and the timeout. A stop request cancels the call in progress.
 */
#include "protocol/bot_client.h"

#include <chrono>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>
#include <grpcpp/client_context.h>

#include "protocol/call_queue.h"
#include "protocol/grpc_wire.h"
#include "protocol/message_access.h"

namespace marovex::protocol {

namespace {

constexpr const char* THREAD_INTERRUPTED = "Thread interrupted";

}  // namespace

// The stub is built from channel_ because the parameter has been moved from by then, so channel_
// must stay declared before stub_ in the class.
BotClient::BotClient(std::shared_ptr<::grpc::Channel> channel, std::optional<std::chrono::milliseconds> timeout)
    : channel_(std::move(channel)), stub_(std::make_shared<::grpc::GenericStub>(channel_)), timeout_(timeout) {}

template <class Response>
Response BotClient::call(const char* method, const google::protobuf::MessageLite& request,
                         std::stop_token stop) const {
  Response response;
  callInto(method, request, std::move(stop), response);
  return response;
}

// The target message is first touched when the answer is decoded, so a call that fails earlier
// leaves it as it was.
void BotClient::callInto(const char* method, const google::protobuf::MessageLite& request, std::stop_token stop,
                         google::protobuf::Message& into) const {
  if (stop.stop_requested()) {
    throw StatusError(::grpc::StatusCode::CANCELLED, THREAD_INTERRUPTED);
  }
  auto requestBytes = toByteBuffer(request);
  ::grpc::ClientContext context;
  // Set after serialization, so the timeout covers the stream alone, from its start to its final
  // status. Without a timeout the call gets no deadline.
  if (timeout_) {
    context.set_deadline(std::chrono::system_clock::now() + *timeout_);
  }
  // A streaming call with this thread as its only driver: the typed unary reader waits for ever
  // when a bot sends a second answer message, while a stream lets us see that message and fail.
  CallQueue queue;
  ::grpc::ByteBuffer answer;
  ::grpc::ByteBuffer extra;
  ::grpc::Status status;
  bool gotAnswer = false;
  bool gotExtra = false;
  {
    // If stop was requested since the check above, the constructor runs the callback at once, so
    // the request is not missed. A cancelled call completes its pending operations, which lets the
    // waits below return.
    std::stop_callback cancelOnStop(stop, [&context] { context.TryCancel(); });
    const auto stream = stub_->PrepareCall(&context, methodPath(method), queue.get());
    stream->StartCall(&context);
    // Each operation uses the address of a local as its tag. Reads and writes may begin only after
    // the start's tag has come back.
    queue.await(&context);
    // WriteLast also closes the sending side. gRPC allows one read beside one write, so the write
    // stays pending while the answer is awaited, and its tag may arrive first.
    stream->WriteLast(requestBytes, ::grpc::WriteOptions(), &requestBytes);
    stream->Read(&answer, &answer);
    gotAnswer = queue.await(&answer);
    if (gotAnswer) {
      // After a single answer this read yields false once the bot ends the stream; true means a
      // second message came.
      stream->Read(&extra, &extra);
      gotExtra = queue.await(&extra);
      if (gotExtra) {
        // Without the cancel, a bot that keeps its stream open could hold up Finish.
        context.TryCancel();
      }
    }
    // The write's tag must be collected too before the block ends, since gRPC may use these locals
    // until their operations complete.
    queue.await(&requestBytes);
    stream->Finish(&status, &status);
    queue.await(&status);
  }

  // Tested before the status, because the cancel above normally makes that CANCELLED and would
  // hide the real reason.
  if (gotExtra) {
    throw StatusError(::grpc::StatusCode::CANCELLED,
                      fmt::format("More than one answer message received for {}", method),
                      StatusError::trailersOf(context));
  }
  if (!status.ok()) {
    // A bot can also answer CANCELLED by itself, so the status counts as an interruption only if
    // stop was requested. Other codes, such as a passed deadline, are reported unchanged even
    // then.
    if (status.error_code() == ::grpc::StatusCode::CANCELLED && stop.stop_requested()) {
      throw StatusError(::grpc::StatusCode::CANCELLED, THREAD_INTERRUPTED,
                        StatusError::trailersOf(context));
    }
    throw StatusError(status, StatusError::trailersOf(context));
  }
  // A stream can end with an OK status and no message, which a unary call must treat as a failure.
  if (!gotAnswer) {
    throw StatusError(::grpc::StatusCode::INTERNAL,
                      fmt::format("No answer message received for {}", method),
                      StatusError::trailersOf(context));
  }
  if (!parseByteBuffer(answer, into)) {
    throw StatusError(::grpc::StatusCode::CANCELLED,
                      fmt::format("Could not decode the bot's {}", into.GetDescriptor()->name()),
                      StatusError::trailersOf(context));
  }
}

pb::GetTimeTravelResponse BotClient::getTimeTravel(const pb::GetTimeTravelRequest& request,
                                                   std::stop_token stop) const {
  return call<pb::GetTimeTravelResponse>("GetTimeTravel", request, std::move(stop));
}

// Decodes into the caller's message, so one object can serve repeated calls.
void BotClient::getTimeTravel(const pb::GetTimeTravelRequest& request, pb::GetTimeTravelResponse& into,
                              std::stop_token stop) const {
  callInto("GetTimeTravel", request, std::move(stop), into);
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
    // Thrown before the stop check and before anything is sent. Handlers for StatusError do not
    // catch it.
    throw std::invalid_argument(UNKNOWN_ENUM_VALUE_MESSAGE);
  }
  return call<pb::CreateOrderResponse>("CreateOrder", request, std::move(stop));
}

pb::CancelOrderResponse BotClient::cancelOrder(const pb::CancelOrderRequest& request,
                                               std::stop_token stop) const {
  return call<pb::CancelOrderResponse>("CancelOrder", request, std::move(stop));
}

}  // namespace marovex::protocol
