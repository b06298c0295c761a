#pragma once
// The completion queue of one call, driven by the calling thread alone, so a call never waits for a thread
// of gRPC's (and may be made from inside another call's handler). Completions may come in any order; each is
// kept until it is waited for. One thread at a time.

#include <utility>
#include <vector>

#include <grpcpp/completion_queue.h>

namespace marovex::protocol {

class CallQueue {
 public:
  CallQueue() = default;
  CallQueue(const CallQueue&) = delete;
  CallQueue& operator=(const CallQueue&) = delete;
  // Shuts the queue down and drains it.
  ~CallQueue();

  ::grpc::CompletionQueue* get() { return &queue_; }

  // Waits until the operation tagged `wanted` has completed; its ok flag.
  bool await(const void* wanted);

 private:
  ::grpc::CompletionQueue queue_;
  std::vector<std::pair<const void*, bool>> completed_;
};

}  // namespace marovex::protocol
