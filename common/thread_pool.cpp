#include "common/thread_pool.h"

#include <atomic>
#include <string>

#include "common/thread_name.h"

namespace marovex::common {

namespace {

std::atomic<uint64_t> poolCount{0};

}  // namespace

ThreadPool::ThreadPool(size_t workerCount, std::string_view name) {
  if (workerCount == 0) throw std::invalid_argument("a thread pool needs at least one worker");
  const std::string prefix = name.empty() ? "pool-" + std::to_string(++poolCount) : std::string(name);
  workers_.reserve(workerCount);
  for (size_t i = 0; i < workerCount; ++i) {
    workers_.emplace_back([this, threadName = prefix + "-thread-" + std::to_string(i + 1)](std::stop_token stop) {
      setCurrentThreadName(threadName);
      work(stop);
    });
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
