/*
 * Keeps a vector of bars in step with parallel arrays of their begin times, lows, highs and closes
 * as doubles, plus a low and high summary per block of eight bars. The constructor and `addBar`
 * check number kind and then feed both sides, so element k of each value array describes stored
 * bar k. Reads subtract the removed-bar count from an absolute index to find the stored position,
 * and only indexes outside storage take the slow path that throws or falls back to the first
 * stored bar.
 */
#include "market/bar/base_bar_series.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/logging.h"

namespace marovex::market {
namespace {

spdlog::logger& logger() {
  static const auto instance = common::getLogger("marovex.market.bar.BaseBarSeries");
  return *instance;
}

// The kind comes from the first close price that supplies a factory (absent and NaN closes do not), and
// is decimal when none does.
NumFunction factoryOf(const std::vector<Bar>& bars) {
  for (const Bar& bar : bars) {
    const Num* close = bar.closePtr();
    // The close's own factory is taken, not merely its kind, so its precision carries over: after
    // a first close of precision 2, numOf(123.5) gives 1.2E+2.
    if (close != nullptr && !close->isNaN()) return close->function();
  }
  return NumFunction::decimalFactory();
}

}  // namespace

// `numFunction_` is declared before `bars_`, so the factory is read from the list before the list
// is moved away. An empty list leaves both indexes at -1.
BaseBarSeries::BaseBarSeries(std::vector<Bar> bars) : numFunction_(factoryOf(bars)), bars_(std::move(bars)) {
  if (bars_.empty()) return;
  // Below this bound the last index fits the 32-bit end index set at the end.
  if (bars_.size() > static_cast<size_t>(maximumBarCount_)) {
    throw std::length_error(fmt::format("Bar series of {} bars exceeds the maximum of {}", bars_.size(),
                                        maximumBarCount_));
  }
  for (const Bar& bar : bars_) {
    if (!fits(bar)) {
      // The message names the first bar's close kind (the one the series took), not the failing bar's.
      const Num* firstClose = bars_.front().closePtr();
      const char* seriesKind = numOf(int64_t{1}).kindName();
      throw std::invalid_argument(
          fmt::format("Num implementation of bars: {} does not match to Num implementation of bar series: {}",
                      firstClose != nullptr ? firstClose->kindName() : seriesKind, seriesKind));
    }
  }
  beginMillis_.reserve(bars_.size());
  lows_.reserve(bars_.size());
  highs_.reserve(bars_.size());
  closes_.reserve(bars_.size());
  blockLows_.reserve(bars_.size() / kValueBlock + 1);
  blockHighs_.reserve(bars_.size() / kValueBlock + 1);
  for (const Bar& bar : bars_) appendValues(bar);
  seriesBeginIndex_ = 0;
  seriesEndIndex_ = static_cast<int32_t>(bars_.size()) - 1;
}

namespace {

// Least and greatest, NaN as soon as either is NaN.
double least(double a, double b) noexcept { return std::isnan(a) || std::isnan(b) ? a + b : std::min(a, b); }
// The sum carries the NaN on. std::max alone would lose one in its second argument, because a
// comparison with NaN is false and the first argument is then returned.
double greatest(double a, double b) noexcept { return std::isnan(a) || std::isnan(b) ? a + b : std::max(a, b); }

}  // namespace

void BaseBarSeries::appendValues(const Bar& bar) {
  const BarValues values = BarValues::of(bar);
  const size_t at = lows_.size();
  beginMillis_.push_back(values.beginMillis);
  lows_.push_back(values.low);
  highs_.push_back(values.high);
  closes_.push_back(values.close);
  // Positions 0, 8, 16 and so on open a new block; any other position folds into the newest one,
  // so appending never rescans.
  if (at % kValueBlock == 0) {
    blockLows_.push_back(values.low);
    blockHighs_.push_back(values.high);
  } else {
    blockLows_.back() = least(blockLows_.back(), values.low);
    blockHighs_.back() = greatest(blockHighs_.back(), values.high);
  }
}

void BaseBarSeries::setValues(size_t at, const Bar& bar) noexcept {
  const BarValues values = BarValues::of(bar);
  beginMillis_[at] = values.beginMillis;
  lows_[at] = values.low;
  highs_[at] = values.high;
  closes_[at] = values.close;
  // The overwritten value may have been the block's extreme, which folding in the new one cannot
  // undo, so the block is scanned again.
  summariseFrom(at / kValueBlock);
}

void BaseBarSeries::eraseValues(size_t count) noexcept {
  beginMillis_.erase(beginMillis_.begin(), beginMillis_.begin() + static_cast<std::ptrdiff_t>(count));
  lows_.erase(lows_.begin(), lows_.begin() + static_cast<std::ptrdiff_t>(count));
  highs_.erase(highs_.begin(), highs_.begin() + static_cast<std::ptrdiff_t>(count));
  closes_.erase(closes_.begin(), closes_.begin() + static_cast<std::ptrdiff_t>(count));
  summariseFrom(0);  // every block shifts
}

void BaseBarSeries::summariseFrom(size_t block) noexcept {
  // Never more blocks than before: this only shrinks or rewrites them, so it allocates nothing.
  const size_t blocks = (lows_.size() + kValueBlock - 1) / kValueBlock;
  blockLows_.resize(std::min(blocks, blockLows_.size()));
  blockHighs_.resize(blockLows_.size());
  for (size_t b = block; b < blockLows_.size(); ++b) {
    // The last block may be short: with 19 values, block 2 covers positions 16 to 18.
    const size_t first = b * kValueBlock, last = std::min(first + kValueBlock, lows_.size());
    double low = lows_[first], high = highs_[first];
    for (size_t k = first + 1; k < last; ++k) {
      low = least(low, lows_[k]);
      high = greatest(high, highs_[k]);
    }
    blockLows_[b] = low;
    blockHighs_[b] = high;
  }
}

bool BaseBarSeries::fits(const Bar& bar) const {
  const Num* close = bar.closePtr();
  return close == nullptr || close->kind() == numFunction_.kind() || close->isNaN();
}

size_t BaseBarSeries::storedIndexOutsideStorage(int32_t index) const {
  const auto size = static_cast<int64_t>(bars_.size());
  auto outOfRange = [&](int64_t shownIndex) {
    return std::out_of_range(
        fmt::format("Size of series: {} bars, {} bars removed, index = {}", size, removedBarsCount_, shownIndex));
  };
  // With 2 bars removed, index 1 gives -1 here and ends up at stored position 0, the bar of index
  // 2. A result of 0 or more can only lie past the last stored bar, since callers come here only
  // for indexes outside storage.
  const int64_t inner = static_cast<int64_t>(index) - removedBarsCount_;
  if (inner >= 0) throw outOfRange(index);
  if (index < 0) throw outOfRange(index);
  if (logger().should_log(spdlog::level::trace)) {
    logger().trace("Bar series `{}` ({} bars): bar {} already removed, use {}-th instead", name_, size, index,
                   removedBarsCount_);
  }
  if (bars_.empty()) throw outOfRange(removedBarsCount_);
  return 0;
}

int32_t BaseBarSeries::getBarCount() const noexcept {
  if (seriesEndIndex_ < 0) return 0;
  // Removed bars do not count: end index 4 with 2 removed and begin index 0 gives 4 - 2 + 1 = 3.
  return seriesEndIndex_ - std::max(removedBarsCount_, seriesBeginIndex_) + 1;
}

void BaseBarSeries::addBar(Bar bar, bool replace) {
  // A bar without a close always fits, so the message can dereference the close pointer.
  if (!fits(bar)) {
    throw std::invalid_argument(fmt::format("Cannot add Bar with data type: {} to series with datatype: {}",
                                            bar.closePtr()->kindName(), numOf(int64_t{1}).kindName()));
  }
  if (!bars_.empty()) {
    if (replace) {
      // The values are read before the bar is moved from. Both indexes stay as they are.
      setValues(bars_.size() - 1, bar);
      bars_.back() = std::move(bar);
      return;
    }
    const Bar& last = bars_.back();
    if (!bar.getEndTime().isAfter(last.getEndTime())) {
      throw std::invalid_argument(fmt::format("Cannot add a bar with end time:{} that is <= to series end time: {}",
                                              bar.getEndTime().toString(), last.getEndTime().toString()));
    }
  }
  // Tested before anything is stored, because the increment below would overflow.
  if (seriesEndIndex_ == std::numeric_limits<int32_t>::max()) {
    throw std::length_error("Bar series index would pass the largest 32-bit index");
  }
  const size_t before = bars_.size();
  try {
    appendValues(bar);
    bars_.push_back(std::move(bar));
  } catch (...) {
    // The bars and their values grow together or not at all.
    beginMillis_.resize(before);
    lows_.resize(before);
    highs_.resize(before);
    closes_.resize(before);
    summariseFrom(before / kValueBlock);
    throw;
  }
  if (seriesBeginIndex_ == -1) seriesBeginIndex_ = 0;
  ++seriesEndIndex_;
  if (bars_.size() > static_cast<size_t>(maximumBarCount_)) {
    const auto surplus = static_cast<int64_t>(bars_.size()) - maximumBarCount_;
    bars_.erase(bars_.begin(), bars_.begin() + surplus);
    eraseValues(static_cast<size_t>(surplus));
    // Counting the removed bars keeps absolute indexes stable: a bar that is kept answers to the
    // same index as before.
    removedBarsCount_ += static_cast<int32_t>(surplus);
  }
}

}  // namespace marovex::market
