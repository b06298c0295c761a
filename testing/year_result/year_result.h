#pragma once
// Test data: the result of a backtest over a year of one-minute candles with three moving averages on the
// price chart and 2,000 trades, stored through the real store under the current HOME (candles, plot files,
// result block), as a finished run leaves it. For timing the result page and the result's answer.

#include <cstddef>
#include <string>

#include "web/store/back_test_collection.h"

namespace marovex::testing {

inline constexpr size_t kYearOfMinutes = 365 * 24 * 60;

struct StoredResult {
  std::string ident;
  web::ResultBlock block;
};

StoredResult storeYearResult(const std::string& ident = "year-bot_local_BTCUSDT_2024-01-01_2025-01-01_2025-01-02-03-04");

}  // namespace marovex::testing
