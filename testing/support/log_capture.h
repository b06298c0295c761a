#pragma once
// Test support: keeps the text of every log line at or above a level, from construction to destruction,
// by attaching itself to the shared log sink. Header-only; thread-safe.

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "common/logging.h"

namespace marovex::testing {

class LogCapture {
 public:
  // Keeps lines at `atLeast` or above; only those of the logger `onlyLogger` when it is not empty.
  explicit LogCapture(spdlog::level::level_enum atLeast = spdlog::level::warn, std::string onlyLogger = {})
      : sink_(std::make_shared<Sink>(atLeast, std::move(onlyLogger))) {
    common::logSink()->add_sink(sink_);
  }
  ~LogCapture() { common::logSink()->remove_sink(sink_); }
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
  // The kept lines' messages, oldest first.
  std::vector<std::string> lines() const { return sink_->lines(); }
  // The same, each led by its level's name and a blank ("warning missing bar: ...").
  std::vector<std::string> linesWithLevel() const { return sink_->linesWithLevel(); }

 private:
  class Sink : public spdlog::sinks::base_sink<std::mutex> {
   public:
    Sink(spdlog::level::level_enum atLeast, std::string onlyLogger)
        : atLeast_(atLeast), onlyLogger_(std::move(onlyLogger)) {}
    std::vector<std::string> lines() {
      std::lock_guard lock(mutex_);
      return lines_;
    }
    std::vector<std::string> linesWithLevel() {
      std::lock_guard lock(mutex_);
      std::vector<std::string> out;
      out.reserve(lines_.size());
      for (size_t i = 0; i < lines_.size(); ++i) {
        out.push_back(std::string(spdlog::level::to_string_view(levels_[i]).data(), spdlog::level::to_string_view(levels_[i]).size()) + " " + lines_[i]);
      }
      return out;
    }

   protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
      if (msg.level < atLeast_) return;
      if (!onlyLogger_.empty() && msg.logger_name != onlyLogger_) return;
      lines_.emplace_back(msg.payload.data(), msg.payload.size());
      levels_.push_back(msg.level);
    }
    void flush_() override {}

   private:
    spdlog::level::level_enum atLeast_;
    std::string onlyLogger_;
    std::vector<std::string> lines_;
    std::vector<spdlog::level::level_enum> levels_;
  };
  std::shared_ptr<Sink> sink_;
};

}  // namespace marovex::testing
