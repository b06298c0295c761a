#pragma once
// A bot whose four signals for every bar are known before the run starts, as the backtest bot facade knows
// them from the bot's one answer for the whole run. The run engine reads them in one go to pass over the
// bars on which nothing can happen, and still asks the bot itself on every bar where something can.
//
// A bot that offers them promises that its signal questions are plain look-ups with no effect of their own:
// passing over a bar must be the same as asking.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace marovex::engine {

class BarSignals {
 public:
  // The bits of one bar's flags.
  static constexpr uint8_t kBuy = 1;
  static constexpr uint8_t kSell = 2;
  static constexpr uint8_t kCloseBuy = 4;
  static constexpr uint8_t kCloseSell = 8;

  // One byte per bar index from 0, holding exactly what isBuy, isSell, isCloseBuyPosition and
  // isCloseSellPosition answer for that bar. Bars past the end have no answer: there the bot's own question
  // fails. Valid until the bot's next `init`.
  virtual std::span<const uint8_t> getSignalFlags() const noexcept = 0;
  // How many of those bars have kBuy or kSell, counted as the flags were made; none when not counted.
  virtual std::optional<size_t> getEntrySignalCount() const noexcept { return std::nullopt; }

 protected:
  ~BarSignals() = default;
};

}  // namespace marovex::engine
