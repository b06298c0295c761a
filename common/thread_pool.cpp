/*
 * Runs queued jobs on worker threads that share one queue, one mutex and two conditions: ready_
 * wakes workers, ended_ wakes those awaiting termination. A job enters through enqueue and is run
 * by whichever worker takes it from the front. A worker leaves its loop only when it finds the
 * queue empty after a shutdown or a stop request, and the last one to leave signals ended_.
 */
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
  // Set before the first worker starts, since a worker counts itself out in work.
  running_ = workerCount;
  for (size_t i = 0; i < workerCount; ++i) {
    workers_.emplace_back([this, threadName = prefix + "-thread-" + std::to_string(i + 1)](std::stop_token stop) {
      setCurrentThreadName(threadName);
      work(stop);
    });
  }
}

ThreadPool::~ThreadPool() {
  // All are asked to stop before the first join, so they finish side by side.
  for (auto& worker : workers_) worker.request_stop();
  ready_.notify_all();
  workers_.clear();  // joins
}

void ThreadPool::enqueue(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (shutDown_) throw std::runtime_error("the thread pool is shut down and takes no task");
    queue_.push_back(std::move(job));
  }
  ready_.notify_one();
}

void ThreadPool::shutdown() {
  {
    std::lock_guard lock(mutex_);
    shutDown_ = true;
  }
  ready_.notify_all();
}

size_t ThreadPool::shutdownNow() {
  // Takes over the dropped jobs, so that whatever they captured is destroyed after the lock is
  // released.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    shutDown_ = true;
    dropped.swap(queue_);
  }
  ready_.notify_all();
  return dropped.size();  // destroyed outside the lock
}

bool ThreadPool::awaitTermination(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return ended_.wait_until(lock, deadline, [this] { return shutDown_ && running_ == 0; });
}

bool ThreadPool::isTerminated() const {
  std::lock_guard lock(mutex_);
  return shutDown_ && running_ == 0;
}

void ThreadPool::work(std::stop_token stop) {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      // A stop request ends the wait, but queued jobs still run so that no future is left broken.
      ready_.wait(lock, stop, [this] { return !queue_.empty() || shutDown_; });
      // The wait is over, so an empty queue here means shutdown or stop.
      if (queue_.empty()) {
        if (--running_ == 0) ended_.notify_all();
        return;
      }
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs without the lock, so other workers can take jobs and the job itself can submit.
    job();  // packaged tasks keep the job's exception for its future
  }
}

}  // namespace marovex::common
