/*
 * Converts candle lists to JSON text and back without passing decimals through floating point.
 * Writing emits a fixed key order through the JsonWriter, candle by candle. Reading makes one
 * forward pass with simdjson's on-demand parser, which examines values only as they are asked for:
 * readCandlestickList walks the array, readCandle picks a typed reader by key, and that reader
 * validates the value. Faults found on the way surface as CandlestickJsonError, so a broken text
 * may be noticed only after several candles have been read.
 */
#include "market/source/candlestick_list_json.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include <fmt/format.h>
#include <simdjson.h>

#include "common/number_text.h"
#include "common/text.h"

namespace marovex::market {

namespace {

namespace od = simdjson::ondemand;

// The decimal goes out as its own text, so 42000.0 keeps its trailing zero.
void writeDecimal(common::JsonWriter& w, std::string_view name, const std::optional<Decimal>& d) {
  w.key(name);
  if (d) {
    w.numberText(d->toString());
  } else {
    w.null();
  }
}

// Widening to 64 bits lets the 32-bit trade count and the 64-bit times share one path.
template <class Int>
void writeInteger(common::JsonWriter& w, std::string_view name, const std::optional<Int>& i) {
  w.key(name);
  if (i) {
    w.value(static_cast<int64_t>(*i));
  } else {
    w.null();
  }
}

// The index counts from zero, so the first candle is "candle 0". Being noreturn, it lets
// readDecimal end in a catch block without a return value.
[[noreturn]] void fail(size_t index, std::string_view what) {
  throw CandlestickJsonError(fmt::format("candle {}: {}", index, what));
}

void check(simdjson::error_code error, size_t index, std::string_view what) {
  if (error) fail(index, fmt::format("{} ({})", what, simdjson::error_message(error)));
}

// The exact decimal of a JSON number text; the common plain form with up to 18 digits without allocation.
Decimal decimalOf(std::string_view t) {
  // Needs a non-empty text that isJsonNumber has accepted, as t[0] is read unchecked. For "-0.50"
  // the loop gathers coefficient 50 and scale 2, which gives Decimal::of(-50, 2).
  bool negative = false;
  size_t i = 0;
  if (t[0] == '-') {
    negative = true;
    i = 1;
  }
  int64_t coefficient = 0;
  int digits = 0;
  int32_t scale = 0;
  bool afterPoint = false;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '.') {
      afterPoint = true;
      continue;
    }
    // Eighteen digits always fit an int64_t; nineteen may not. Leading zeros count too, so
    // 0.000010 uses seven. On leaving the short path the whole text is parsed afresh and the
    // partial coefficient dropped.
    if (!common::isAsciiDigit(c) || ++digits > 18) return Decimal::parse(t);  // exponent or long coefficient
    coefficient = coefficient * 10 + (c - '0');
    if (afterPoint) ++scale;
  }
  return Decimal::of(negative ? -coefficient : coefficient, scale);
}

bool isNull(od::value& v, size_t index) {
  bool null = false;
  check(v.is_null().get(null), index, "unreadable value");
  return null;
}

std::optional<Decimal> readDecimal(od::value& v, size_t index, std::string_view name) {
  if (isNull(v, index)) return std::nullopt;
  od::json_type type = od::json_type::null;
  check(v.type().get(type), index, "unreadable value");
  // The type is judged by the first character alone, so 01 or 1. gets past this test and is
  // refused by isJsonNumber below.
  if (type != od::json_type::number) fail(index, fmt::format("\"{}\" is not a number", name));
  // The raw token can include the blanks up to the next token, which would fail the number check.
  const std::string_view raw = common::trimJsonWhitespace(v.raw_json_token());
  if (!common::isJsonNumber(raw)) fail(index, fmt::format("\"{}\" is not a number: {}", name, raw));
  try {
    return decimalOf(raw);
  } catch (const std::exception& e) {  // an exponent or a length beyond what a decimal holds
    fail(index, fmt::format("\"{}\" is out of range: {}", name, e.what()));
  }
}

std::optional<int64_t> readInt64(od::value& v, size_t index, std::string_view name) {
  if (isNull(v, index)) return std::nullopt;
  int64_t n = 0;
  // Refuses fractions, strings and values past the range, such as 9223372036854775808.
  if (v.get_int64().get(n)) fail(index, fmt::format("\"{}\" is not a 64-bit integer", name));
  return n;
}

std::optional<int32_t> readInt32(od::value& v, size_t index, std::string_view name) {
  const auto n = readInt64(v, index, name);
  if (!n) return std::nullopt;
  // The range is tested on the 64-bit value before the cast: 2147483648 reads well above and is
  // refused here instead of wrapping to a negative count.
  if (*n < std::numeric_limits<int32_t>::min() || *n > std::numeric_limits<int32_t>::max()) {
    fail(index, fmt::format("\"{}\" is not a 32-bit integer", name));
  }
  return static_cast<int32_t>(*n);
}

