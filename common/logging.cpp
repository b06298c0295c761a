/*
 * Carries each log line from its logger through the shared distribution sink to a router, which
 * picks the appenders by logger name. Loggers hold a copy of their level and the router caches its
 * choices, so a new configuration has to refresh both. `loggersMutex` is taken before the router's
 * own mutex, and that order must be kept. The description of a failure travels beside the line in
 * a thread-local string, which the layout reads while the line is being written.
 */
#include "common/logging.h"

#include <cxxabi.h>
#include <unistd.h>

#include <mutex>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

#include <spdlog/sinks/base_sink.h>

namespace marovex::common {

namespace {

constexpr std::string_view kDefaultPattern = "%d{ISO8601} %-5level [%t] %c{20}: %msg%n%throwable";

// Per thread, so failures logged at the same time on two threads cannot mix; this relies on lines
// being formatted on the thread that logs them.
thread_local std::string attachedFailure;

bool standardOutputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

// Hands each line to the appenders its logger's name resolves to under the configuration in force.
class RouterSink : public spdlog::sinks::sink {
 public:
  RouterSink() : config_(std::make_shared<const LogConfiguration>(LogConfiguration::console(kDefaultPattern, spdlog::level::info, false))) {}

  // The cached routes point at the old configuration's appenders, so they are dropped under the
  // same lock that swaps it. A line being written keeps its old route alive through its own
  // pointer.
  void use(std::shared_ptr<const LogConfiguration> config) {
    std::lock_guard lock(mutex_);
    config_ = std::move(config);
    routes_.clear();
  }
  std::shared_ptr<const LogConfiguration> config() {
    std::lock_guard lock(mutex_);
    return config_;
  }

  void log(const spdlog::details::log_msg& msg) override {
    // The router's mutex covers only this lookup, so a slow appender does not hold up `use` or
    // `config`.
    std::shared_ptr<const Route> route = routeFor(std::string_view(msg.logger_name.data(), msg.logger_name.size()));
    for (const auto& sink : route->sinks) {
      if (sink->should_log(msg.level)) sink->log(msg);
    }
  }
  void flush() override {
    for (const auto& sink : config()->allAppenders()) sink->flush();
  }
  // Ignored, as is `set_formatter`, so a pattern set through spdlog does not replace the
  // appenders' own layouts.
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

 private:
  struct Route {
    std::shared_ptr<const LogConfiguration> config;  // keeps the sinks alive while a line is written
    std::vector<std::shared_ptr<spdlog::sinks::sink>> sinks;
  };

  // Resolves a name once and caches the result until `use` clears the map. The returned pointer
  // stays valid after that.
  std::shared_ptr<const Route> routeFor(std::string_view name) {
    std::lock_guard lock(mutex_);
    auto it = routes_.find(std::string(name));
    if (it == routes_.end()) {
      auto route = std::make_shared<const Route>(Route{config_, config_->appendersFor(name)});
      it = routes_.emplace(std::string(name), std::move(route)).first;
    }
    return it->second;
  }

  std::mutex mutex_;
  std::shared_ptr<const LogConfiguration> config_;
  std::unordered_map<std::string, std::shared_ptr<const Route>> routes_;
};

const std::shared_ptr<RouterSink>& router() {
  static const auto sink = std::make_shared<RouterSink>();
  return sink;
}

// Serialises `getLogger` with `configureLogging`; otherwise a new logger could take its level from
// the old configuration and be registered after the levels were updated.
std::mutex& loggersMutex() {
  static std::mutex mutex;
  return mutex;
}

// `typeid` on the reference gives the thrown type, not `std::exception`. If demangling fails, the
// raw name is used; the demangled buffer is the caller's to free.
std::string typeName(const std::exception& failure) {
  const char* mangled = typeid(failure).name();
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = status == 0 && demangled != nullptr ? demangled : mangled;
  std::free(demangled);
  // A failure thrown with a nested cause is named after the type it was thrown as.
  constexpr std::string_view nested = "std::_Nested_exception<";
  // "std::_Nested_exception<std::runtime_error>" has 42 characters: dropping the prefix of 23 and
  // the closing bracket leaves the 18 of "std::runtime_error".
  if (name.starts_with(nested) && name.ends_with('>')) name = name.substr(nested.size(), name.size() - nested.size() - 1);
  return name;
}

void describeInto(const std::exception& failure, std::string& out) {
  out += typeName(failure);
  out += ": ";
  out += failure.what();
  out += '\n';
  try {
    // Does nothing for a failure that carries no nested part, which ends the recursion at the
    // innermost cause.
    std::rethrow_if_nested(failure);
  } catch (const std::exception& cause) {
    out += "Caused by: ";
    describeInto(cause, out);
  } catch (...) {
    out += "Caused by: an unknown failure\n";
  }
}

}  // namespace

std::shared_ptr<spdlog::sinks::dist_sink_mt> logSink() {
  static const auto sink = [] {
    auto dist = std::make_shared<spdlog::sinks::dist_sink_mt>();
    dist->add_sink(router());
    return dist;
  }();
  return sink;
}

std::shared_ptr<spdlog::logger> getLogger(const std::string& name) {
  std::lock_guard lock(loggersMutex());
  // Lookup and registration share one lock because spdlog throws when a name is registered twice.
  if (auto existing = spdlog::get(name)) return existing;
  auto logger = std::make_shared<spdlog::logger>(name, logSink());
  logger->set_level(router()->config()->levelFor(name));
  spdlog::register_logger(logger);
  return logger;
}

void configureLogging(const std::filesystem::path& file) {
  // Reading comes first, before the lock and any change, so a file that throws leaves appenders
  // and levels untouched.
  auto config = std::make_shared<const LogConfiguration>(LogConfiguration::read(file, standardOutputIsTerminal()));
  std::lock_guard lock(loggersMutex());
  router()->use(config);
  spdlog::apply_all([&](const std::shared_ptr<spdlog::logger>& logger) { logger->set_level(config->levelFor(logger->name())); });
}

void logFailure(spdlog::logger& logger, spdlog::level::level_enum level, std::string_view message,
                const std::exception& failure) {
  if (!logger.should_log(level)) return;
  // Must be set before the log call, since the layout fetches it during that call.
  attachedFailure = describeFailure(failure);
  try {
    // Passing the message as an argument keeps braces in it from being read as format fields.
    logger.log(level, "{}", message);
  } catch (...) {
    attachedFailure.clear();
    throw;
  }
  attachedFailure.clear();
}

// Refers to the calling thread's own string, whose content changes with the next `logFailure`;
// copy it to keep it.
const std::string& attachedFailureText() { return attachedFailure; }

std::string describeFailure(const std::exception& failure) {
  std::string out;
  describeInto(failure, out);
  return out;
}

std::string failureSummary(const std::exception& failure) {
  std::string name = typeName(failure);
  // Drop namespaces and template arguments' qualifiers only from the outer name.
  const size_t angle = name.find('<');
  // Searching back from the angle bracket spares qualifiers inside template arguments:
  // "ns::Box<std::mutex>" becomes "Box<std::mutex>". Without a bracket the whole name is searched.
  const size_t colon = name.rfind("::", angle);
  if (colon != std::string::npos) name.erase(0, colon + 2);
  return name + ": " + failure.what();
}

}  // namespace marovex::common
