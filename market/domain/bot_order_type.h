#pragma once
// How a bot enters a position. The value is what `BotConfig::getBotOrderType` and the strategy protocol
// carry; the name is the text form in the web application's requests.

#include <cstdint>
#include <optional>
#include <string_view>

namespace marovex::domain {

enum class BotOrderType : int32_t { MARKET = 0, LIMIT_ORDER = 1 };

constexpr int32_t getValue(BotOrderType type) noexcept { return static_cast<int32_t>(type); }

// "MARKET" or "LIMIT_ORDER".
constexpr std::string_view name(BotOrderType type) noexcept {
  return type == BotOrderType::LIMIT_ORDER ? "LIMIT_ORDER" : "MARKET";
}

// The enumerator of exactly that name (case-sensitive), or absent.
constexpr std::optional<BotOrderType> botOrderTypeFromName(std::string_view text) noexcept {
  if (text == "MARKET") return BotOrderType::MARKET;
  if (text == "LIMIT_ORDER") return BotOrderType::LIMIT_ORDER;
  return std::nullopt;
}

// The enumerator of that value, or absent.
constexpr std::optional<BotOrderType> botOrderTypeFromValue(int32_t value) noexcept {
  if (value == 0) return BotOrderType::MARKET;
  if (value == 1) return BotOrderType::LIMIT_ORDER;
  return std::nullopt;
}

}  // namespace marovex::domain
