#pragma once
// Test support: keeps the text of every log line at or above a level, from construction to destruction,
// by attaching itself to the shared log sink. Header-only; thread-safe.

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "common/logging.h"

namespace marovex::common {

class LogCapture {
 public:
  explicit LogCapture(spdlog::level::level_enum atLeast = spdlog::level::warn)
      : sink_(std::make_shared<Sink>(atLeast)) {
    logSink()->add_sink(sink_);
  }
  ~LogCapture() { logSink()->remove_sink(sink_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // True when a kept line holds `part`.
  bool contains(const std::string& part) const {
    const auto lines = sink_->lines();
    return std::any_of(lines.begin(), lines.end(), [&](const auto& l) { return l.find(part) != std::string::npos; });
  }
  // How many kept lines are exactly `text`.
  size_t count(const std::string& text) const {
    const auto lines = sink_->lines();
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), text));
  }

 private:
  class Sink : public spdlog::sinks::base_sink<std::mutex> {
   public:
    explicit Sink(spdlog::level::level_enum atLeast) : atLeast_(atLeast) {}
    std::vector<std::string> lines() {
      std::lock_guard lock(mutex_);
      return lines_;
    }

   protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
      if (msg.level >= atLeast_) lines_.emplace_back(msg.payload.data(), msg.payload.size());
    }
    void flush_() override {}

   private:
    spdlog::level::level_enum atLeast_;
    std::vector<std::string> lines_;
  };
  std::shared_ptr<Sink> sink_;
};

}  // namespace marovex::common
