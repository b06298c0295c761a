#pragma once
// The starter bot's strategy, served by a TestBot (the program marovex-starter-bot, and end-to-end tests).
// It keeps the candles of the last 16 CreateBackTest calls under new backtest ids ("backtest-1",
// "backtest-2", ...; an older one is dropped) and answers GetTimeTravel for such an id with
// one signal and one order per candle: an entry every `every` bars (a buy, then a sell, alternating)
// with its stop loss and take profit at fixed fractions of the close, and two charts, an average of
// the closes drawn over the price and each bar's range in a pane of its own.
//
// A run's config may set "every", "stopLoss", "takeProfit" and "amount"; other keys are ignored, and a
// value that is no number fails the call with INVALID_ARGUMENT. An unknown id fails with NOT_FOUND.
// The handlers are thread-safe, like the bot's.

#include "testing/test_bot/test_bot.h"

namespace marovex::bots {

struct EntrySettings {
  int every = 10;
  double stopLoss = 0.01;    // fraction of the entry's close
  double takeProfit = 0.02;  // fraction of the entry's close
  double amount = 0.01;
};

// Installs the strategy's CreateBackTest and GetTimeTravel handlers on `bot`.
void serveEntryStrategy(testing::TestBot& bot, EntrySettings defaults);

}  // namespace marovex::bots
