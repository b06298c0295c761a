#pragma once
// The bot settings of one backtest job or live run. Plain value; copied freely.

#include <cstdint>

namespace marovex::domain {

class BotConfig {
 public:
  BotConfig() = default;
  BotConfig(int32_t botOrderType, bool isEnableCloseMode, int32_t initBar, double initBalance, double makerFee,
            double takerFee)
      : botOrderType_(botOrderType),
        isEnableCloseMode_(isEnableCloseMode),
        initBar_(initBar),
        initBalance_(initBalance),
        makerFee_(makerFee),
        takerFee_(takerFee) {}

  // The `BotOrderType` value: 0 market entries, 1 limit entries.
  int32_t getBotOrderType() const noexcept { return botOrderType_; }
  void setBotOrderType(int32_t v) noexcept { botOrderType_ = v; }
  // Whether the bot's close signals may end an open position.
  bool isEnableCloseMode() const noexcept { return isEnableCloseMode_; }
  void setEnableCloseMode(bool v) noexcept { isEnableCloseMode_ = v; }
  // Index in the main series of the first traded bar.
  int32_t getInitBar() const noexcept { return initBar_; }
  void setInitBar(int32_t v) noexcept { initBar_ = v; }
  double getInitBalance() const noexcept { return initBalance_; }
  void setInitBalance(double v) noexcept { initBalance_ = v; }
  // Fees as fractions of the traded value (0.0004 is 0.04 %).
  double getMakerFee() const noexcept { return makerFee_; }
  void setMakerFee(double v) noexcept { makerFee_ = v; }
  double getTakerFee() const noexcept { return takerFee_; }
  void setTakerFee(double v) noexcept { takerFee_ = v; }

 private:
  int32_t botOrderType_ = 0;
  bool isEnableCloseMode_ = false;
  int32_t initBar_ = 0;
  double initBalance_ = 0.0;
  double makerFee_ = 0.0;
  double takerFee_ = 0.0;
};

}  // namespace marovex::domain
