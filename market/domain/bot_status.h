#pragma once
// The state of one bot run, in this order; the run engine owns the transitions.

#include <cstdint>
#include <string_view>

namespace marovex::domain {

enum class BotStatus : uint8_t { WAIT_ORDER, WAIT_LIMIT_ORDER_FILL, IN_POSITION, EXIT };

// The enumerator's name: "WAIT_ORDER", "WAIT_LIMIT_ORDER_FILL", "IN_POSITION", "EXIT".
constexpr std::string_view name(BotStatus status) noexcept {
  switch (status) {
    case BotStatus::WAIT_ORDER: return "WAIT_ORDER";
    case BotStatus::WAIT_LIMIT_ORDER_FILL: return "WAIT_LIMIT_ORDER_FILL";
    case BotStatus::IN_POSITION: return "IN_POSITION";
    case BotStatus::EXIT: return "EXIT";
  }
  return "";
}

}  // namespace marovex::domain
