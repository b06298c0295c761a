#pragma once
// The program's entry and the life of the process around it: logging set up from "log-config.xml" in the
// working folder before the first log line, the workers made, the HTTP server started and then the
// workers' queue threads, the process serving until SIGINT or SIGTERM, then the shut-down procedure, the
// server stopped, the workers ended and exit code 0. Logger "marovex.web.Main". Everything runs on the
// first thread, which is also the one that takes the stop signals.
//
// At the stop signal the live runs stop first (no candle starts another order step) and the shut-down
// procedure waits, before its last line, for each run's order step in progress to end: a position being
// opened gets its protective orders (or is closed) before the process ends. Only the workers' threads that
// are still busy after that get a bounded time before the process ends without them.

#include <chrono>
#include <functional>

#include "web/backtest/back_test_shutdown.h"
#include "web/server/api_services.h"
#include "web/server/server_settings.h"

namespace marovex::web {

class Main {
 public:
  // Bounds the backtest worker's half of the shut-down procedure (the live runs' order steps are not cut).
  static constexpr std::chrono::seconds kShutdownBudget{10};
  // What the workers get after it to stop their threads; past it the process ends without waiting.
  static constexpr std::chrono::seconds kWorkerStopBudget{4};

  // The process entry; the arguments are not read. Answers the exit code: 0 after a stop signal, 1 when
  // the program cannot start (the reason on standard error or in the log).
  static int main(int argc, char** argv);

  // Creates "log-config.xml" in the working folder from the built-in template when it is missing,
  // printing "Creating log-config.xml" on standard output, and configures logging from the file. An
  // existing file is never rewritten. Throws when the file cannot be made or read.
  static void setUpLogging();

  // What the program runs beside the server, all owned by the caller.
  struct Workers {
    const ApiServices& services;
    BackTestShutdown& backTests;
    std::function<void()> startQueueThreads;  // once the server listens
    // Once the port is the program's, before anything is served: the stores' files as a crash left them
    // are put right.
    std::function<void()> settleStores = {};
  };

  // Serves with `settings` until a stop signal or a failure of the server, then shuts down. Answers the
  // exit code.
  static int serve(const ServerSettings& settings, const Workers& workers);

  // The shut-down procedure: "Shutdown hook called. Exiting...", "Shutting down queue, Dont force close
  // here", the backtest worker's half within `budget`, then `endLiveRuns` (which waits as long as the runs'
  // order steps take), "Shutdown done".
  static void shutDown(BackTestShutdown& backTests, std::chrono::steady_clock::duration budget,
                       const std::function<void()>& endLiveRuns = {});
};

}  // namespace marovex::web
