#pragma once
// A fixed pool of N worker threads serving one task queue; `submit` hands back a future of the task's
// result (an exception thrown by the task arrives through the future). At most N tasks run at once, which
// is how callers bound work in flight. `shutdown` takes no further tasks and lets the workers end once the
// queue is empty; `awaitTermination` waits for that. The destructor runs the tasks still queued, then joins
// the workers. Every member may be called from any thread; `submit` also from inside a task (do not wait
// there on a task queued behind it when all workers are busy). Workers are named "<name>-thread-<n>";
// without a name the pool takes "pool-<k>", k counting the pools the process made.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace marovex::common {

class ThreadPool {
 public:
  explicit ThreadPool(size_t workerCount, std::string_view name = {});
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  size_t workerCount() const noexcept { return workers_.size(); }

  // No task is taken from now on (submit throws std::runtime_error); queued and running tasks go on.
  void shutdown();
  // As `shutdown`, and the tasks still queued are dropped (their futures report a broken promise);
  // answers how many were dropped.
  size_t shutdownNow();
  // True once shut down and every worker has ended; false when `deadline` came first.
  bool awaitTermination(std::chrono::steady_clock::time_point deadline);
  bool isTerminated() const;

  template <class F>
  auto submit(F&& task) -> std::future<std::invoke_result_t<std::decay_t<F>>> {
    using Result = std::invoke_result_t<std::decay_t<F>>;
    auto packaged = std::make_shared<std::packaged_task<Result()>>(std::forward<F>(task));
    std::future<Result> future = packaged->get_future();
    enqueue([packaged] { (*packaged)(); });
    return future;
  }

 private:
  void enqueue(std::function<void()> job);
  void work(std::stop_token stop);

  mutable std::mutex mutex_;
  std::condition_variable_any ready_;
  std::condition_variable ended_;
  std::deque<std::function<void()>> queue_;
  bool shutDown_ = false;
  size_t running_ = 0;  // workers that have not ended
  std::vector<std::jthread> workers_;
};

}  // namespace marovex::common
