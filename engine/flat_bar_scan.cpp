#include "engine/flat_bar_scan.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "market/bar/base_bar.h"
#include "market/bar/base_bar_series.h"

namespace marovex::engine::flat_bars {

namespace {

constexpr auto kBlock = static_cast<int64_t>(market::BaseBarSeries::kValueBlock);

// Quiet: the bar (or, with the least low and the greatest high, every bar of a block) crosses neither level.
// A NaN fails every comparison, so it is never quiet.
template <bool kBuy>
bool quiet(double low, double high, double stopLoss, double takeProfit) noexcept {
  return kBuy ? low >= stopLoss && high <= takeProfit : high <= stopLoss && low >= takeProfit;
}

template <bool kBuy>
int64_t levels(const Columns& c, int64_t from, int64_t limit, double stopLoss, double takeProfit) noexcept {
  if (from >= limit) return from;
  // Bar by bar up to a block's start, then whole blocks, then bar by bar within the block that stops.
  const int64_t firstBlock = (from + kBlock - 1) / kBlock;
  for (int64_t i = from; i < std::min(limit, firstBlock * kBlock); ++i) {
    if (!quiet<kBuy>(c.lows[i], c.highs[i], stopLoss, takeProfit)) return i;
  }
  const int64_t fullBlocks = limit / kBlock;  // blocks before it lie wholly below `limit`
  int64_t block = firstBlock;
  while (block < fullBlocks && quiet<kBuy>(c.blockLows[block], c.blockHighs[block], stopLoss, takeProfit)) ++block;
  for (int64_t i = std::max(from, block * kBlock); i < limit; ++i) {
    if (!quiet<kBuy>(c.lows[i], c.highs[i], stopLoss, takeProfit)) return i;
  }
  return limit;
}

template <OrderSide kSide>
int64_t fillOrTimeOut(const Columns& c, int64_t from, int64_t limit, double price, int64_t deadline) noexcept {
  int64_t i = from;
  for (; i < limit; ++i) {
    if (c.beginMillis[i] > deadline || c.beginMillis[i] == market::BarValues::kNoMillis) break;
    if constexpr (kSide == OrderSide::kBuy) {
      if (!(price < c.lows[i])) break;
    } else if constexpr (kSide == OrderSide::kSell) {
      if (!(price > c.highs[i])) break;
    }
  }
  return i;
}

}  // namespace

int64_t nextSignal(const uint8_t* flags, int64_t from, int64_t limit, uint8_t mask) noexcept {
  int64_t i = from;
  if constexpr (std::endian::native == std::endian::little) {
    // Eight flags a word: the lowest set byte is the first bar.
    const uint64_t wide = 0x0101010101010101ULL * mask;
    for (; i + 8 <= limit; i += 8) {
      uint64_t word;
      std::memcpy(&word, flags + i, sizeof word);
      if (const uint64_t hit = word & wide) return i + std::countr_zero(hit) / 8;
    }
  }
  while (i < limit && !(flags[i] & mask)) ++i;
  return std::max(i, from);
}

int64_t nextLevelCrossing(bool buy, const Columns& columns, int64_t from, int64_t limit, double stopLoss,
                          double takeProfit) noexcept {
  return buy ? levels<true>(columns, from, limit, stopLoss, takeProfit)
             : levels<false>(columns, from, limit, stopLoss, takeProfit);
}

int64_t nextLevelCrossingOrClose(bool buy, const Columns& columns, const uint8_t* flags, int64_t from,
                                 int64_t limit, double stopLoss, double takeProfit, uint8_t closeMask) noexcept {
  // Chunk by chunk, so that the flags are never read far beyond the level that stops the scan.
  constexpr int64_t kChunk = 512;
  for (int64_t i = from; i < limit;) {
    const int64_t chunkEnd = std::min(limit, i + kChunk);
    const int64_t close = nextSignal(flags, i, chunkEnd, closeMask);
    const int64_t level = nextLevelCrossing(buy, columns, i, close, stopLoss, takeProfit);
    if (level < chunkEnd) return level;
    i = chunkEnd;
  }
  return std::max(from, limit);
}

int64_t nextFillOrTimeOut(OrderSide side, const Columns& columns, int64_t from, int64_t limit, double price,
                          int64_t deadline) noexcept {
  switch (side) {
    case OrderSide::kBuy:
      return fillOrTimeOut<OrderSide::kBuy>(columns, from, limit, price, deadline);
    case OrderSide::kSell:
      return fillOrTimeOut<OrderSide::kSell>(columns, from, limit, price, deadline);
    case OrderSide::kOther:
      break;
  }
  return fillOrTimeOut<OrderSide::kOther>(columns, from, limit, price, deadline);
}

}  // namespace marovex::engine::flat_bars
