#pragma once
// The bound on each call a backtest makes to its bot (CreateBackTest once, GetTimeTravel per run), and what
// a call that ran into it reports: a bot that is merely slow for a long series looks broken unless the
// backtest's note names the setting to raise. Stateless; any thread.

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace marovex::web {

inline constexpr const char* BOT_CALL_TIMEOUT_SETTING = "MAROVEX_BOT_CALL_TIMEOUT_S";
inline constexpr std::chrono::seconds DEFAULT_BOT_CALL_TIMEOUT{600};

// The bound in force: the setting's whole seconds, or the default. Throws std::invalid_argument naming the
// setting when it holds no number of seconds.
std::chrono::seconds botCallTimeout();

// A bot call that got no answer within the bound.
class BotCallTimeoutError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Call from a catch block. A bot call that ran out of time (DEADLINE_EXCEEDED) goes on as BotCallTimeoutError
// "<call> got no answer from the bot within <bound> s: MAROVEX_BOT_CALL_TIMEOUT_S bounds each bot call ...",
// with the call's failure nested; without a `bound` the setting in force is named. Anything else goes on
// as it is.
[[noreturn]] void rethrowNamingTheBound(std::string_view call, std::optional<std::chrono::seconds> bound = std::nullopt);

}  // namespace marovex::web
