/*
 * Reads both bounds from the environment afresh on each call, in member order: create first, then
 * the shorter one.
 */
#include "online/live_call_timeouts.h"

#include "common/settings.h"

namespace marovex::online {

using namespace std::chrono_literals;

LiveCallTimeouts LiveCallTimeouts::fromSettings() {
  return {common::secondsSetting("MAROVEX_LIVE_CREATE_TIMEOUT_S", 600s),
          common::secondsSetting("MAROVEX_LIVE_CALL_TIMEOUT_S", 60s)};
}

}  // namespace marovex::online
