/*
 * Merges bars into longer ones in two passes. The first sends each input bar, in list order, to a
 * bucket chosen by how far its begin lies from the first bar's begin; the second turns the buckets
 * into bars whose end times are one step apart. The number of buckets is fixed beforehand from the
 * begins of the first and last bars in the list, so the input is expected in time order.
 */
#include "market/bar/construct_bar_series.h"

#include <fmt/format.h>

#include <optional>
#include <stdexcept>

#include "market/bar/bar_series_utils.h"

namespace marovex::market {

namespace {

struct Bucket {
  std::optional<Num> open;
  std::optional<Num> high;
  std::optional<Num> low;
  std::optional<Num> close;
  std::optional<Num> volume;
  int64_t trades = 0;
};

// Must be called in list order: open comes from the first bar that has one, close from the bar put
// in last, even if that one has none. An absent high, low or volume is tolerated only until the
// bucket holds one; after that requiredValue refuses it.
void put(Bucket& bucket, const Bar& bar, const Num& volumeZero) {
  if (!bucket.open && bar.openPtr() != nullptr) bucket.open = *bar.openPtr();
  // The comparison is strict, so the earlier of two equal highs stays, with its own digits; the
  // low works the same way.
  if (!bucket.high) {
    if (bar.highPtr() != nullptr) bucket.high = *bar.highPtr();
  } else if (bucket.high->compareTo(requiredValue(bar.highPtr(), "high price")) < 0) {
    bucket.high = *bar.highPtr();
  }
  if (!bucket.low) {
    if (bar.lowPtr() != nullptr) bucket.low = *bar.lowPtr();
  } else if (bucket.low->compareTo(requiredValue(bar.lowPtr(), "low price")) > 0) {
    bucket.low = *bar.lowPtr();
  }
  if (bar.closePtr() != nullptr) {
    bucket.close = *bar.closePtr();
  } else {
    bucket.close.reset();
  }
  if (!bucket.volume) {
    // A decimal sum starts from a zero of precision 32: a first volume of few digits must not round the sum.
    if (const Num* volume = bar.volumePtr()) {
      bucket.volume = volume->kind() == NumKind::Decimal ? volumeZero.plus(*volume) : *volume;
    }
  } else {
    bucket.volume = bucket.volume->plus(requiredValue(bar.volumePtr(), "volume"));
  }
  if (__builtin_add_overflow(bucket.trades, bar.getTrades(), &bucket.trades)) {
    throw std::overflow_error("Trade count of a converted bar overflows");
  }
}

}  // namespace

std::vector<Bar> ConstructBarSeries::covertToBarsWithNewDuration(const std::vector<Bar>& bars, Duration duration) {
  if (bars.empty()) throw std::invalid_argument("Cannot convert an empty list of bars: there is no first bar");
  std::vector<Bar> result;
  if (bars.front().getTimePeriod() > duration) return result;

  // 30 seconds gives 0 whole minutes; refusing that also keeps the divisions by n and step below
  // from dividing by zero.
  const int64_t n = duration.toMinutes();
  if (n <= 0) {
    throw std::domain_error(fmt::format("Cannot convert bars to a time frame under one minute: {}", duration.toString()));
  }
  const Duration step = Duration::ofMinutes(n);
  const ZonedDateTime start = bars.front().getBeginTime();
  const ZonedDateTime last = bars.back().getBeginTime();

  // Boundaries start + step, start + 2 step, ... until one is at or after `last`.
  const int64_t span = start.durationUntil(last).toNanos();
  // Rounds span / step up: begins 10 minutes apart with a 5-minute step give 2 buckets, 11 minutes
  // apart give 3.
  const int64_t bucketCount = span <= 0 ? 0 : (span - 1) / step.toNanos() + 1;
  // Has to come before the vector is allocated, as a wide gap between two bars is enough to ask
  // for a huge one.
  if (static_cast<uint64_t>(bucketCount) > BarSeriesUtils::MAX_GENERATED_BARS) {
    throw std::length_error(fmt::format("Converting to {} would make {} bars, more than {}", duration.toString(),
                                        bucketCount, BarSeriesUtils::MAX_GENERATED_BARS));
  }
  std::vector<Bucket> buckets(static_cast<size_t>(bucketCount));

  const Num volumeZero = DecimalNum::valueOf(int32_t{0});
  for (const Bar& bar : bars) {
    int64_t index = start.durationUntil(bar.getBeginTime()).toMinutes() / n;
    // A bar beginning exactly on the final boundary joins the bucket before it: 10 / 5 = 2 becomes
    // 1. With no buckets at all, index 0 becomes -1 and is refused below.
    if (index == bucketCount) index = bucketCount - 1;
    if (index < 0 || index >= bucketCount) {
      throw std::out_of_range(fmt::format("Bar beginning {} falls in none of the {} buckets of {}",
                                          bar.getBeginTime().toString(), bucketCount, duration.toString()));
    }
    put(buckets[static_cast<size_t>(index)], bar, volumeZero);
  }

  result.reserve(buckets.size());
  ZonedDateTime end = start;
  for (const Bucket& bucket : buckets) {
    end = end.plus(step);
    result.emplace_back(duration, end, bucket.open, bucket.high, bucket.low, bucket.close, bucket.volume, std::nullopt,
                        bucket.trades);
  }
  return result;
}

}  // namespace marovex::market
