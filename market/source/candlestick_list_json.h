#pragma once
// The day-cache file content: one compact JSON array of candle objects, each with the twelve keys
// "openTime", "open", "high", "low", "close", "volume", "closeTime", "quoteAssetVolume", "numTrades",
// "takerBuyBaseAssetVolume", "takerBuyQuoteAssetVolume", "ignore" in that order (an absent field as null).
// Decimals are written in their scientific-string text and read back with exactly those digits and that
// scale. The reader is strict: keys in any order, a missing key leaves the field absent, an unknown key,
// a value of the wrong kind, an integer outside its width or any text after the array fails the read.
// Stateless; safe from any thread.

#include <string>
#include <vector>

#include "common/json_writer.h"
#include "market/exchange-client/candlestick.h"
#include "market/source/working_folder.h"

namespace marovex::market {

// A document that is not a list of candles.
class CandlestickJsonError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

void writeCandlestickList(common::JsonWriter& writer, const std::vector<Candlestick>& candles);
// `text` needs WorkingFolder::JSON_READ_PADDING bytes of spare capacity (it is grown otherwise).
std::vector<Candlestick> readCandlestickList(std::string& text);

template <>
struct JsonCodec<std::vector<Candlestick>> {
  static void write(common::JsonWriter& writer, const std::vector<Candlestick>& v) { writeCandlestickList(writer, v); }
  static std::vector<Candlestick> read(std::string& text) { return readCandlestickList(text); }
};

}  // namespace marovex::market
