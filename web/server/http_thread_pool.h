#pragma once
// The HTTP server's request threads: a fixed pool whose threads are named "http-1", "http-2", ... so
// that log lines show which request thread wrote them. The server hands it one task per request whose
// bytes have arrived (idle connections wait in the server's event loop, not here);
// `shutdown` lets the queued tasks run, then joins the threads. Any thread may enqueue.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <httplib.h>

namespace marovex::web {

class HttpThreadPool : public httplib::TaskQueue {
 public:
  explicit HttpThreadPool(size_t threads);
  ~HttpThreadPool() override;

  void enqueue(std::function<void()> task) override;
  void shutdown() override;

 private:
  void work(size_t number);

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace marovex::web
