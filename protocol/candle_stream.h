#pragma once
// The live candle stream of a run (`StreamCandle`) as its caller sees it: an observer that receives
// the stream's items and its end, and a handle on the running call.
//
// The observer is called one call at a time and in arrival order, on gRPC's threads for a started stream
// (`BotClient::streamCandle`, never on the thread that started it) or on the reading thread for a read one
// (`BotClient::readCandleStream`): the next item is asked of the bot only when `onNext` has returned.
// Exactly one of `onError` and `onCompleted` follows the last `onNext`, once. An item that cannot be
// decoded, or an `onNext` that throws, cancels the call: no further `onNext` follows and `onError`
// gets a CANCELLED error. Nothing the observer throws escapes to gRPC. The observer may make blocking
// calls to the bot, on this channel or another.

#include <chrono>

#include "protocol/coin_service.pb.h"
#include "protocol/status_error.h"

namespace marovex::protocol {

class CandleStreamObserver {
 public:
  virtual ~CandleStreamObserver() = default;
  virtual void onNext(const ::marovex::grpc::service::generated::StreamCandleResponse& response) = 0;
  virtual void onError(const StatusError& error) = 0;
  virtual void onCompleted() = 0;
};

// A started stream. The call keeps itself (and its observer) alive until its end has been delivered;
// the handle only lets its holder cancel it or wait for that end. The call holds a share of its client's
// channel, and gRPC cannot take the last release of a channel on one of its own threads: keep the client
// until `waitUntilDone` has returned true (from then on gRPC's threads hold nothing of the call), or for
// good. Thread-safe.
class CandleStream {
 public:
  virtual ~CandleStream() = default;
  // Cancels the call; the observer then gets `onError` with CANCELLED unless the end came first.
  virtual void cancel() = 0;
  // True once the observer's `onError` or `onCompleted` has returned and gRPC's thread has let go of the
  // call; false when `timeout` passed.
  virtual bool waitUntilDone(std::chrono::milliseconds timeout) const = 0;
};

}  // namespace marovex::protocol
