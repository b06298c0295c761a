/*
 * Splits CSV text into records in one forward pass. The cursor pos_ is shared by the helpers: each
 * leaves it on the first character it did not take, and next() decides from that character whether
 * another field follows or the record ends. Both consumeLineEnd and readQuoted advance line_, so
 * line numbers stay right across quoted line ends.
 */
#include "market/source/csv_records.h"

#include <fmt/format.h>

namespace marovex::market {

namespace {

bool isLineEnd(char c) noexcept { return c == '\n' || c == '\r'; }
bool isBlank(char c) noexcept { return c == ' ' || c == '\t' || c == '\f' || c == '\v'; }

}  // namespace

bool CsvRecordReader::next() {
  while (pos_ < text_.size() && isLineEnd(text_[pos_])) consumeLineEnd();
  if (pos_ >= text_.size()) return false;
  // Taken after the empty lines are skipped and before a quoted field can move line_ on.
  recordLine_ = line_;
  count_ = 0;
  for (;;) {
    // The vector never shrinks; count_ marks the strings in use, and the rest keep their buffers
    // for wider records.
    if (count_ == fields_.size()) fields_.emplace_back();
    readField(fields_[count_++]);
    if (pos_ >= text_.size()) return true;
    if (text_[pos_] == ',') {
      // A comma always promises another field, so "a," at the end of the text gives "a" and an
      // empty field.
      ++pos_;
      continue;
    }
    consumeLineEnd();
    return true;
  }
}

void CsvRecordReader::readField(std::string& field) {
  field.clear();
  if (quoting_ == CsvQuoting::FieldStart) {
    if (pos_ >= text_.size() || text_[pos_] != '"') {
      appendUnquoted(field, false);
      return;
    }
    readQuoted(field);
    while (pos_ < text_.size() && isBlank(text_[pos_])) ++pos_;
    if (pos_ < text_.size() && text_[pos_] != ',' && !isLineEnd(text_[pos_])) {
      throw CsvFormatError(fmt::format("line {}: invalid character after a quoted field", line_));
    }
    return;
  }
  for (;;) {
    // Plain and quoted stretches alternate and are appended to one field: "a"b becomes ab.
    appendUnquoted(field, true);
    if (pos_ >= text_.size() || text_[pos_] != '"') return;
    readQuoted(field);
  }
}

void CsvRecordReader::appendUnquoted(std::string& field, bool stopAtQuote) {
  const size_t begin = pos_;
  while (pos_ < text_.size() && text_[pos_] != ',' && !isLineEnd(text_[pos_]) && !(stopAtQuote && text_[pos_] == '"')) {
    ++pos_;
  }
  field.append(text_.data() + begin, pos_ - begin);
}

// From the opening quote at pos_ to just after the closing one.
void CsvRecordReader::readQuoted(std::string& field) {
  ++pos_;
  for (;;) {
    const size_t quote = text_.find('"', pos_);
    if (quote == std::string_view::npos) {
      throw CsvFormatError(fmt::format("line {}: unterminated quoted field", recordLine_));
    }
    for (size_t i = pos_; i < quote; ++i) {
      // CRLF counts once, at its LF. Reading i + 1 stays in range because a quote follows at the
      // latest.
      if (text_[i] == '\n' || (text_[i] == '\r' && text_[i + 1] != '\n')) ++line_;
    }
    field.append(text_.data() + pos_, quote - pos_);
    pos_ = quote + 1;
    if (pos_ < text_.size() && text_[pos_] == '"') {
      field.push_back('"');
      ++pos_;
      continue;
    }
    return;
  }
}

// Call only with pos_ on a line end: one character, or the CRLF pair, is consumed unchecked as one
// line.
void CsvRecordReader::consumeLineEnd() noexcept {
  if (text_[pos_] == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n') ++pos_;
  ++pos_;
  ++line_;
}

}  // namespace marovex::market
