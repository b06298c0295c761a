#pragma once
// Records of CSV text in the common dialect: fields separated by commas, records ended by LF, CR or CRLF,
// empty lines skipped, spaces kept as data, a double-quoted stretch makes commas and line ends data ("" is
// one quote). Where a quote may open such a stretch is the caller's dialect (`CsvQuoting`). The reader
// views the text (which must outlive it) and reuses its field strings, so a record allocates nothing once
// they have grown. One reader per text and thread.

#include <cstddef>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace marovex::market {

// Broken quoting; the message begins with the line ("line 3: ...").
class CsvFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class CsvQuoting {
  // A quote opens a quoted field only as its first character (elsewhere it is data); after the closing
  // quote only blanks may come before the comma or line end.
  FieldStart,
  // A quote opens or closes a quoted stretch anywhere in a field; the field goes on after it.
  Anywhere,
};

class CsvRecordReader {
 public:
  CsvRecordReader(std::string_view text, CsvQuoting quoting) noexcept : text_(text), quoting_(quoting) {}

  // Reads the next record; false at the end of the text. Throws CsvFormatError for a quoted stretch that the
  // text ends in, or (FieldStart) other characters than blanks after a closing quote.
  bool next();
  // The fields of the last record read; valid until the next call.
  std::span<const std::string> fields() const noexcept { return {fields_.data(), count_}; }
  // Line of the text (1-based) on which the last record began.
  size_t recordLine() const noexcept { return recordLine_; }

 private:
  void readField(std::string& field);
  void appendUnquoted(std::string& field, bool stopAtQuote);
  void readQuoted(std::string& field);
  void consumeLineEnd() noexcept;

  std::string_view text_;
  CsvQuoting quoting_;
  std::vector<std::string> fields_;
  size_t count_ = 0;
  size_t pos_ = 0;
  size_t line_ = 1;
  size_t recordLine_ = 0;
};

}  // namespace marovex::market
