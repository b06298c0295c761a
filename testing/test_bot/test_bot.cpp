#include "testing/test_bot/test_bot.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>

#include <grpc/grpc.h>
#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <grpcpp/support/server_callback.h>

#include "protocol/grpc_wire.h"

namespace marovex::testing {

namespace {

// The prototype is the request type's default instance, which is not owned here; New() on it makes
// an empty message of the right type.
struct MethodInfo {
  std::string name;
  const google::protobuf::Message* prototype;
  bool streaming;
};

// The path a client calls finds the entry, while handlers and recorded requests are keyed by the
// bare name.
template <class Request>
std::pair<std::string, MethodInfo> methodEntry() {
  constexpr const char* name = BotMethod<Request>::name;
  return {protocol::methodPath(name),
          MethodInfo{name, &Request::default_instance(),
                     std::is_same_v<Request, pb::StreamCandleRequest>}};
}

// Built once on first use and not changed after, so calls may read it from several threads without
// a lock and keep pointers to its entries. A request type left out here is answered UNIMPLEMENTED
// even if a handler is set for it.
const std::map<std::string, MethodInfo>& methodsByPath() {
  static const std::map<std::string, MethodInfo> methods = {
      methodEntry<pb::GetTimeTravelRequest>(),   methodEntry<pb::CreateBackTestRequest>(),
      methodEntry<pb::CreateOnlineRunRequest>(), methodEntry<pb::GetTradeMetadataRequest>(),
      methodEntry<pb::StreamCandleRequest>(),    methodEntry<pb::GetSignalRequest>(),
      methodEntry<pb::GetOrderStatusRequest>(),  methodEntry<pb::CreateOrderRequest>(),
      methodEntry<pb::CancelOrderRequest>()};
  return methods;
}

// Raw bytes skip the encoding, so a script can send a message that the client fails to decode.
std::string encodeItem(const StreamItem& item) {
  if (const auto* raw = std::get_if<RawBytes>(&item)) {
    return raw->bytes;
  }
  return std::get<pb::StreamCandleResponse>(item).SerializeAsString();
}

}  // namespace

class BotCall;  // one call of the server, defined below

class TestBot::State {
 public:
  // Records the request and answers the unary reply its handler gives.
  // `finishesSeen` gets the count of finishHeldCalls so far, for `hold`.
  EncodedReply unaryReply(const std::string& method, std::shared_ptr<const google::protobuf::Message> request,
                          std::uint64_t& finishesSeen) {
    ErasedHandler handler;
    {
      std::lock_guard lock(mutex);
      // Read under the same lock that records the request, so a finishHeldCalls made after a test
      // saw the request always changes the count that hold compares.
      finishesSeen = finishes;
      if (keepRequests) {
        requests[method].push_back(request);
        callLog.push_back(method);
      }
      if (const auto found = handlers.find(method); found != handlers.end()) {
        // A copy, so the handler runs without the lock: it may take its time or call functions
        // that lock this mutex, and setHandler may replace it meanwhile.
        handler = found->second;
      }
    }
    changed.notify_all();
    if (!handler) {
      return std::string();  // the empty response
    }
    try {
      return handler(*request);
    } catch (const std::exception& e) {
      return ::grpc::Status(::grpc::StatusCode::INTERNAL, e.what());
    }
  }

  // Records the request, registers the call as open and answers its script.
  StreamScript openStream(BotCall* call, std::shared_ptr<const pb::StreamCandleRequest> request) {
    StreamHandler handler;
    {
      std::lock_guard lock(mutex);
      if (keepRequests) {
        requests[BotMethod<pb::StreamCandleRequest>::name].push_back(request);
        callLog.emplace_back(BotMethod<pb::StreamCandleRequest>::name);
      }
      // Registered under the same lock as the recording: once a test sees the request,
      // pushToOpenStreams and finishHeldCalls reach this call, even while its handler still runs.
      openStreams.insert(call);
      handler = streamHandler;
    }
    changed.notify_all();
    if (!handler) {
      // The default script has no items and ends with OK at once.
      return {};
    }
    try {
      return handler(*request);
    } catch (const std::exception& e) {
      return StreamScript{{}, ::grpc::Status(::grpc::StatusCode::INTERNAL, e.what())};
    }
  }

