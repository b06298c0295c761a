#pragma once
// The longest run of winning ("win") or losing ("loose") trades of a backtest run, as the result document
// holds it: the number of trades, their summed result, and the bar begin times (epoch milliseconds) of the
// earliest and the latest trade, 0 when the run holds none. A plain value.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/exit_trade_data.h"
#include "web/document/json_codec.h"

namespace marovex::web {

class StreakDto : public JsonDocument<StreakDto> {
 public:
  static constexpr std::string_view WIN_STREAK = "win";
  static constexpr std::string_view LOOSE_STREAK = "loose";

  StreakDto() = default;
  // Type, count and pnl copied; the dates from the trades in time order, whatever order the record has.
  explicit StreakDto(const engine::Streak& streak);

  const std::optional<std::string>& getType() const noexcept { return type_; }
  void setType(std::optional<std::string> v) { type_ = std::move(v); }
  int32_t getCount() const noexcept { return count_; }
  void setCount(int32_t v) noexcept { count_ = v; }
  double getPnl() const noexcept { return pnl_; }
  void setPnl(double v) noexcept { pnl_ = v; }
  int64_t getStartDate() const noexcept { return startDate_; }
  void setStartDate(int64_t v) noexcept { startDate_ = v; }
  int64_t getEndDate() const noexcept { return endDate_; }
  void setEndDate(int64_t v) noexcept { endDate_ = v; }

 private:
  friend class JsonDocument<StreakDto>;
  static std::span<const DocumentField<StreakDto>> fields();

  std::optional<std::string> type_ = std::string(LOOSE_STREAK);
  int32_t count_ = 0;
  double pnl_ = 0.0;
  int64_t startDate_ = 0;
  int64_t endDate_ = 0;
};

}  // namespace marovex::web
