#pragma once
// How long a live run waits for each unary call to its bot before the call fails with DEADLINE_EXCEEDED.
// Creating the run (the bot gathers the candle history) gets long; every per-candle and order call the
// shorter bound, so a bot that stops answering cannot hold a run's candle stream for ever.

#include <chrono>

namespace marovex::online {

struct LiveCallTimeouts {
  std::chrono::milliseconds createOnlineRun;
  std::chrono::milliseconds call;

  // MAROVEX_LIVE_CREATE_TIMEOUT_S (default 600) and MAROVEX_LIVE_CALL_TIMEOUT_S (default 60), read now;
  // std::invalid_argument for a value that is not a whole number of seconds above 0.
  static LiveCallTimeouts fromSettings();
};

}  // namespace marovex::online