  // Holds the call; a finishHeldCalls that came after its request was recorded (while the handler ran)
  // ends it at once: the status is answered instead.
  std::optional<::grpc::Status> hold(BotCall* call, std::uint64_t finishesSeen) {
    std::lock_guard lock(mutex);
    // Example: the request was recorded at count 0 and finishHeldCalls made it 1 while the handler
    // ran. 1 differs from 0, so the call gets lastFinish instead of waiting for a finish that has
    // already passed.
    if (finishes != finishesSeen) return lastFinish;
    heldCalls.insert(call);
    return std::nullopt;
  }

  // OnDone calls this before the call deletes itself. Waiting for the mutex keeps the pointer
  // valid for a loop over the sets that is under way. Erasing a call that is not in a set does
  // nothing.
  void forget(BotCall* call) {
    std::lock_guard lock(mutex);
    heldCalls.erase(call);
    openStreams.erase(call);
  }

  // Guards the handlers, the recorded requests, the finish count and both call sets, but not
  // service and server.
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::map<std::string, ErasedHandler> handlers;
  StreamHandler streamHandler;
  std::map<std::string, std::vector<std::shared_ptr<const google::protobuf::Message>>> requests;
  std::vector<std::string> callLog;
  bool keepRequests = true;
  std::set<BotCall*> heldCalls;
  std::uint64_t finishes = 0;  // calls of finishHeldCalls
  ::grpc::Status lastFinish;
  std::set<BotCall*> openStreams;
  // Declared before server so that it is destroyed after it: the server holds only a bare pointer
  // to the service.
  std::unique_ptr<::grpc::CallbackGenericService> service;
  std::unique_ptr<::grpc::Server> server;
};

// One call of any method. Writes go out one at a time; the call ends once, by Finish.
class BotCall final : public ::grpc::ServerGenericBidiReactor {
 public:
  BotCall(TestBot::State& state, const std::string& path) : state_(state) {
    const auto& methods = methodsByPath();
    const auto found = methods.find(path);
    if (found == methods.end()) {
      std::lock_guard lock(mutex_);
      finishLocked(::grpc::Status(::grpc::StatusCode::UNIMPLEMENTED, "Unknown method " + path));
      return;
    }
    method_ = &found->second;
    StartRead(&in_);
  }

  // Runs the handler within this reaction. The call's own mutex is not held while state_ is used,
  // because finishHeldCalls takes the two mutexes in the opposite order.
  void OnReadDone(bool ok) override {
    if (!ok) {
      std::lock_guard lock(mutex_);
      finishLocked(::grpc::Status(::grpc::StatusCode::INVALID_ARGUMENT, "No request received"));
      return;
    }
    std::shared_ptr<google::protobuf::Message> request(method_->prototype->New());
    if (!protocol::parseByteBuffer(in_, *request)) {
      std::lock_guard lock(mutex_);
      finishLocked(
          ::grpc::Status(::grpc::StatusCode::INVALID_ARGUMENT, "Could not decode the request"));
      return;
    }
    // The cast holds because streaming is set for StreamCandleRequest alone, whose prototype made
    // this message.
    if (method_->streaming) {
      startStream(std::static_pointer_cast<const pb::StreamCandleRequest>(
          std::shared_ptr<const google::protobuf::Message>(request)));
    } else {
      answerUnary(state_.unaryReply(method_->name, request, finishesSeen_));
    }
  }

  // Each completed write starts the next, so the queue moves at the pace the client takes it.
  void OnWriteDone(bool ok) override {
    std::lock_guard lock(mutex_);
    writing_ = false;
    // A write under way when the call was cancelled may still complete well: the call ends here then.
    if (!ok || cancelled_) {
      finishLocked(::grpc::Status::CANCELLED);
      return;
    }
    pumpLocked();
  }

  void OnCancel() override {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    if (!writing_) {
      finishLocked(::grpc::Status::CANCELLED);
    }  // else the pending write's end finishes the call
  }

  void OnDone() override {
    state_.forget(this);
    delete this;
  }

  bool streaming() const { return method_ != nullptr && method_->streaming; }

