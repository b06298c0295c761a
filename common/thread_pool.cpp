#include "common/thread_pool.h"

namespace marovex::common {

ThreadPool::ThreadPool(size_t workerCount) {
  if (workerCount == 0) throw std::invalid_argument("a thread pool needs at least one worker");
  workers_.reserve(workerCount);
  for (size_t i = 0; i < workerCount; ++i) {
    workers_.emplace_back([this](std::stop_token stop) { work(stop); });
  }
}

ThreadPool::~ThreadPool() {
  for (auto& worker : workers_) worker.request_stop();
  ready_.notify_all();
  workers_.clear();  // joins
}

void ThreadPool::enqueue(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
  }
  ready_.notify_one();
}

void ThreadPool::work(std::stop_token stop) {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      // A stop request ends the wait, but queued jobs still run so that no future is left broken.
      ready_.wait(lock, stop, [this] { return !queue_.empty(); });
      if (queue_.empty()) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    job();  // packaged tasks keep the job's exception for its future
  }
}

}  // namespace marovex::common
