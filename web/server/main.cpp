#include "web/server/main.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "common/file_util.h"
#include "common/free_memory.h"
#include "common/logging.h"
#include "common/thread_name.h"
#include "web/backtest/back_test_worker.h"
#include "web/live/online_worker.h"
#include "web/server/api_routes.h"
#include "web/server/http_server.h"
#include "web/server/log_config_template.h"
#include "web/server/request_guard.h"
#include "web/server/shutdown_signals.h"
#include "web/store/back_test_collection.h"
#include "web/store/store_files.h"

namespace marovex::web {

namespace {

constexpr const char* kLogConfigFile = "log-config.xml";
constexpr std::chrono::seconds kFreeMemoryPeriod{10};
constexpr int kMallocArenas = 4;

spdlog::logger& logger() {
  static const auto log = common::getLogger("marovex.web.Main");
  return *log;
}

void printLine(const std::string& line, std::FILE* stream) {
  std::fputs((line + "\n").c_str(), stream);
  std::fflush(stream);
}

size_t requestThreads() { return std::max<size_t>(16, 2 * std::thread::hardware_concurrency()); }

// Runs `end` (the workers' destructors, which stop and join their threads) and waits for it at most
// `budget`. A worker that takes longer (a backtest's bot call that has not answered yet; the live runs
// have stopped before) is left behind: the logs are flushed and the process ends with `exitCode` at once.
void endWorkers(const std::function<void()>& end, std::chrono::steady_clock::duration budget, int exitCode) {
  std::promise<void> ended;
  std::future<void> done = ended.get_future();
  std::thread ender([&] {
    common::setCurrentThreadName("stop-workers");
    end();
    ended.set_value();
  });
  if (done.wait_for(budget) == std::future_status::ready) {
    ender.join();
    return;
  }
  logger().warn("Workers still busy after the shut-down; the program ends without waiting for them");
  common::logSink()->flush();
  std::fflush(stdout);
  std::_Exit(exitCode);
}

// Temporary files of replacements a crash cut short, and records whose runs went on (or were stored) after
// their last save.
void settleStores() {
  try {
    const size_t removed = store_files::removeLeftTemporaries();
    if (removed > 0) logger().info("Removed {} temporary files of interrupted saves", removed);
  } catch (const std::exception& e) {
    common::logFailure(logger(), spdlog::level::warn, "Cannot remove the temporary files of interrupted saves", e);
  }
  try {
    BackTestCollection().settleRecords();
  } catch (const std::exception& e) {
    common::logFailure(logger(), spdlog::level::warn, "Cannot settle the backtest records", e);
  }
}

}  // namespace

int Main::main(int, char**) {
  // Each arena keeps what its threads freed: many request and run threads over a few arenas hold far less,
  // at no measurable cost to a backtest's speed. glibc's own MALLOC_ARENA_MAX, when set, decides instead.
  if (std::getenv("MALLOC_ARENA_MAX") == nullptr) common::limitArenas(kMallocArenas);
  try {
    blockShutdownSignals();
    common::setCurrentThreadName("main");
    setUpLogging();
  } catch (const std::exception& e) {
    printLine(std::string("Cannot start: ") + e.what(), stderr);
    return 1;
  }
  int code = 1;
  // What requests and jobs free goes back to the system within a period, not only after a job.
  const common::FreeMemoryReturner memoryReturner(kFreeMemoryPeriod);
  std::unique_ptr<BackTestWorker> backTestWorker;
  std::unique_ptr<OnlineWorker> onlineWorker;
  try {
    const ServerSettings settings = ServerSettings::fromEnvironment();
    backTestWorker = std::make_unique<BackTestWorker>();
    onlineWorker = std::make_unique<OnlineWorker>();
    const ApiServices services{*backTestWorker, *onlineWorker};
    code = serve(settings, {services, *backTestWorker, [&] {
                              backTestWorker->startQueueThread();
                              onlineWorker->startQueueThread();
                            },
                            settleStores});
  } catch (const std::exception& e) {
    common::logFailure(logger(), spdlog::level::err, fmt::format("Cannot start: {}", e.what()), e);
  }
  // Done already after a stop signal; otherwise here, with no time limit: an order step must finish.
  if (onlineWorker) {
    try {
      onlineWorker->stop();
    } catch (const std::exception& e) {
      common::logFailure(logger(), spdlog::level::err, "The live runs did not stop cleanly", e);
    }
  }
  endWorkers(
      [&] {
        onlineWorker.reset();
        backTestWorker.reset();
      },
      kWorkerStopBudget, code);
  return code;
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

int Main::serve(const ServerSettings& settings, const Workers& workers) {
  if (!isLoopbackHost(settings.host)) {
    logger().warn("Listening on {}, which is not a loopback address: other machines on the network can reach the workbench",
                  settings.host);
  }
  HttpServer server({settings.host, settings.port, settings.publicFolder, requestThreads()}, apiRoutes(workers.services));
  try {
    server.bind();
  } catch (const ServerStartError& e) {
    logger().error("{}", e.what());
    return 1;
  }
  if (workers.settleStores) workers.settleStores();
  server.start();
  // Jobs submitted before this wait in their queues.
  workers.startQueueThreads();
  logger().info("HTTP server started on {} with the pages of {}", server.address(), settings.publicFolder.string());
  printLine(fmt::format("Marovex is running: open {} in your browser (Ctrl-C stops it)", server.address()), stdout);

  const int signal = waitForShutdownSignal([&] { return server.serving(); });
  if (signal == 0) logger().error("The HTTP server stopped by itself");
  // Before anything else: no live run's candle may start another order step while the rest shuts down.
  OnlineWorker& liveRuns = workers.services.onlineWorker;
  liveRuns.beginStop();
  shutDown(workers.backTests, kShutdownBudget, [&] { liveRuns.stop(); });
  server.stop();
  return signal == 0 ? 1 : 0;
}

void Main::shutDown(BackTestShutdown& backTests, std::chrono::steady_clock::duration budget,
                    const std::function<void()>& endLiveRuns) {
  const auto deadline = std::chrono::steady_clock::now() + budget;
  logger().info("Shutdown hook called. Exiting...");
  logger().info("Shutting down queue, Dont force close here");
  backTests.shutDown(logger(), deadline);
  if (endLiveRuns) {
    try {
      endLiveRuns();
    } catch (const std::exception& e) {
      common::logFailure(logger(), spdlog::level::err, "The live runs did not stop cleanly", e);
    }
  }
  logger().info("Shutdown done");
}

}  // namespace marovex::web