  // The items of one push stay together, as they are queued under one lock. A call that has
  // finished but is not yet forgotten still queues them, but pumpLocked sends nothing more.
  void push(const std::vector<StreamItem>& items) {
    std::lock_guard lock(mutex_);
    for (const auto& item : items) {
      pending_.push_back(encodeItem(item));
    }
    pumpLocked();
  }

  // Pending items go out first; with an empty queue and no write under way the call ends at once.
  // Until it ends, a later endWith replaces the status.
  void endWith(const ::grpc::Status& status) {
    std::lock_guard lock(mutex_);
    end_ = status;
    endWhenDrained_ = true;
    pumpLocked();
  }

 private:
  void answerUnary(const TestBot::EncodedReply& reply) {
    // Comes before the lock below: hold takes the state's mutex, and endWith locks mutex_ itself.
    if (std::holds_alternative<Hold>(reply)) {
      if (const auto late = state_.hold(this, finishesSeen_)) endWith(*late);
      return;
    }
    std::lock_guard lock(mutex_);
    if (finished_) {
      return;  // the client gave up (a deadline, a cancel) while the handler was still at work
    }
    if (const auto* status = std::get_if<::grpc::Status>(&reply)) {
      finishLocked(*status);
      return;
    }
    if (const auto* answers = std::get_if<RawAnswers>(&reply)) {
      // With no messages the call ends at once with end_, which is still OK. With two, both are
      // written in turn before that OK.
      pending_.insert(pending_.end(), answers->messages.begin(), answers->messages.end());
      endWhenDrained_ = true;
      pumpLocked();
      return;
    }
    out_ = protocol::toByteBuffer(std::get<std::string>(reply));
    // StartWriteAndFinish also ends the call, so a later OnCancel must find it finished and not
    // call Finish again.
    finished_ = true;
    StartWriteAndFinish(&out_, ::grpc::WriteOptions(), ::grpc::Status::OK);
  }

  void startStream(std::shared_ptr<const pb::StreamCandleRequest> request) {
    const auto script = state_.openStream(this, std::move(request));
    push(script.items);
    // A stream held open gets no end here; it stays in openStreams for later pushes.
    if (!script.holdOpen) {
      endWith(script.end);
    }
  }

  // Needs mutex_ held. gRPC allows one pending write per call and out_ must not change during it,
  // so nothing happens while writing_ is set; OnWriteDone calls this again.
  void pumpLocked() {
    if (finished_ || writing_) {
      return;
    }
    if (!pending_.empty()) {
      out_ = protocol::toByteBuffer(pending_.front());
      pending_.pop_front();
      writing_ = true;
      StartWrite(&out_);
    } else if (endWhenDrained_) {
      finishLocked(end_);
    }
  }

  // Needs mutex_ held. gRPC accepts a single Finish per call, but a cancel, a failed write and the
  // normal end can all arrive here: the first one wins.
  void finishLocked(const ::grpc::Status& status) {
    if (finished_) {
      return;
    }
    finished_ = true;
    Finish(status);
  }

  TestBot::State& state_;
  const MethodInfo* method_ = nullptr;
  ::grpc::ByteBuffer in_;
  ::grpc::ByteBuffer out_;
  std::mutex mutex_;
  std::deque<std::string> pending_;
  bool writing_ = false;
  bool cancelled_ = false;
  bool finished_ = false;
  bool endWhenDrained_ = false;
  ::grpc::Status end_;
  std::uint64_t finishesSeen_ = 0;
};

namespace {

class BotService final : public ::grpc::CallbackGenericService {
 public:
  explicit BotService(TestBot::State& state) : state_(state) {}

  ::grpc::ServerGenericBidiReactor* CreateReactor(
      ::grpc::GenericCallbackServerContext* context) override {
    // Not owned by the service: the call deletes itself in OnDone, which gRPC runs after the
    // call's other reactions.
    return new BotCall(state_, context->method());
  }

