#pragma once
// A named, time-ordered series of bars of one number kind, addressed by a zero-based absolute index.
// `BarSeries` is the view all users program against; `BaseBarSeries` its only implementation. The bar vector
// handed to the constructor is adopted (moved in) and is the series' storage from then on. Beside each bar
// the series keeps its `BarValues` (begin millisecond, low, high, close as doubles), worked out once when the
// bar comes in, so loops over every bar convert nothing. No locking:
// backtest series are shared read-only (by std::shared_ptr<const BaseBarSeries>) by the runs of one
// backtest; a live run's series is changed only by that run's candle handling.

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "market/bar/base_bar.h"

namespace marovex::market {

class BaseBarSeries {
 public:
  // Kind from the first bar's close price (decimal for an empty list). A bar of another kind throws
  // std::invalid_argument "Num implementation of bars: %s does not match to Num implementation of bar
  // series: %s".
  explicit BaseBarSeries(std::vector<Bar> bars);

  // Throws std::out_of_range "Size of series: %s bars, %s bars removed, index = %s".
  const Bar& getBar(int32_t index) const {
    const int64_t inner = static_cast<int64_t>(index) - removedBarsCount_;
    if (inner >= 0 && inner < static_cast<int64_t>(bars_.size())) [[likely]] return bars_[static_cast<size_t>(inner)];
    return bars_[storedIndexOutsideStorage(index)];
  }
  // The values of the bar `getBar` answers for the same index, with the same errors. Each kind of value is
  // held in an array of its own, so a loop that reads only some of them streams only those.
  BarValues getBarValues(int32_t index) const {
    const int64_t inner = static_cast<int64_t>(index) - removedBarsCount_;
    const size_t at = inner >= 0 && inner < static_cast<int64_t>(lows_.size())
                          ? static_cast<size_t>(inner)
                          : storedIndexOutsideStorage(index);
    return BarValues{beginMillis_[at], lows_[at], highs_[at], closes_[at]};
  }
  // The same values for all stored bars at once, one array per kind: element k belongs to the bar of index
  // getRemovedBarsCount() + k. Beside them, for each block of kValueBlock stored bars (element b for elements
  // [b * kValueBlock, (b + 1) * kValueBlock), the last block maybe shorter), the least low and the greatest
  // high, NaN when a low or a high of the block is NaN: a loop that tests bars against levels can pass
  // over a whole block at once. Valid until the series changes.
  static constexpr size_t kValueBlock = 8;
  struct ValueColumns {
    std::span<const int64_t> beginMillis;
    std::span<const double> lows;
    std::span<const double> highs;
    std::span<const double> closes;
    std::span<const double> blockLows;
    std::span<const double> blockHighs;
  };
  ValueColumns getValueColumns() const noexcept {
    return {beginMillis_, lows_, highs_, closes_, blockLows_, blockHighs_};
  }
  const Bar& getFirstBar() const { return getBar(getBeginIndex()); }
  const Bar& getLastBar() const { return getBar(getEndIndex()); }
  int32_t getBarCount() const noexcept;
  bool isEmpty() const noexcept { return getBarCount() == 0; }
  const std::vector<Bar>& getBarData() const noexcept { return bars_; }
  int32_t getBeginIndex() const noexcept { return seriesBeginIndex_; }
  int32_t getEndIndex() const noexcept { return seriesEndIndex_; }
  const std::string& getName() const noexcept { return name_; }
  int32_t getMaximumBarCount() const noexcept { return maximumBarCount_; }
  int32_t getRemovedBarsCount() const noexcept { return removedBarsCount_; }
  // About the bytes the series holds (its bars and their value arrays), for caches bounded by size.
  size_t heldBytes() const noexcept {
    return sizeof(*this) + bars_.capacity() * sizeof(Bar) + beginMillis_.capacity() * sizeof(int64_t) +
           (lows_.capacity() + highs_.capacity() + closes_.capacity() + blockLows_.capacity() + blockHighs_.capacity()) *
               sizeof(double);
  }

  // Appends, or with `replace` overwrites the last bar (no time test). Throws std::invalid_argument
  // "Cannot add Bar with data type: %s to series with datatype: %s" or "Cannot add a bar with end
  // time:%s that is <= to series end time: %s"; a failed call changes nothing.
  void addBar(Bar bar, bool replace = false);

  Num numOf(int64_t value) const { return numFunction_(value); }
  Num numOf(double value) const { return numFunction_(value); }
  const NumFunction& getNumFunction() const noexcept { return numFunction_; }

 private:
  bool fits(const Bar& bar) const;
  // Where an index outside the stored bars lands: a removed bar reads as the first one kept; anything else
  // throws std::out_of_range.
  size_t storedIndexOutsideStorage(int32_t index) const;

  NumFunction numFunction_;
  std::string name_ = "unnamed_series";
  std::vector<Bar> bars_;
  // The `BarValues` of `bars_`, one array per field, same order.
  std::vector<int64_t> beginMillis_;
  std::vector<double> lows_;
  std::vector<double> highs_;
  std::vector<double> closes_;
  std::vector<double> blockLows_;
  std::vector<double> blockHighs_;

  void appendValues(const Bar& bar);
  // Works out the block summaries from `block` on anew, and drops those past the stored values.
  void summariseFrom(size_t block) noexcept;
  void setValues(size_t at, const Bar& bar) noexcept;
  void eraseValues(size_t count) noexcept;
  int32_t seriesBeginIndex_ = -1;
  int32_t seriesEndIndex_ = -1;
  int32_t maximumBarCount_ = 2147483647;
  int32_t removedBarsCount_ = 0;
};

using BarSeries = BaseBarSeries;

}  // namespace marovex::market
