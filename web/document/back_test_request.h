#pragma once
// What a user asks a backtest to do: data source and period, time frames, bot address and name, account
// settings, the bot's parameter grid and the number of parallel runs. Read from the submission, then held
// unchanged (apart from the pre-fetch replacement before it is stored) by the backtest record, its runs
// and the saver, which only read it: share it as std::shared_ptr<const BackTestRequest> once submitted.
//
// A fresh request takes its two dates from the clock and the machine's local time zone: `starDateStr`
// 1 January of the current local year, `endDateStr` today's local date ("yyyy-MM-dd"), so a text without
// them takes the dates of the moment it is read.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/zoned_date_time.h"
#include "market/domain/bot_order_type.h"
#include "web/document/json_codec.h"
#include "web/document/ordered_map.h"

namespace marovex::web {

class BackTestRequest : public JsonDocument<BackTestRequest> {
 public:
  BackTestRequest();

  struct DefaultDates {
    std::string starDateStr;
    std::string endDateStr;
  };
  // The default dates at that instant in that zone.
  static DefaultDates defaultDatesAt(int64_t epochMilli, common::ZoneId zone);

  domain::BotOrderType getBotOrderType() const noexcept { return botOrderType_; }
  void setBotOrderType(domain::BotOrderType v) noexcept { botOrderType_ = v; }
  int32_t getPreFetchBar() const noexcept { return preFetchBar_; }
  void setPreFetchBar(int32_t v) noexcept { preFetchBar_ = v; }
  double getInitBalance() const noexcept { return initBalance_; }
  void setInitBalance(double v) noexcept { initBalance_ = v; }
  double getMakerFee() const noexcept { return makerFee_; }
  void setMakerFee(double v) noexcept { makerFee_ = v; }
  double getTakerFee() const noexcept { return takerFee_; }
  void setTakerFee(double v) noexcept { takerFee_ = v; }
  // Parameter name to its comma-separated candidate values, in the text's order (the grid's order).
  const std::optional<OrderedMap>& getIndicatorParam() const noexcept { return indicatorParam_; }
  void setIndicatorParam(std::optional<OrderedMap> v) { indicatorParam_ = std::move(v); }
  const std::optional<std::string>& getStarDateStr() const noexcept { return starDateStr_; }
  void setStarDateStr(std::optional<std::string> v) { starDateStr_ = std::move(v); }
  const std::optional<std::string>& getEndDateStr() const noexcept { return endDateStr_; }
  void setEndDateStr(std::optional<std::string> v) { endDateStr_ = std::move(v); }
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
  int32_t getNumberWorker() const noexcept { return numberWorker_; }
  void setNumberWorker(int32_t v) noexcept { numberWorker_ = v; }
  bool isEnableCloseMode() const noexcept { return enableCloseMode_; }
  void setEnableCloseMode(bool v) noexcept { enableCloseMode_ = v; }

 private:
  friend class JsonDocument<BackTestRequest>;
  static std::span<const DocumentField<BackTestRequest>> fields();

  domain::BotOrderType botOrderType_ = domain::BotOrderType::MARKET;
  int32_t preFetchBar_ = 0;
  double initBalance_ = 0.0;
  double makerFee_ = 0.0002;
  double takerFee_ = 0.0004;
  std::optional<OrderedMap> indicatorParam_ = OrderedMap();
  std::optional<std::string> starDateStr_;
  std::optional<std::string> endDateStr_;
  std::optional<std::string> coin_;
  std::optional<std::string> mainInterval_;
  std::optional<std::string> exchange_;
  std::optional<std::vector<std::string>> otherIntervals_ = std::vector<std::string>();
  std::optional<std::vector<std::string>> btcDomIntervals_ = std::vector<std::string>();
  std::optional<std::string> botPath_;
  std::optional<std::string> botName_;
  int32_t numberWorker_ = 1;
  bool enableCloseMode_ = true;
};

}  // namespace marovex::web
