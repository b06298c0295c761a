#include "protocol/call_queue.h"

namespace marovex::protocol {

CallQueue::~CallQueue() {
  queue_.Shutdown();
  void* tag = nullptr;
  bool ok = false;
  while (queue_.Next(&tag, &ok)) {
  }
}

bool CallQueue::await(const void* wanted) {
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

}  // namespace marovex::protocol
