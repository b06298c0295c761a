#include "common/logging.h"

#include <mutex>

#include <spdlog/sinks/stdout_color_sinks.h>

namespace marovex::common {

std::shared_ptr<spdlog::sinks::dist_sink_mt> logSink() {
  static const auto sink = [] {
    auto dist = std::make_shared<spdlog::sinks::dist_sink_mt>();
    dist->add_sink(std::make_shared<spdlog::sinks::stdout_color_sink_mt>());
    return dist;
  }();
  return sink;
}

std::shared_ptr<spdlog::logger> getLogger(const std::string& name) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  if (auto existing = spdlog::get(name)) return existing;
  auto logger = std::make_shared<spdlog::logger>(name, logSink());
  logger->set_level(spdlog::get_level());
  logger->set_pattern("%Y-%m-%d %H:%M:%S.%e [%t] %^%-5l%$ %n - %v");
  spdlog::register_logger(logger);
  return logger;
}

}  // namespace marovex::common
