/*
 * Turns the text of one day's CSV into candles, all or nothing: the first bad record throws, and
 * the candles read before it are dropped. The record reader splits the text, and small helpers
 * parse the fields by index, adding line and column to what went wrong. The reader's own format
 * errors are rethrown as ArchiveCsvError, so a caller has one type to catch for malformed text.
 */
#include "market/source/archive_csv.h"

#include <span>
#include <string>

#include <fmt/format.h>

#include "common/number_text.h"
#include "market/source/csv_records.h"

namespace marovex::market {

namespace {

// The highest index read below is 10. The check against this count is what keeps each f[column] in
// range, so raise it when a further column is read.
constexpr size_t kColumnsRead = 11;

[[noreturn]] void badField(size_t line, size_t column, std::string_view what, std::string_view text) {
  throw ArchiveCsvError(fmt::format("line {}, column {}: {} \"{}\"", line, column, what, text));
}

// Requires column < f.size(). Columns count from 0 in the messages too: a bad open time is
// reported as column 0.
int64_t wholeNumber(std::span<const std::string> f, size_t column, size_t line) {
  const auto n = common::tryParseInt64(f[column]);
  if (!n) badField(line, column, "not a whole number:", f[column]);
  return *n;
}

Decimal decimalAt(std::span<const std::string> f, size_t column, size_t line) {
  try {
    return archiveDecimal(f[column]);
  } catch (const ArchiveCsvError&) {
    // archiveDecimal knows only the text, so its error is replaced by one that names the place.
    badField(line, column, "not a decimal number:", f[column]);
  }
}

}  // namespace

Decimal archiveDecimal(std::string_view text) {
  const auto value = common::tryParseDouble(text);
  if (!value) throw ArchiveCsvError(fmt::format("not a decimal number: \"{}\"", text));
  try {
    return Decimal::fromDouble(*value);  // the digits of the shortest text; NaN and infinities throw
  } catch (const NumberFormatError&) {
    throw ArchiveCsvError(fmt::format("not a finite decimal number: \"{}\"", text));
  }
}

std::vector<Candlestick> readArchiveCsv(std::string_view text) {
  std::vector<Candlestick> candles;
  candles.reserve(1440);
  // Quotes open and close anywhere in a field, as the archive's files have always been read.
  CsvRecordReader records(text, CsvQuoting::Anywhere);
  const auto nextRecord = [&records] {
    try {
      return records.next();
    } catch (const CsvFormatError& e) {
      throw ArchiveCsvError(e.what());
    }
  };
  bool first = true;
  while (nextRecord()) {
    const std::span<const std::string> f = records.fields();
    const size_t line = records.recordLine();
    if (first) {
      first = false;
      // Tested before the field count, so a header may have fewer than 11 columns. Later records
      // get no such test: text in their first column is an error.
      if (!f.empty() && !common::tryParseInt64(f[0])) continue;  // the header line
    }
    if (f.size() < kColumnsRead) {
      throw ArchiveCsvError(fmt::format("line {}: {} fields, at least {} expected", line, f.size(), kColumnsRead));
    }
    Candlestick c;
    c.setOpenTime(wholeNumber(f, 0, line));
    c.setOpen(decimalAt(f, 1, line));
    c.setHigh(decimalAt(f, 2, line));
    c.setLow(decimalAt(f, 3, line));
    c.setClose(decimalAt(f, 4, line));
    c.setVolume(decimalAt(f, 5, line));
    c.setCloseTime(wholeNumber(f, 6, line));
    c.setQuoteAssetVolume(decimalAt(f, 7, line));
    const auto trades = common::tryParseInt32(f[8]);
    if (!trades) badField(line, 8, "not a 32-bit whole number:", f[8]);
    c.setNumTrades(*trades);
    c.setTakerBuyBaseAssetVolume(decimalAt(f, 9, line));
    c.setTakerBuyQuoteAssetVolume(decimalAt(f, 10, line));
    candles.push_back(std::move(c));
  }
  return candles;
}

}  // namespace marovex::market
