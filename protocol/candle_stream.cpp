#include <condition_variable>
#include <exception>
#include <mutex>
#include <stop_token>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <grpcpp/client_context.h>
#include <grpcpp/support/client_callback.h>

#include "common/logging.h"
#include "protocol/bot_client.h"
#include "protocol/call_queue.h"
#include "protocol/grpc_wire.h"

namespace marovex::protocol {

namespace {

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto instance = common::getLogger("marovex.protocol.BotClient");
  return instance;
}

// Tells the observer how the stream ended: a failure of ours, the bot's error or the normal end.
void deliverStreamEnd(CandleStreamObserver& observer, const std::optional<std::string>& localFailure,
                      const ::grpc::Status& status, const ::grpc::ClientContext& context) {
  try {
    if (localFailure) {
      observer.onError(StatusError(::grpc::StatusCode::CANCELLED, *localFailure));
    } else if (status.ok()) {
      observer.onCompleted();
    } else {
      observer.onError(StatusError(status, StatusError::trailersOf(context)));
    }
  } catch (const std::exception& e) {
    logger()->error("The candle observer failed on the end of its stream: {}", e.what());
  } catch (...) {
    logger()->error("The candle observer failed on the end of its stream");
  }
}

// Hands one received item to the observer; the reason to cancel the call when that fails.
std::optional<std::string> deliverItem(CandleStreamObserver& observer, ::grpc::ByteBuffer& item) {
  pb::StreamCandleResponse response;
  if (!parseByteBuffer(item, response)) {
    return "Could not decode a StreamCandleResponse from the bot";
  }
  try {
    observer.onNext(response);
  } catch (const std::exception& e) {
    return fmt::format("The candle observer failed: {}", e.what());
  } catch (...) {
    return "The candle observer failed";
  }
  return std::nullopt;
}

// The end of a started stream, kept apart from its call so that it can be told after the call is gone.
class StreamEnd {
 public:
  void markDone() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
  }
  bool waitUntilDone(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return done_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
};

// One StreamCandle call. It parses every item itself, because a reader of typed messages cannot tell
// an item that fails to decode from the end of the stream. It owns itself from start to OnDone.
class CandleStreamCall final : public ::grpc::ClientBidiReactor<::grpc::ByteBuffer, ::grpc::ByteBuffer>,
                               public CandleStream {
 public:
  CandleStreamCall(std::shared_ptr<::grpc::GenericStub> stub,
                   std::shared_ptr<CandleStreamObserver> observer)
      : stub_(std::move(stub)), observer_(std::move(observer)) {}

  void start(const pb::StreamCandleRequest& request, std::shared_ptr<CandleStreamCall> self) {
    self_ = std::move(self);
    request_ = toByteBuffer(request);
    stub_->PrepareBidiStreamingCall(&context_, methodPath("StreamCandle"), ::grpc::StubOptions(),
                                    this);
    StartWriteLast(&request_, ::grpc::WriteOptions());
    StartRead(&item_);
    StartCall();
  }

  void cancel() override { context_.TryCancel(); }

  bool waitUntilDone(std::chrono::milliseconds timeout) const override {
    return end_->waitUntilDone(timeout);
  }

  void OnReadDone(bool ok) override {
    if (!ok) {
      return;  // no more items; OnDone follows with the call's status
    }
    if (auto failure = deliverItem(*observer_, item_)) {
      failLocally(std::move(*failure));
      return;
    }
    StartRead(&item_);
  }

  void OnDone(const ::grpc::Status& status) override {
    deliverEnd(status);
    // The call holds a share of the client's channel (its context and stub). It lets go of itself before
    // it tells the end, so that a waiter who then drops the client never leaves that share to this thread:
    // gRPC cannot survive the last release of a channel on one of its own callback threads.
    const auto end = end_;
    {
      const auto last = std::move(self_);  // without a handle left, the call goes here: only locals after
    }
    end->markDone();
  }

 private:
  void failLocally(std::string description) {
    localFailure_ = std::move(description);
    context_.TryCancel();
  }

  void deliverEnd(const ::grpc::Status& status) {
    deliverStreamEnd(*observer_, localFailure_, status, context_);
  }

  std::shared_ptr<::grpc::GenericStub> stub_;
  std::shared_ptr<CandleStreamObserver> observer_;
  ::grpc::ClientContext context_;
  ::grpc::ByteBuffer request_;
  ::grpc::ByteBuffer item_;
  std::optional<std::string> localFailure_;  // touched only by the call's serialised callbacks
  std::shared_ptr<CandleStreamCall> self_;
  const std::shared_ptr<StreamEnd> end_ = std::make_shared<StreamEnd>();
};

}  // namespace

std::shared_ptr<CandleStream> BotClient::streamCandle(
    const pb::StreamCandleRequest& request, std::shared_ptr<CandleStreamObserver> observer) const {
  auto call = std::make_shared<CandleStreamCall>(stub_, std::move(observer));
  call->start(request, call);
  return call;
}

void BotClient::readCandleStream(const pb::StreamCandleRequest& request, CandleStreamObserver& observer,
                                 std::stop_token stop) const {
  auto requestBytes = toByteBuffer(request);
  ::grpc::ClientContext context;
  CallQueue queue;
  std::optional<std::string> localFailure;
  ::grpc::Status status;
  {
    std::stop_callback cancelOnStop(stop, [&context] { context.TryCancel(); });
    const auto stream = stub_->PrepareCall(&context, methodPath("StreamCandle"), queue.get());
    stream->StartCall(&context);
    queue.await(&context);
    stream->WriteLast(requestBytes, ::grpc::WriteOptions(), &requestBytes);
    // Only one read is outstanding, and only while no item is in the observer's hands, so a slow observer
    // holds the bot back through flow control.
    ::grpc::ByteBuffer item;
    while (true) {
      stream->Read(&item, &item);
      if (!queue.await(&item)) {
        break;
      }
      localFailure = deliverItem(observer, item);
      if (localFailure) {
        context.TryCancel();
        break;
      }
      item.Clear();
    }
    queue.await(&requestBytes);
    stream->Finish(&status, &status);
    queue.await(&status);
  }
  deliverStreamEnd(observer, localFailure, status, context);
}

}  // namespace marovex::protocol
