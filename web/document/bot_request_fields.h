/*
 * Holds the shared request fields behind plain getters and setters, with defaults that tell an
 * empty value from an absent one. The setters store their argument unchecked, so code that uses
 * these fields has to handle absent texts and lists itself.
 */
#pragma once
// What the backtest and the live-run request name alike: how entries are placed, the bot's parameters
// (name to value text, in the text's order), the market and time frames, and the bot's address and name.

#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "market/domain/bot_order_type.h"
#include "web/document/ordered_map.h"

namespace marovex::web {

// The class has no key table of its own; the members are protected so that a derived document can
// list them in its table, naming itself as the second argument of memberField.
class BotRequestFields {
 public:
  domain::BotOrderType getBotOrderType() const noexcept { return botOrderType_; }
  void setBotOrderType(domain::BotOrderType v) noexcept { botOrderType_ = v; }
  // Returns a reference into this object, as the other text and list getters do: it must not
  // outlive the object, and a later set changes what it shows.
  const std::optional<OrderedMap>& getIndicatorParam() const noexcept { return indicatorParam_; }
  void setIndicatorParam(std::optional<OrderedMap> v) { indicatorParam_ = std::move(v); }
  const std::optional<std::string>& getCoin() const noexcept { return coin_; }
  void setCoin(std::optional<std::string> v) { coin_ = std::move(v); }
  const std::optional<std::string>& getMainInterval() const noexcept { return mainInterval_; }
  void setMainInterval(std::optional<std::string> v) { mainInterval_ = std::move(v); }
  const std::optional<std::string>& getExchange() const noexcept { return exchange_; }
  void setExchange(std::optional<std::string> v) { exchange_ = std::move(v); }
  const std::optional<std::vector<std::string>>& getOtherIntervals() const noexcept { return otherIntervals_; }
  void setOtherIntervals(std::optional<std::vector<std::string>> v) { otherIntervals_ = std::move(v); }
  const std::optional<std::vector<std::string>>& getBtcDomIntervals() const noexcept { return btcDomIntervals_; }
  void setBtcDomIntervals(std::optional<std::vector<std::string>> v) { btcDomIntervals_ = std::move(v); }
  const std::optional<std::string>& getBotPath() const noexcept { return botPath_; }
  void setBotPath(std::optional<std::string> v) { botPath_ = std::move(v); }
  const std::optional<std::string>& getBotName() const noexcept { return botName_; }
  void setBotName(std::optional<std::string> v) { botName_ = std::move(v); }

 protected:
  domain::BotOrderType botOrderType_ = domain::BotOrderType::MARKET;
  // Starts as an empty map, not absent, so the optional codec writes it as an empty object; once
  // set to std::nullopt it is written as null.
  std::optional<OrderedMap> indicatorParam_ = OrderedMap();
  std::optional<std::string> coin_;
  std::optional<std::string> mainInterval_;
  std::optional<std::string> exchange_;
  // The two interval lists likewise start empty and are written as empty arrays rather than null.
  std::optional<std::vector<std::string>> otherIntervals_ = std::vector<std::string>();
  std::optional<std::vector<std::string>> btcDomIntervals_ = std::vector<std::string>();
  std::optional<std::string> botPath_;
  std::optional<std::string> botName_;
};

}  // namespace marovex::web
