#include "web/server/main.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "common/file_util.h"
#include "common/logging.h"
#include "common/thread_name.h"
#include "web/server/api_routes.h"
#include "web/server/http_server.h"
#include "web/server/log_config_template.h"
#include "web/server/request_guard.h"
#include "web/server/shutdown_signals.h"

namespace marovex::web {

namespace {

constexpr const char* kLogConfigFile = "log-config.xml";

spdlog::logger& logger() {
  static const auto log = common::getLogger("marovex.web.Main");
  return *log;
}

void printLine(const std::string& line, std::FILE* stream) {
  std::fputs((line + "\n").c_str(), stream);
  std::fflush(stream);
}

size_t requestThreads() { return std::max<size_t>(16, 2 * std::thread::hardware_concurrency()); }

class NothingHeld final : public HeldIdents {
 public:
  bool holds(std::string_view) const override { return false; }
};

}  // namespace

int Main::main(int, char**) {
  try {
    blockShutdownSignals();
    common::setCurrentThreadName("main");
    setUpLogging();
  } catch (const std::exception& e) {
    printLine(std::string("Cannot start: ") + e.what(), stderr);
    return 1;
  }
  try {
    const ServerSettings settings = ServerSettings::fromEnvironment();
    NoBackTestShutdown backTests;
    return serve(settings, backTests);
  } catch (const std::exception& e) {
    common::logFailure(logger(), spdlog::level::err, fmt::format("Cannot start: {}", e.what()), e);
    return 1;
  }
}

void Main::setUpLogging() {
  const std::filesystem::path file = kLogConfigFile;
  if (!std::filesystem::exists(file)) {
    // Logging is not set up yet, so this goes to standard output directly.
    printLine("Creating log-config.xml", stdout);
    common::createFileIfAbsent(file, logConfigTemplate());
  }
  common::configureLogging(file);
}

int Main::serve(const ServerSettings& settings, BackTestShutdown& backTests) {
  if (!isLoopbackHost(settings.host)) {
    logger().warn("Listening on {}, which is not a loopback address: other machines on the network can reach the workbench",
                  settings.host);
  }
  const NothingHeld nothingHeld;
  const ApiServices services{nothingHeld, nothingHeld};
  HttpServer server({settings.host, settings.port, settings.publicFolder, requestThreads()}, apiRoutes(services));
  try {
    server.bind();
  } catch (const ServerStartError& e) {
    logger().error("{}", e.what());
    return 1;
  }
  server.start();
  logger().info("HTTP server started on {} with the pages of {}", server.address(), settings.publicFolder.string());
  printLine(fmt::format("Marovex is running: open {} in your browser (Ctrl-C stops it)", server.address()), stdout);

  const int signal = waitForShutdownSignal([&] { return server.serving(); });
  if (signal == 0) logger().error("The HTTP server stopped by itself");
  shutDown(backTests, kShutdownBudget);
  server.stop();
  return signal == 0 ? 1 : 0;
}

void Main::shutDown(BackTestShutdown& backTests, std::chrono::steady_clock::duration budget) {
  const auto deadline = std::chrono::steady_clock::now() + budget;
  logger().info("Shutdown hook called. Exiting...");
  logger().info("Shutting down queue, Dont force close here");
  backTests.shutDown(logger(), deadline);
  logger().info("Shutdown done");
}

}  // namespace marovex::web
