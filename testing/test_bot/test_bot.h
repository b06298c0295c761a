#pragma once
// A scripted in-process bot: a gRPC server of the strategy service on 127.0.0.1 at a free port (or
// at the port given), started by the constructor. Tests script what each method answers and read back every request it
// received. It accepts the clients' 10 s keep-alive pings, also on idle connections, and messages of
// any size.
//
// Unary methods answer their handler's reply: a response, a non-OK status, raw bytes (to send an
// answer that does not decode), several raw answers (none or more than one), or a hold (no answer
// until the client cancels or the calls are finished with `finishHeldCalls`). A method without a handler answers its empty response.
// `StreamCandle` sends its script's items one at a time, honouring flow control, then ends with the
// script's status, or stays open when the script says so; `pushToOpenStreams` adds items to every
// open stream. Requests are recorded before the handler runs, as copies, in arrival order.
//
// Handlers run on gRPC's threads and may run concurrently; all member functions are thread-safe.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <grpcpp/support/status.h>

#include "protocol/coin_service.pb.h"

namespace marovex::testing {

namespace pb = ::marovex::grpc::service::generated;

// Bytes sent as they are, in place of an encoded message.
struct RawBytes {
  std::string bytes;
};

// Answer messages to a unary call, each sent as it is: a bot that breaks the one-answer rule.
struct RawAnswers {
  std::vector<std::string> messages;
};

// A unary method's reply: no answer until the client cancels or `finishHeldCalls` is called.
struct Hold {};

template <class Response>
using Reply = std::variant<Response, ::grpc::Status, RawBytes, Hold, RawAnswers>;

using StreamItem = std::variant<pb::StreamCandleResponse, RawBytes>;

struct StreamScript {
  std::vector<StreamItem> items;
  ::grpc::Status end = ::grpc::Status::OK;
  bool holdOpen = false;  // after the items, stay open until finishHeldCalls or a cancel
};

// Request type to method name and response type.
template <class Request>
struct BotMethod;

class TestBot {
 public:
  template <class Request>
  using ResponseOf = typename BotMethod<Request>::Response;
  template <class Request>
  using Handler = std::function<Reply<ResponseOf<Request>>(const Request&)>;
  using StreamHandler = std::function<StreamScript(const pb::StreamCandleRequest&)>;

  explicit TestBot(int port = 0);
  ~TestBot();
  TestBot(const TestBot&) = delete;
  TestBot& operator=(const TestBot&) = delete;

  // "127.0.0.1:PORT".
  const std::string& target() const { return target_; }
  int port() const { return port_; }

  template <class Request>
  void answer(Handler<Request> handler) {
    static_assert(!std::is_same_v<Request, pb::StreamCandleRequest>, "use streamCandles");
    setHandler(BotMethod<Request>::name, [handler = std::move(handler)](const google::protobuf::Message& request) {
      return encodeReply(handler(static_cast<const Request&>(request)));
    });
  }
  template <class Request>
  void answer(Reply<ResponseOf<Request>> reply) {
    answer<Request>([reply = std::move(reply)](const Request&) { return reply; });
  }

  void streamCandles(StreamHandler handler);
  void streamCandles(StreamScript script);

  // Appends items to every stream that is open at this moment.
  void pushToOpenStreams(const std::vector<StreamItem>& items);
  // Ends every held unary call and every open stream (after its pending items) with `status`; a call whose
  // request had arrived and whose handler then answers a hold ends too.
  void finishHeldCalls(const ::grpc::Status& status);
  std::size_t openStreamCount() const;

  template <class Request>
  std::vector<Request> requests() const {
    std::vector<Request> copies;
    for (const auto& request : recorded(BotMethod<Request>::name)) {
      copies.push_back(static_cast<const Request&>(*request));
    }
    return copies;
  }
  // Waits until the method has received at least `count` requests; false when `timeout` passed.
  template <class Request>
  bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    return waitForCount(BotMethod<Request>::name, count, timeout);
  }
  // The method name of every request received ("CreateOrder", "GetOrderStatus", ...), in arrival order.
  std::vector<std::string> callLog() const;
  void clearRequests();
  // Whether requests are recorded (the default); a bot program that runs for days records none.
  void keepRequests(bool keep);

  // Cancels what is still running and stops the server; the destructor does it too.
  void stop();

  // A reply in wire form: encoded bytes, a status, a hold or several answers. Used by `answer`.
  using EncodedReply = std::variant<std::string, ::grpc::Status, Hold, RawAnswers>;
  template <class Response>
  static EncodedReply encodeReply(const Reply<Response>& reply);

  class State;  // the server and everything it shares with its calls

 private:
  using ErasedHandler = std::function<EncodedReply(const google::protobuf::Message&)>;
  void setHandler(const char* method, ErasedHandler handler);
  std::vector<std::shared_ptr<const google::protobuf::Message>> recorded(const char* method) const;
  bool waitForCount(const char* method, std::size_t count, std::chrono::milliseconds timeout) const;

  std::shared_ptr<State> state_;
  std::string target_;
  int port_ = 0;
};

template <class Response>
TestBot::EncodedReply TestBot::encodeReply(const Reply<Response>& reply) {
  if (const auto* response = std::get_if<Response>(&reply)) {
    return response->SerializeAsString();
  }
  if (const auto* status = std::get_if<::grpc::Status>(&reply)) {
    return *status;
  }
  if (const auto* raw = std::get_if<RawBytes>(&reply)) {
    return raw->bytes;
  }
  if (const auto* answers = std::get_if<RawAnswers>(&reply)) {
    return *answers;
  }
  return Hold{};
}

#define MAROVEX_BOT_METHOD(RequestType, ResponseType, Name) \
  template <>                                               \
  struct BotMethod<pb::RequestType> {                       \
    using Response = pb::ResponseType;                      \
    static constexpr const char* name = Name;               \
  };
MAROVEX_BOT_METHOD(GetTimeTravelRequest, GetTimeTravelResponse, "GetTimeTravel")
MAROVEX_BOT_METHOD(CreateBackTestRequest, CreateBackTestResponse, "CreateBackTest")
MAROVEX_BOT_METHOD(CreateOnlineRunRequest, CreateOnlineResponse, "CreateOnlineRun")
MAROVEX_BOT_METHOD(GetTradeMetadataRequest, GetTradeMetadataResponse, "GetTradeMetadata")
MAROVEX_BOT_METHOD(StreamCandleRequest, StreamCandleResponse, "StreamCandle")
MAROVEX_BOT_METHOD(GetSignalRequest, GetSignalResponse, "GetSignal")
MAROVEX_BOT_METHOD(GetOrderStatusRequest, GetOrderStatusResponse, "GetOrderStatus")
MAROVEX_BOT_METHOD(CreateOrderRequest, CreateOrderResponse, "CreateOrder")
MAROVEX_BOT_METHOD(CancelOrderRequest, CancelOrderResponse, "CancelOrder")
#undef MAROVEX_BOT_METHOD

}  // namespace marovex::testing