 private:
  TestBot::State& state_;
};

}  // namespace

TestBot::TestBot(int port) : state_(std::make_shared<State>()) {
  // Keep gRPC initialised for the whole test process: tearing the library down after the last
  // channel and server of a test can stall for seconds after large transfers.
  static const bool initialised = (grpc_init(), true);
  static_cast<void>(initialised);
  state_->service = std::make_unique<BotService>(*state_);
  ::grpc::ServerBuilder builder;
  // port_ is filled in when the server starts, so target_ can be built only after BuildAndStart.
  // Asking for port 0 might give 50123, for instance.
  builder.AddListeningPort("127.0.0.1:" + std::to_string(port), ::grpc::InsecureServerCredentials(), &port_);
  builder.RegisterCallbackGenericService(state_->service.get());
  // Without this, gRPC refuses received messages above its default of 4 MB.
  builder.SetMaxReceiveMessageSize(std::numeric_limits<int>::max());
  builder.SetMaxSendMessageSize(std::numeric_limits<int>::max());
  // The clients ping every 10 s, also without calls: never treat that as abuse.
  builder.AddChannelArgument(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 1);
  // Pings 10 s apart clear this 5 s minimum, and with zero strikes no number of early pings closes
  // the connection.
  builder.AddChannelArgument(GRPC_ARG_HTTP2_MIN_RECV_PING_INTERVAL_WITHOUT_DATA_MS, 5'000);
  builder.AddChannelArgument(GRPC_ARG_HTTP2_MAX_PING_STRIKES, 0);
  state_->server = builder.BuildAndStart();
  if (!state_->server || port_ == 0) {
    throw std::runtime_error("The test bot could not listen on 127.0.0.1:" + std::to_string(port));
  }
  target_ = "127.0.0.1:" + std::to_string(port_);
}

TestBot::~TestBot() { stop(); }

// The deadline of now cancels calls still running, and Wait returns once the server has shut down.
// The state's mutex must not be held here, since ending calls need it in forget. The reset makes a
// second stop do nothing.
void TestBot::stop() {
  if (state_->server) {
    state_->server->Shutdown(std::chrono::system_clock::now());
    state_->server->Wait();
    state_->server.reset();
  }
}

void TestBot::setHandler(const char* method, ErasedHandler handler) {
  std::lock_guard lock(state_->mutex);
  state_->handlers[method] = std::move(handler);
}

void TestBot::streamCandles(StreamHandler handler) {
  std::lock_guard lock(state_->mutex);
  state_->streamHandler = std::move(handler);
}

void TestBot::streamCandles(StreamScript script) {
  // Returns a copy each time, so every stream plays the whole script.
  streamCandles([script = std::move(script)](const pb::StreamCandleRequest&) { return script; });
}

void TestBot::pushToOpenStreams(const std::vector<StreamItem>& items) {
  // Held over the whole loop: a call must pass forget, which needs this mutex, before it is
  // deleted.
  std::lock_guard lock(state_->mutex);
  for (auto* call : state_->openStreams) {
    call->push(items);
  }
}

void TestBot::finishHeldCalls(const ::grpc::Status& status) {
  std::lock_guard lock(state_->mutex);
  // Count and status change together under the lock, for unary calls whose handler is still
  // running and which are not yet in heldCalls.
  ++state_->finishes;
  state_->lastFinish = status;
  for (auto* call : state_->heldCalls) {
    call->endWith(status);
  }
  for (auto* call : state_->openStreams) {
    call->endWith(status);
  }
}

std::size_t TestBot::openStreamCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->openStreams.size();
}

std::vector<std::shared_ptr<const google::protobuf::Message>> TestBot::recorded(
    const char* method) const {
  std::lock_guard lock(state_->mutex);
  const auto found = state_->requests.find(method);
  return found == state_->requests.end()
             ? std::vector<std::shared_ptr<const google::protobuf::Message>>{}
             : found->second;
}

bool TestBot::waitForCount(const char* method, std::size_t count,
                           std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  // The condition is also tested before the first wait, so requests that came earlier count.
  // clearRequests starts the count again from zero, and requests that arrive while keepRequests is
  // off are not counted.
  return state_->changed.wait_for(lock, timeout, [&] {
    const auto found = state_->requests.find(method);
    return found != state_->requests.end() && found->second.size() >= count;
  });
}

std::vector<std::string> TestBot::callLog() const {
  std::lock_guard lock(state_->mutex);
  return state_->callLog;
}

void TestBot::clearRequests() {
  std::lock_guard lock(state_->mutex);
  state_->requests.clear();
  state_->callLog.clear();
}

void TestBot::keepRequests(bool keep) {
  std::lock_guard lock(state_->mutex);
  state_->keepRequests = keep;
}

}  // namespace marovex::testing
