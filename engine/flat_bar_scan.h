#pragma once
// Scans for the run engine over a series' value columns (begin milliseconds, lows, highs; element i is bar i)
// and a bot's signal flags. Each answers the first bar in [from, limit) on which the engine's own step might
// act in one state: `limit` when there is none, `from` when the range is empty. A scan never passes over a
// bar that could act; it may stop on more (a price that is not a number fails every test, a begin not known
// in whole milliseconds stops the waiting-order scan), since the full step decides there.

#include <cstdint>

namespace marovex::engine::flat_bars {

// A main series' values by bar index (see `BaseBarSeries::ValueColumns`, of a series without removed bars).
struct Columns {
  const int64_t* beginMillis;
  const double* lows;
  const double* highs;
  const double* blockLows;
  const double* blockHighs;
};

// A bar whose flags hold a bit of `mask`.
int64_t nextSignal(const uint8_t* flags, int64_t from, int64_t limit, uint8_t mask) noexcept;

// A bar that may cross a level of an open position: a buy is stopped below the low and taken above the high,
// any other side the other way round (strictly, so touching a level is quiet).
int64_t nextLevelCrossing(bool buy, const Columns& columns, int64_t from, int64_t limit, double stopLoss,
                          double takeProfit) noexcept;

// The same, or a bar whose flags hold a bit of `closeMask` (the position's close signal).
int64_t nextLevelCrossingOrClose(bool buy, const Columns& columns, const uint8_t* flags, int64_t from,
                                 int64_t limit, double stopLoss, double takeProfit, uint8_t closeMask) noexcept;

enum class OrderSide { kBuy, kSell, kOther };

// A bar that may fill a waiting order at `price` (a buy at or above the low, a sell at or below the high, any
// other side never), or that begins after `deadline`.
int64_t nextFillOrTimeOut(OrderSide side, const Columns& columns, int64_t from, int64_t limit, double price,
                          int64_t deadline) noexcept;

}  // namespace marovex::engine::flat_bars
