#pragma once
// The one contract through which the system reaches market data: which symbols exist, and the bars of a
// symbol for a range of UTC days. Next to it, the one conversion each way between a time-frame code ("1m",
// "4h", "1mo", ...; the table in time_frame.h) and a bar duration. The code functions are stateless and safe
// from any thread.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/duration.h"
#include "market/bar/base_bar.h"
#include "market/domain/coin_info.h"
#include "market/exchange-client/time_frame.h"

namespace marovex::market {

using CoinInfoList = std::vector<domain::CoinInfoPtr>;

class ExchangeExtractor {
 public:
  // Candle-source names. Only BINANCE_FUTURE is ever compared against.
  static constexpr std::string_view BINANCE_FUTURE = "binance_future";
  static constexpr std::string_view LOCAL = "local";
  static constexpr std::string_view BINANCE_SPOT = "binance_spot";

  virtual ~ExchangeExtractor() = default;

  // The symbols this source can deliver. The list is shared: callers never modify it.
  virtual std::shared_ptr<const CoinInfoList> getCoins() = 0;
  // Bars of `coin` for the UTC days from `startDate` (included) to `endDate` (excluded), both "yyyy-MM-dd",
  // oldest first. The list may be shared with a cache: callers copy it before building a series.
  virtual std::shared_ptr<const std::vector<Bar>> getCandles(const std::string& coin, const std::string& startDate,
                                                             const std::string& endDate, Duration duration) = 0;

  // The duration of a time-frame code, matched exactly (case-sensitive, no trimming); any other text gives
  // the default of 5 minutes.
  static Duration fromString(std::string_view code);
  // The code of a duration's whole minutes (fraction dropped); a duration outside the table gives "5m".
  static std::string_view toString(Duration duration) noexcept { return timeFrameOf(duration).code; }
  // The frame of a duration's whole minutes; a duration outside the table gives the frame of "5m".
  static const TimeFrame& timeFrameOf(Duration duration) noexcept;
};

}  // namespace marovex::market
