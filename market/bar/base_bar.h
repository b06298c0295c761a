#pragma once
// One candle: open, high, low, close, volume and amount of one time period ending at `endTime`. `Bar` is the
// read-only view every consumer uses; `BaseBar` its only implementation. A bar is never changed after it is
// made, so bars are shared freely between series, caches and threads. Prices, volume and amount may be
// absent. About 136 bytes: absent values are kept in place behind a presence mask.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "common/duration.h"
#include "common/required.h"
#include "common/zoned_date_time.h"
#include "market/num/num.h"

namespace marovex::market {

using common::Duration;
using common::ZonedDateTime;

class BaseBarBuilder;

class BaseBar {
 public:
  // Full form (the builder's). `beginTime` = endTime - timePeriod, on the time line, in endTime's zone.
  // Values are taken by value so that temporaries move straight into the bar.
  BaseBar(Duration timePeriod, ZonedDateTime endTime, std::optional<Num> openPrice, std::optional<Num> highPrice,
          std::optional<Num> lowPrice, std::optional<Num> closePrice, std::optional<Num> volume,
          std::optional<Num> amount, int64_t trades);
  // Without trades (0).
  BaseBar(Duration timePeriod, ZonedDateTime endTime, std::optional<Num> openPrice, std::optional<Num> highPrice,
          std::optional<Num> lowPrice, std::optional<Num> closePrice, std::optional<Num> volume,
          std::optional<Num> amount);
  // Double form: each value a `DoubleNum` of exactly that double; amount DoubleNum 0.0; trades 0.
  BaseBar(Duration timePeriod, ZonedDateTime endTime, double openPrice, double highPrice, double lowPrice,
          double closePrice, double volume);

  static BaseBarBuilder builder();

  std::optional<Num> getOpenPrice() const { return get(kOpen, open_); }
  std::optional<Num> getLowPrice() const { return get(kLow, low_); }
  std::optional<Num> getHighPrice() const { return get(kHigh, high_); }
  std::optional<Num> getClosePrice() const { return get(kClose, close_); }
  std::optional<Num> getVolume() const { return get(kVolume, volume_); }
  int64_t getTrades() const noexcept { return trades_; }
  std::optional<Num> getAmount() const { return get(kAmount, amount_); }
  Duration getTimePeriod() const noexcept { return timePeriod_; }
  ZonedDateTime getBeginTime() const { return endTime_.minus(timePeriod_); }
  const ZonedDateTime& getEndTime() const noexcept { return endTime_; }

  // Fast views for hot loops, without copying a Num: nullptr when absent.
  const Num* openPtr() const noexcept { return ptr(kOpen, open_); }
  const Num* highPtr() const noexcept { return ptr(kHigh, high_); }
  const Num* lowPtr() const noexcept { return ptr(kLow, low_); }
  const Num* closePtr() const noexcept { return ptr(kClose, close_); }
  const Num* volumePtr() const noexcept { return ptr(kVolume, volume_); }

  bool equals(const BaseBar& other) const;
  int32_t hashCode() const;
  // "{end time: %1s, close price: %2$f, open price: %3$f, low price: %4$f, high price: %5$f, volume: %6$f}"
  // with the end time in the host's default zone; throws std::logic_error when one of those is absent.
  std::string toString() const;

  friend bool operator==(const BaseBar& a, const BaseBar& b) { return a.equals(b); }

 private:
  enum : uint8_t { kOpen = 1, kHigh = 2, kLow = 4, kClose = 8, kVolume = 16, kAmount = 32 };
  std::optional<Num> get(uint8_t bit, const Num& n) const {
    return (present_ & bit) ? std::optional<Num>(n) : std::nullopt;
  }
  const Num* ptr(uint8_t bit, const Num& n) const noexcept { return (present_ & bit) ? &n : nullptr; }
  // The value moved out of `value`, or a placeholder behind a clear presence bit.
  static Num take(std::optional<Num>& value) noexcept { return value ? std::move(*value) : Num(); }

  Num open_;
  Num high_;
  Num low_;
  Num close_;
  Num volume_;
  Num amount_;
  Duration timePeriod_;
  ZonedDateTime endTime_;
  int64_t trades_ = 0;
  uint8_t present_ = 0;
};

using Bar = BaseBar;

// A value of a bar (one of its ...Ptr accessors) that the reader cannot do without; throws MissingValueError
// "Bar has no <what>" ("Bar has no close price") when it is absent. The one check of its kind.
inline const Num& requiredValue(const Num* value, const char* what) {
  return *common::required<MissingValueError>(value, "Bar has no ", what);
}
inline double requiredDouble(const Num* value, const char* what) { return requiredValue(value, what).doubleValue(); }

// A bar's begin time in epoch milliseconds and its low, high and close as doubles, for loops that read every
// bar (a series keeps one beside each of its bars). An absent price reads as NaN, as a NaN price does;
// `beginMillis` is kNoMillis when the begin is not a whole millisecond inside the 64-bit millisecond range.
// A reader that meets either asks the bar itself.
struct BarValues {
  static constexpr int64_t kNoMillis = std::numeric_limits<int64_t>::min();

  int64_t beginMillis = kNoMillis;
  double low = std::numeric_limits<double>::quiet_NaN();
  double high = std::numeric_limits<double>::quiet_NaN();
  double close = std::numeric_limits<double>::quiet_NaN();

  static BarValues of(const BaseBar& bar) noexcept;
  static int64_t beginMillisOf(const BaseBar& bar) noexcept;
};

// Assembles a BaseBar value by value; setters chain. `build` may be called again after changes, each call
// making an independent bar. One thread at a time. `build` throws std::invalid_argument
// "Time period cannot be null" / "End time cannot be null" when those were never set.
class BaseBarBuilder {
 public:
  BaseBarBuilder& timePeriod(Duration v) { timePeriod_ = v; return *this; }
  BaseBarBuilder& endTime(ZonedDateTime v) { endTime_ = v; return *this; }
  BaseBarBuilder& openPrice(std::optional<Num> v) { openPrice_ = std::move(v); return *this; }
  BaseBarBuilder& closePrice(std::optional<Num> v) { closePrice_ = std::move(v); return *this; }
  BaseBarBuilder& highPrice(std::optional<Num> v) { highPrice_ = std::move(v); return *this; }
  BaseBarBuilder& lowPrice(std::optional<Num> v) { lowPrice_ = std::move(v); return *this; }
  BaseBarBuilder& amount(std::optional<Num> v) { amount_ = std::move(v); return *this; }
  BaseBarBuilder& volume(std::optional<Num> v) { volume_ = std::move(v); return *this; }
  BaseBarBuilder& trades(int64_t v) { trades_ = v; return *this; }
  BaseBar build() const;

 private:
  std::optional<Duration> timePeriod_;
  std::optional<ZonedDateTime> endTime_;
  std::optional<Num> openPrice_, closePrice_, highPrice_, lowPrice_, amount_, volume_;
  int64_t trades_ = 0;
};

}  // namespace marovex::market
