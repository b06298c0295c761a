#pragma once
// The largest fall (DrawdownDto) or rise (RunUpDto) of a run's balance, as the result document holds it.
// `type` "val" means `value` is money, "per" a fraction of the balance it was measured from. The dates are
// epoch milliseconds written as decimal text ("0" when the run had none). Plain values.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/exit_trade_data.h"
#include "web/document/json_codec.h"

namespace marovex::web {

// The keys both documents share.
class BalanceMoveDto {
 public:
  static constexpr std::string_view DrawdownVal = "val";
  static constexpr std::string_view DrawdownPer = "per";

  const std::optional<std::string>& getType() const noexcept { return type_; }
  void setType(std::optional<std::string> v) { type_ = std::move(v); }
  double getValue() const noexcept { return value_; }
  void setValue(double v) noexcept { value_ = v; }
  const std::optional<std::string>& getStartDate() const noexcept { return startDate_; }
  void setStartDate(std::optional<std::string> v) { startDate_ = std::move(v); }
  const std::optional<std::string>& getEndDate() const noexcept { return endDate_; }
  void setEndDate(std::optional<std::string> v) { endDate_ = std::move(v); }
  int32_t getNumberTrade() const noexcept { return numberTrade_; }
  void setNumberTrade(int32_t v) noexcept { numberTrade_ = v; }

  friend bool operator==(const BalanceMoveDto&, const BalanceMoveDto&) = default;

 protected:
  BalanceMoveDto() = default;
  explicit BalanceMoveDto(const engine::BalanceMove& move);
  static std::span<const DocumentField<BalanceMoveDto>> fields();

 private:

  std::optional<std::string> type_;
  double value_ = 0.0;
  std::optional<std::string> startDate_;
  std::optional<std::string> endDate_;
  int32_t numberTrade_ = 0;
};

class DrawdownDto : public BalanceMoveDto, public JsonDocument<DrawdownDto> {
 public:
  DrawdownDto() = default;
  // Copies the run's record unchanged.
  explicit DrawdownDto(const engine::Drawdown& drawdown) : BalanceMoveDto(drawdown) {}

 private:
  friend class JsonDocument<DrawdownDto>;
};

class RunUpDto : public BalanceMoveDto, public JsonDocument<RunUpDto> {
 public:
  RunUpDto() = default;
  explicit RunUpDto(const engine::RunUp& runUp) : BalanceMoveDto(runUp) {}

 private:
  friend class JsonDocument<RunUpDto>;
};

}  // namespace marovex::web
