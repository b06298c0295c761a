#pragma once
// One spdlog logger per class, named as the class's full dotted name ("marovex.web.Main"). Every logger
// writes to one shared distribution sink, so start-up can point all of them at the configured outputs
// and tests can attach a capturing sink. Thread-safe.

#include <memory>
#include <string>

#include <spdlog/sinks/dist_sink.h>
#include <spdlog/spdlog.h>

namespace marovex::common {

// The logger of that name, made on first use with the process-wide level and sinks.
std::shared_ptr<spdlog::logger> getLogger(const std::string& name);

// The sink every logger writes to (console by default).
std::shared_ptr<spdlog::sinks::dist_sink_mt> logSink();

}  // namespace marovex::common
