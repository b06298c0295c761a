#pragma once
// Candles of one day of the exchange's daily kline archive, read from the CSV member of its ZIP: comma
// separated, double quote as quoting character, any line ending, empty lines skipped, spaces kept. Columns:
// open time, open, high, low, close, volume, close time, quote-asset volume, number of trades, taker-buy
// base volume, taker-buy quote volume, and a twelfth that is not read. A first record whose open time is
// not a whole number is the header and is skipped (older files have none). Stateless; any thread.

#include <stdexcept>
#include <string_view>
#include <vector>

#include "market/exchange-client/candlestick.h"
#include "market/num/decimal.h"

namespace marovex::market {

// A record that is too short or a field that does not parse; the message names line and column.
class ArchiveCsvError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::vector<Candlestick> readArchiveCsv(std::string_view text);

// An archive decimal: the column read as a double, then exactly the digits of that double's shortest
// text (42000 -> 42000.0, 0.0005 -> 0.00050, 10000000 -> digits 10 at scale -6). Throws ArchiveCsvError.
Decimal archiveDecimal(std::string_view text);

}  // namespace marovex::market