Candlestick readCandle(od::value element, size_t index) {
  od::object object;
  check(element.get_object().get(object), index, "not an object");
  Candlestick c;
  for (auto field : object) {
    std::string_view key;
    check(field.unescaped_key().get(key), index, "unreadable key");
    od::value v = field.value();
    if (key == "openTime") {
      c.setOpenTime(readInt64(v, index, key));
    } else if (key == "open") {
      c.setOpen(readDecimal(v, index, key));
    } else if (key == "high") {
      c.setHigh(readDecimal(v, index, key));
    } else if (key == "low") {
      c.setLow(readDecimal(v, index, key));
    } else if (key == "close") {
      c.setClose(readDecimal(v, index, key));
    } else if (key == "volume") {
      c.setVolume(readDecimal(v, index, key));
    } else if (key == "closeTime") {
      c.setCloseTime(readInt64(v, index, key));
    } else if (key == "quoteAssetVolume") {
      c.setQuoteAssetVolume(readDecimal(v, index, key));
    } else if (key == "numTrades") {
      c.setNumTrades(readInt32(v, index, key));
    } else if (key == "takerBuyBaseAssetVolume") {
      c.setTakerBuyBaseAssetVolume(readDecimal(v, index, key));
    } else if (key == "takerBuyQuoteAssetVolume") {
      c.setTakerBuyQuoteAssetVolume(readDecimal(v, index, key));
    } else if (key == "ignore") {
      c.setIgnore(readDecimal(v, index, key));
    } else {
      // Failing here keeps a misspelt key from passing as an absent field.
      fail(index, fmt::format("unknown key \"{}\"", key));
    }
  }
  return c;
}

}  // namespace

void writeCandlestickList(common::JsonWriter& w, const std::vector<Candlestick>& candles) {
  w.beginArray();
  for (const auto& c : candles) {
    w.beginObject();
    writeInteger(w, "openTime", c.getOpenTime());
    writeDecimal(w, "open", c.getOpen());
    writeDecimal(w, "high", c.getHigh());
    writeDecimal(w, "low", c.getLow());
    writeDecimal(w, "close", c.getClose());
    writeDecimal(w, "volume", c.getVolume());
    writeInteger(w, "closeTime", c.getCloseTime());
    writeDecimal(w, "quoteAssetVolume", c.getQuoteAssetVolume());
    writeInteger(w, "numTrades", c.getNumTrades());
    writeDecimal(w, "takerBuyBaseAssetVolume", c.getTakerBuyBaseAssetVolume());
    writeDecimal(w, "takerBuyQuoteAssetVolume", c.getTakerBuyQuoteAssetVolume());
    writeDecimal(w, "ignore", c.getIgnore());
    w.endObject();
  }
  w.endArray();
}

std::vector<Candlestick> readCandlestickList(std::string& text) {
  // Kept per thread, so its buffers are reused from call to call and never shared. The document
  // below borrows both the parser and the text, so neither may be used for another parse while it
  // is being read.
  thread_local od::parser parser;
  const size_t size = text.size();
  // simdjson may read up to SIMDJSON_PADDING bytes past the end, so that room must exist as
  // capacity. Growing can move the buffer, which is why text.data() is taken only afterwards.
  if (text.capacity() < size + simdjson::SIMDJSON_PADDING) text.reserve(size + simdjson::SIMDJSON_PADDING);
  od::document doc;
  if (auto error = parser.iterate(text.data(), size, text.capacity()).get(doc)) {
    throw CandlestickJsonError(fmt::format("not JSON ({})", simdjson::error_message(error)));
  }
  od::array array;
  if (auto error = doc.get_array().get(array)) {
    throw CandlestickJsonError(fmt::format("not a JSON array ({})", simdjson::error_message(error)));
  }
  std::vector<Candlestick> candles;
  // A day of one-minute candles, 24 * 60; a longer list still grows as usual.
  candles.reserve(1440);
  size_t index = 0;
  for (auto element : array) {
    od::value v;
    check(element.get(v), index, "unreadable element");
    candles.push_back(readCandle(v, index));
    ++index;
  }
  // The reader stops at the array's end; anything behind it is a broken file.
  const char* behind = nullptr;
  // The test is inverted: at the end of the text current_location reports an error, so success
  // means something is left, as in "[] []".
  if (!doc.current_location().get(behind)) throw CandlestickJsonError("text after the candle list");
  return candles;
}

}  // namespace marovex::market
