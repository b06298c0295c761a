/*
 * Blocks the stop signals so that they stay pending, then takes them synchronously. Both functions
 * use the same set, since a signal must be blocked to be waited for reliably.
 */
#include "web/server/shutdown_signals.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <ctime>
#include <system_error>

namespace marovex::web {

namespace {

sigset_t shutdownSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

}  // namespace

void blockShutdownSignals() {
  const sigset_t signals = shutdownSignals();
  if (const int error = ::pthread_sigmask(SIG_BLOCK, &signals, nullptr); error != 0) {
    throw std::system_error(error, std::generic_category(), "cannot block the stop signals");
  }
}

int waitForShutdownSignal(const std::function<bool()>& keepWaiting) {
  const sigset_t signals = shutdownSignals();
  // 100,000,000 nanoseconds, a tenth of a second, bounds how long a change in keepWaiting goes
  // unnoticed.
  const timespec tick{0, 100'000'000};
  while (keepWaiting()) {
    const int signal = ::sigtimedwait(&signals, nullptr, &tick);
    if (signal > 0) return signal;
    // EAGAIN means the tick ran out and EINTR that another signal's handler interrupted; both just
    // ask keepWaiting again.
    if (errno != EAGAIN && errno != EINTR) throw std::system_error(errno, std::generic_category(), "cannot wait for the stop signals");
  }
  return 0;
}

}  // namespace marovex::web
