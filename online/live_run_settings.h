#pragma once
// What a live run takes from its surroundings: how long its bot calls may take, the steady clock of its
// order checks, heartbeats and record saves, the wall clock of its record times, and the waits between
// order retries. The defaults are the real ones (timeouts from the environment); tests put in their own.

#include <cstdint>
#include <functional>
#include <memory>

#include "common/sleeper.h"
#include "common/ticker.h"
#include "common/utc_time.h"
#include "online/live_call_timeouts.h"

namespace marovex::online {

struct LiveRunSettings {
  LiveCallTimeouts timeouts = LiveCallTimeouts::fromSettings();
  std::shared_ptr<const common::Ticker> ticker = std::make_shared<common::SteadyTicker>();
  std::function<int64_t()> wallClock = common::currentEpochMilli;
  common::Sleeper retrySleeper;  // empty: real waits
};

}  // namespace marovex::online
