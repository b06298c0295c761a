#include "market/source/archive_csv.h"

#include <string>

#include <fmt/format.h>

#include "common/number_text.h"

namespace marovex::market {

namespace {

constexpr size_t kColumnsRead = 11;

// Splits the text into records of fields, unquoting as the common dialect does.
class CsvRecords {
 public:
  explicit CsvRecords(std::string_view text) : text_(text) {}

  // The next non-empty record; false at the end. `line` is the 1-based line the record starts on.
  bool next(std::vector<std::string>& fields, size_t& line) {
    fields.clear();
    while (pos_ < text_.size() && isLineEnd(text_[pos_])) skipLineEnd();
    if (pos_ >= text_.size()) return false;
    line = line_;
    std::string field;
    bool quoted = false;
    for (;;) {
      if (pos_ >= text_.size()) {
        if (quoted) throw ArchiveCsvError(fmt::format("line {}: unterminated quoted field", line));
        fields.push_back(std::move(field));
        return true;
      }
      const char c = text_[pos_];
      if (quoted) {
        ++pos_;
        if (c == '"') {
          if (pos_ < text_.size() && text_[pos_] == '"') {
            field.push_back('"');
            ++pos_;
          } else {
            quoted = false;
          }
        } else {
          if (c == '\n') ++line_;
          field.push_back(c);
        }
      } else if (c == '"') {
        quoted = true;
        ++pos_;
      } else if (c == ',') {
        fields.push_back(std::move(field));
        field.clear();
        ++pos_;
      } else if (isLineEnd(c)) {
        skipLineEnd();
        fields.push_back(std::move(field));
        return true;
      } else {
        field.push_back(c);
        ++pos_;
      }
    }
  }

 private:
  static bool isLineEnd(char c) { return c == '\n' || c == '\r'; }
  void skipLineEnd() {
    if (text_[pos_] == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n') ++pos_;
    ++pos_;
    ++line_;
  }

  std::string_view text_;
  size_t pos_ = 0;
  size_t line_ = 1;
};

[[noreturn]] void badField(size_t line, size_t column, std::string_view what, std::string_view text) {
  throw ArchiveCsvError(fmt::format("line {}, column {}: {} \"{}\"", line, column, what, text));
}

int64_t wholeNumber(const std::vector<std::string>& f, size_t column, size_t line) {
  const auto n = common::tryParseInt64(f[column]);
  if (!n) badField(line, column, "not a whole number:", f[column]);
  return *n;
}

Decimal decimalAt(const std::vector<std::string>& f, size_t column, size_t line) {
  try {
    return archiveDecimal(f[column]);
  } catch (const ArchiveCsvError&) {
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
  CsvRecords records(text);
  std::vector<std::string> f;
  size_t line = 0;
  bool first = true;
  while (records.next(f, line)) {
    if (first) {
      first = false;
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
