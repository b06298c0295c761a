/*
 * Builds, compares, hashes and prints a bar whose figures may each be absent. A bit mask in
 * `present_` records which figures were given, and comparison and hashing ask it before they look
 * at a number. The begin time is derived from the end time and the period, so the constructors
 * reject a pair for which it does not exist. The builder checks its two required times and then
 * goes through the same constructor.
 */
#include "market/bar/base_bar.h"

#include <stdexcept>
#include <string>

#include "common/number_text.h"

namespace marovex::market {

static_assert(sizeof(BaseBar) <= 160, "a year of one-minute bars must stay small");

namespace {

// Mixes the upper half into the lower one so that both affect the result: 2^32 + 2 becomes 1 ^ 2 =
// 3. The input is unsigned, so the shift brings in no sign bits.
int32_t fold(uint64_t v) noexcept { return static_cast<int32_t>(static_cast<uint32_t>(v ^ (v >> 32))); }

}  // namespace

// An absent figure still has a number stored in its member, so its bit in `present_` is what tells
// it from a real value. A new figure needs its own bit here as well as in `equals` and `hashCode`.
BaseBar::BaseBar(Duration timePeriod, ZonedDateTime endTime, std::optional<Num> openPrice,
                 std::optional<Num> highPrice, std::optional<Num> lowPrice, std::optional<Num> closePrice,
                 std::optional<Num> volume, std::optional<Num> amount, int64_t trades)
    : open_(take(openPrice)),
      high_(take(highPrice)),
      low_(take(lowPrice)),
      close_(take(closePrice)),
      volume_(take(volume)),
      amount_(take(amount)),
      timePeriod_(timePeriod),
      endTime_(endTime),
      trades_(trades),
      present_(static_cast<uint8_t>((openPrice ? kOpen : 0) | (highPrice ? kHigh : 0) | (lowPrice ? kLow : 0) |
                                    (closePrice ? kClose : 0) | (volume ? kVolume : 0) |
                                    (amount ? kAmount : 0))) {
  endTime_.minus(timePeriod_);  // the begin time must exist on the time line (throws std::overflow_error)
}

BaseBar::BaseBar(Duration timePeriod, ZonedDateTime endTime, std::optional<Num> openPrice,
                 std::optional<Num> highPrice, std::optional<Num> lowPrice, std::optional<Num> closePrice,
                 std::optional<Num> volume, std::optional<Num> amount)
    : BaseBar(timePeriod, endTime, std::move(openPrice), std::move(highPrice), std::move(lowPrice),
              std::move(closePrice), std::move(volume), std::move(amount), 0) {}

// Takes plain doubles and marks every figure as present. The amount is not a parameter: it is a
// known 0.0, which does not equal an absent amount.
BaseBar::BaseBar(Duration timePeriod, ZonedDateTime endTime, double openPrice, double highPrice, double lowPrice,
                 double closePrice, double volume)
    : timePeriod_(timePeriod), endTime_(endTime) {
  endTime_.minus(timePeriod_);
  open_ = DoubleNum::valueOf(openPrice);
  high_ = DoubleNum::valueOf(highPrice);
  low_ = DoubleNum::valueOf(lowPrice);
  close_ = DoubleNum::valueOf(closePrice);
  volume_ = DoubleNum::valueOf(volume);
  amount_ = DoubleNum::valueOf(0.0);
  present_ = kOpen | kHigh | kLow | kClose | kVolume | kAmount;
}

BaseBarBuilder BaseBar::builder() { return BaseBarBuilder(); }

// Gives `kNoMillis` when the begin time has a part below one millisecond, as cutting it off would
// report a different moment, and when the time overflows. The function is `noexcept`, so the
// overflow has to be caught here or it would end the program.
int64_t BarValues::beginMillisOf(const BaseBar& bar) noexcept {
  try {
    const ZonedDateTime begin = bar.getBeginTime();
    if (begin.getNano() % 1'000'000 != 0) return kNoMillis;
    return begin.toEpochMilli();
  } catch (const std::overflow_error&) {
    return kNoMillis;
  }
}

BarValues BarValues::of(const BaseBar& bar) noexcept {
  // An absent figure becomes NaN, for which `<`, `>` and `==` are all false, so it cannot pass for
  // a price in a comparison.
  auto value = [](const Num* n) { return n ? n->doubleValue() : std::numeric_limits<double>::quiet_NaN(); };
  return BarValues{beginMillisOf(bar), value(bar.lowPtr()), value(bar.highPtr()), value(bar.closePtr())};
}

bool BaseBar::equals(const BaseBar& other) const {
  if (this == &other) return true;
  // The begin time follows from the end time and the period, so comparing those two covers it.
  if (!(endTime_ == other.endTime_) || timePeriod_ != other.timePeriod_) return false;
  // Two absent figures are equal, and an absent one differs from a given one, even from zero. The
  // numbers are compared when both are present.
  auto same = [this, &other](uint8_t bit, const Num& a, const Num& b) {
    const bool here = present_ & bit, there = other.present_ & bit;
    return here == there && (!here || a.equals(b));
  };
  return same(kOpen, open_, other.open_) && same(kHigh, high_, other.high_) && same(kLow, low_, other.low_) &&
         same(kClose, close_, other.close_) && same(kVolume, volume_, other.volume_) &&
         same(kAmount, amount_, other.amount_) && trades_ == other.trades_;
}

// Must stay in step with `equals`: it mixes the same fields, plus a begin time that follows from
// two of them, so equal bars get equal hashes. The sum is unsigned because it is meant to wrap,
// which would be undefined for a signed integer.
int32_t BaseBar::hashCode() const {
  uint32_t h = 1;
  auto mix = [&h](int32_t value) { h = 31u * h + static_cast<uint32_t>(value); };
  // An absent figure adds 0 but still takes its step, so the figures after it keep their place in
  // the hash.
  auto num = [this](uint8_t bit, const Num& n) { return (present_ & bit) ? n.hashCode() : 0; };
  mix(fold(getBeginTime().hash()));
  mix(fold(endTime_.hash()));
  mix(fold(static_cast<uint64_t>(timePeriod_.toNanos())));
  mix(num(kOpen, open_));
  mix(num(kHigh, high_));
  mix(num(kLow, low_));
  mix(num(kClose, close_));
  mix(num(kVolume, volume_));
  mix(num(kAmount, amount_));
  mix(fold(static_cast<uint64_t>(trades_)));
  return static_cast<int32_t>(h);
}

std::string BaseBar::toString() const {
  // The figures are fetched before any text is built, so a bar that lacks one of them throws here.
  // Amount and trade count are not printed and may be absent or zero.
  const double close = requiredDouble(closePtr(), "close price");
  const double open = requiredDouble(openPtr(), "open price");
  const double low = requiredDouble(lowPtr(), "low price");
  const double high = requiredDouble(highPtr(), "high price");
  const double volume = requiredDouble(volumePtr(), "volume");
  std::string text = "{end time: ";
  // The end time is shown in the zone of the machine, so the same bar can print differently on two
  // hosts.
  text += endTime_.withZoneSameInstant(common::ZoneId::systemDefault()).toString();
  text += ", close price: " + common::percentFText(close);
  text += ", open price: " + common::percentFText(open);
  text += ", low price: " + common::percentFText(low);
  text += ", high price: " + common::percentFText(high);
  text += ", volume: " + common::percentFText(volume);
  text += '}';
  return text;
}

// Passes copies of its fields and changes none of them, so one builder can make several bars. The
// prices, volume and amount may stay unset and are then absent in the bar.
BaseBar BaseBarBuilder::build() const {
  if (!timePeriod_) throw std::invalid_argument("Time period cannot be null");
  if (!endTime_) throw std::invalid_argument("End time cannot be null");
  return BaseBar(*timePeriod_, *endTime_, openPrice_, highPrice_, lowPrice_, closePrice_, volume_, amount_,
                 trades_);
}

}  // namespace marovex::market
