/*
 * Worker threads take tasks from one queue in arrival order, sleeping on a condition variable
 * while it is empty. Queue and stop flag share one mutex, and tasks run outside it, so one slow
 * request does not keep the others from the queue.
 */
#include "web/server/http_thread_pool.h"

#include <string>
#include <utility>

#include "common/thread_name.h"

namespace marovex::web {

HttpThreadPool::HttpThreadPool(size_t threads) {
  threads_.reserve(threads);
  for (size_t i = 1; i <= threads; ++i) threads_.emplace_back([this, i] { work(i); });
}

HttpThreadPool::~HttpThreadPool() { shutdown(); }

void HttpThreadPool::enqueue(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    tasks_.push_back(std::move(task));
  }
  ready_.notify_one();
}

void HttpThreadPool::shutdown() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

void HttpThreadPool::work(size_t number) {
  common::setCurrentThreadName("http-" + std::to_string(number));
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      // Tests the queue, not `stopping_`, so that tasks queued before the shut-down still run.
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

}  // namespace marovex::web
