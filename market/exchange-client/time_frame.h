#pragma once
// The time frames of the system, in one table: the code by which requests, settings, cache keys, file names
// and archive paths name a bar duration ("1m", "4h", "1mo"), its length in whole minutes (days, weeks and
// months are fixed lengths, not calendar units), and the REST API's candle interval of that length: none for
// "3h", and none for "1mo", since the API's month is a calendar month. Rows in the exchange's order.
// Stateless; any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "common/duration.h"
#include "market/exchange-client/candlestick_interval.h"

namespace marovex::market {

struct TimeFrame {
  std::string_view code;
  int64_t minutes;
  std::optional<CandlestickInterval> restInterval;

  common::Duration duration() const { return common::Duration::ofMinutes(minutes); }
};

std::span<const TimeFrame> timeFrames() noexcept;
// The frame of exactly this code (case-sensitive, no trimming), or none.
const TimeFrame* findTimeFrame(std::string_view code) noexcept;
// The frame of a duration's whole minutes (fraction dropped), or none.
const TimeFrame* findTimeFrame(common::Duration duration) noexcept;

}  // namespace marovex::market
