#pragma once
// What a user asks a backtest to do: data source and period, time frames, bot address and name, account
// settings, the bot's parameter grid and the number of parallel runs. Read from the submission, then held
// unchanged (apart from the pre-fetch replacement before it is stored) by the backtest record, its runs
// and the saver, which only read it: share it as std::shared_ptr<const BackTestRequest> once submitted.
//
// Its `indicatorParam` maps each bot parameter to a comma-separated list of candidate values, in the text's
// order, which is the parameter grid's order.
//
// A fresh request takes its two dates from the clock and the machine's local time zone: `starDateStr`
// 1 January of the current local year, `endDateStr` today's local date ("yyyy-MM-dd"), so a text without
// them takes the dates of the moment it is read.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "common/zoned_date_time.h"
#include "web/document/bot_request_fields.h"
#include "web/document/json_codec.h"

namespace marovex::web {

class BackTestRequest : public BotRequestFields, public JsonDocument<BackTestRequest> {
 public:
  BackTestRequest();

  struct DefaultDates {
    std::string starDateStr;
    std::string endDateStr;
  };
  // The default dates at that instant in that zone.
  static DefaultDates defaultDatesAt(int64_t epochMilli, common::ZoneId zone);

  int32_t getPreFetchBar() const noexcept { return preFetchBar_; }
  void setPreFetchBar(int32_t v) noexcept { preFetchBar_ = v; }
  double getInitBalance() const noexcept { return initBalance_; }
  void setInitBalance(double v) noexcept { initBalance_ = v; }
  double getMakerFee() const noexcept { return makerFee_; }
  void setMakerFee(double v) noexcept { makerFee_ = v; }
  double getTakerFee() const noexcept { return takerFee_; }
  void setTakerFee(double v) noexcept { takerFee_ = v; }
  const std::optional<std::string>& getStarDateStr() const noexcept { return starDateStr_; }
  void setStarDateStr(std::optional<std::string> v) { starDateStr_ = std::move(v); }
  const std::optional<std::string>& getEndDateStr() const noexcept { return endDateStr_; }
  void setEndDateStr(std::optional<std::string> v) { endDateStr_ = std::move(v); }
  int32_t getNumberWorker() const noexcept { return numberWorker_; }
  void setNumberWorker(int32_t v) noexcept { numberWorker_ = v; }
  bool isEnableCloseMode() const noexcept { return enableCloseMode_; }
  void setEnableCloseMode(bool v) noexcept { enableCloseMode_ = v; }

 private:
  friend class JsonDocument<BackTestRequest>;
  static std::span<const DocumentField<BackTestRequest>> fields();

  int32_t preFetchBar_ = 0;
  double initBalance_ = 0.0;
  double makerFee_ = 0.0002;
  double takerFee_ = 0.0004;
  std::optional<std::string> starDateStr_;
  std::optional<std::string> endDateStr_;
  int32_t numberWorker_ = 1;
  bool enableCloseMode_ = true;
};

}  // namespace marovex::web
