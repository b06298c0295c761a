#pragma once
// Monotonic time sources, in nanoseconds, that a thread can also wait on. The steady clock serves the
// program; a manual one, moved only by `advance`, lets tests drive caches, periodic work and time-outs by
// hand. Thread-safe.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>

namespace marovex::common {

class Ticker {
 public:
  virtual ~Ticker() = default;
  virtual int64_t nanos() const = 0;
  // Blocks until `nanos()` reaches `deadline` (true) or a stop is requested (false).
  virtual bool waitUntil(int64_t deadline, std::stop_token stop) const = 0;

  int64_t millis() const { return nanos() / 1'000'000; }
};

class SteadyTicker final : public Ticker {
 public:
  int64_t nanos() const override {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  bool waitUntil(int64_t deadline, std::stop_token stop) const override {
    const std::chrono::steady_clock::time_point at{std::chrono::nanoseconds(deadline)};
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    woken.wait_until(lock, stop, at, [] { return false; });
    return !stop.stop_requested();
  }
};

// Starts at 0.
class ManualTicker final : public Ticker {
 public:
  int64_t nanos() const override { return nanos_.load(); }
  bool waitUntil(int64_t deadline, std::stop_token stop) const override {
    std::unique_lock lock(mutex_);
    return moved_.wait(lock, stop, [&] { return nanos_.load() >= deadline; });
  }
  void advance(std::chrono::nanoseconds by) {
    {
      std::lock_guard lock(mutex_);
      nanos_ += by.count();
    }
    moved_.notify_all();
  }

 private:
  std::atomic<int64_t> nanos_{0};
  mutable std::mutex mutex_;
  mutable std::condition_variable_any moved_;
};

}  // namespace marovex::common
