#pragma once
// One spdlog logger per class, named as the class's full dotted name ("marovex.web.Main"). Every logger
// writes to one shared distribution sink; inside it a router hands each line to the appenders that the
// logging configuration gives that logger's name, and tests attach capturing sinks beside the router.
// Until `configureLogging` runs, lines at INFO and above go to standard output. Logging is synchronous:
// a line is written on the thread that logs it. Thread-safe.

#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <spdlog/sinks/dist_sink.h>
#include <spdlog/spdlog.h>

#include "common/log_config.h"

namespace marovex::common {

// The logger of that name, made on first use with the level the configuration gives it.
std::shared_ptr<spdlog::logger> getLogger(const std::string& name);

// The sink every logger writes to.
std::shared_ptr<spdlog::sinks::dist_sink_mt> logSink();

// Reads the configuration file and points every logger, existing and future, at its appenders and
// levels. Throws LogConfigError naming the file and the fault; the previous set-up then stays in force.
void configureLogging(const std::filesystem::path& file);

// Logs `message` with `failure` attached: appenders whose pattern holds "%throwable" write the failure's
// description on the lines that follow.
void logFailure(spdlog::logger& logger, spdlog::level::level_enum level, std::string_view message,
                const std::exception& failure);

// The text that `logFailure` attaches to the line this thread is logging; empty otherwise.
const std::string& attachedFailureText();

// A failure as a stack-trace-like text: "type: message" lines, the failure first, then each failure it
// was thrown from (std::throw_with_nested) as "Caused by: type: message"; every line ends in "\n".
std::string describeFailure(const std::exception& failure);

// The failure's short type name (no namespaces), ": " and its message ("runtime_error: disk full").
std::string failureSummary(const std::exception& failure);

}  // namespace marovex::common
