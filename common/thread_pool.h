#pragma once
// A fixed pool of N worker threads serving one task queue; `submit` hands back a future of the task's
// result (an exception thrown by the task arrives through the future). At most N tasks run at once, which
// is how callers bound work in flight. The destructor runs the tasks still queued, then joins the workers.
// `submit` may be called from any thread, also from inside a task (do not wait there on a task queued
// behind it when all workers are busy). Workers are named "<name>-thread-<n>"; without a name the pool
// takes "pool-<k>", k counting the pools the process made.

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

  std::mutex mutex_;
  std::condition_variable_any ready_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::jthread> workers_;
};

}  // namespace marovex::common
