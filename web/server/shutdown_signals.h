#pragma once
// The stop signals, SIGINT (Ctrl-C) and SIGTERM, reach the program only where it waits for them: they are
// blocked in the first thread before any other exists, every thread inherits the block, and one thread
// takes them with `waitForShutdownSignal`.

#include <functional>

namespace marovex::web {

// Blocks SIGINT and SIGTERM in the calling thread; call it before starting any thread.
void blockShutdownSignals();

// Waits for SIGINT or SIGTERM and answers it, or answers 0 once `keepWaiting` answers false (asked about
// ten times a second).
int waitForShutdownSignal(const std::function<bool()>& keepWaiting);

}  // namespace marovex::web
