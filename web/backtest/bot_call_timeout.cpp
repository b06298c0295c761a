/*
 * Reads the time bound on a bot call from the settings and turns a gRPC deadline failure into an
 * error that names the setting to raise.
 */
#include "web/backtest/bot_call_timeout.h"

#include <string>

#include <fmt/format.h>

#include "common/settings.h"
#include "protocol/status_error.h"

namespace marovex::web {

std::chrono::seconds botCallTimeout() { return common::secondsSetting(BOT_CALL_TIMEOUT_SETTING, DEFAULT_BOT_CALL_TIMEOUT); }

void rethrowNamingTheBound(std::string_view call, std::optional<std::chrono::seconds> bound) {
  try {
    // Throws the exception in flight again to sort it by type; with none in flight, this ends the
    // program.
    throw;
  } catch (const protocol::StatusError& e) {
    if (e.code() != ::grpc::StatusCode::DEADLINE_EXCEEDED) throw;
    if (!bound) {
      try {
        // A malformed setting throws here, and letting that out would replace the timeout being
        // reported.
        bound = botCallTimeout();
      } catch (const std::exception&) {
        // The figure is left out; the setting is still named.
      }
    }
    const std::string within = bound ? fmt::format(" within {} s", bound->count()) : "";
    std::throw_with_nested(BotCallTimeoutError(fmt::format(
        "{} got no answer from the bot{}: {} bounds each bot call (seconds, {} by default); raise it for a bot "
        "that needs longer",
        call, within, BOT_CALL_TIMEOUT_SETTING, DEFAULT_BOT_CALL_TIMEOUT.count())));
  }
}

}  // namespace marovex::web
