/*
 * Turns one CSV file into bars in a single pass: the file is read into memory, split into records,
 * and the first record decides how the later ones are understood. ColumnMap holds that decision
 * and picks the field for a value; BarReader asks it for the seven values of a record, converts
 * them and builds the bar. Errors are rethrown with path and line on the way out, and the first
 * one ends the read.
 */
#include "market/source/local_extractor.h"

#include <fmt/format.h>

#include <array>
#include <limits>
#include <span>
#include <string_view>
#include <system_error>

#include "common/file_util.h"
#include "common/number_text.h"
#include "common/zoned_date_time.h"
#include "market/source/csv_records.h"

namespace marovex::market {

namespace {

// The order has two uses: it indexes kColumnNames, and it is the field position when the file is
// read by position. COLUMN_COUNT stays last because it sizes both arrays.
enum Column : size_t { OPEN_TIME, OPEN, HIGH, LOW, CLOSE, VOLUME, END_TIME, COLUMN_COUNT };
constexpr std::array<std::string_view, COLUMN_COUNT> kColumnNames{"openTime", "open",   "high",   "low",
                                                                  "close",    "volume", "endTime"};

// The whole file, from a regular file only (a FIFO or device could block or never end).
std::string readCsvFile(const std::string& path) {
  // File-system failures leave here as CsvIoError, so callers need not know the types the file
  // helper throws.
  try {
    return common::readWholeFile(path, 0, common::FileKinds::regularOnly);
  } catch (const common::NotRegularFileError&) {
    throw CsvIoError(fmt::format("Cannot read CSV file {}: not a regular file", path));
  } catch (const std::system_error& e) {
    throw CsvIoError(fmt::format("Cannot read CSV file {}: {}", path, e.code().message()));
  }
}

// Blank as a header name: nothing but spaces, tabs and line ends.
bool isBlankName(std::string_view name) noexcept {
  for (char c : name) {
    if (c != ' ' && c != '\t' && c != '\f' && c != '\v' && c != '\n' && c != '\r') return false;
  }
  // An empty name gets here without entering the loop, which is how a trailing comma in the header
  // is caught.
  return true;
}

using Fields = std::span<const std::string>;

// At most 40 characters of a field, for messages.
std::string excerpt(std::string_view text) {
  return text.size() <= 40 ? std::string(text) : fmt::format("{}...", text.substr(0, 40));
}

std::string headerText(Fields fields) {
  std::string text = "[";
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) text += ", ";
    text += fields[i];
  }
  return text + "]";
}

// Where each of the seven values comes from: by name (index of the last header column of that name, -1 when
// the header lacks it) or by position.
class ColumnMap {
 public:
  // Keeps indices and a copy of the header text, not the span, because the record reader moves on
  // to other records while the map is in use.
  explicit ColumnMap(Fields header) {
    index_.fill(-1);
    byName_ = true;
    for (size_t i = 0; i < header.size(); ++i) {
      bool known = false;
      for (size_t c = 0; c < COLUMN_COUNT; ++c) {
        if (header[i] == kColumnNames[c]) {
          index_[c] = static_cast<int64_t>(i);
          known = true;
        }
      }
      // One unknown name is enough to give up reading by name for the whole file.
      byName_ = byName_ && known;
    }
    // Overwrites the matches found so far, so names and positions are not mixed:
    // "OpenTime,open,..." takes open from field 1 by position.
    if (!byName_) {
      for (size_t c = 0; c < COLUMN_COUNT; ++c) index_[c] = static_cast<int64_t>(c);
    }
    headerText_ = headerText(header);
  }

  // A column missing from the header is reported only when a record asks for it, so a file with
  // just an incomplete header gives no bars and no error.
  const std::string& field(Column column, Fields fields, const std::string& path, size_t line) const {
    const size_t count = fields.size();
    const int64_t index = index_[column];
    if (byName_) {
      if (index < 0) {
        throw CsvColumnError(fmt::format("CSV file {}: line {}: no column \"{}\" in the header {}", path, line,
                                         kColumnNames[column], headerText_));
      }
      if (static_cast<size_t>(index) >= count) {
        // Fields are counted from 1 in the message: index 6 is reported as field 7.
        throw CsvColumnError(fmt::format("CSV file {}: line {}: column \"{}\" is field {} but the record has {}",
                                         path, line, kColumnNames[column], index + 1, count));
      }
    } else if (static_cast<size_t>(index) >= count) {
      throw std::out_of_range(fmt::format("CSV file {}: line {}: the record has {} fields, {} are needed", path,
                                          line, count, static_cast<size_t>(COLUMN_COUNT)));
    }
    return fields[static_cast<size_t>(index)];
  }

 private:
  std::array<int64_t, COLUMN_COUNT> index_{};
  bool byName_ = true;
  std::string headerText_;
};

// Holds references to the column map and the path, so both must outlive it; readBarsFromCSV
// declares them first.
class BarReader {
 public:
  BarReader(const ColumnMap& columns, const std::string& path) : columns_(columns), path_(path) {}

  // Values are taken in Column order and the first failure wins: a bad open price is reported
  // before a missing endTime.
  Bar read(Fields fields, size_t line) const {
    const int64_t openTime = time(OPEN_TIME, fields, line);
    Num open = decimal(OPEN, fields, line);
    Num high = decimal(HIGH, fields, line);
    Num low = decimal(LOW, fields, line);
    Num close = decimal(CLOSE, fields, line);
    Num volume = decimal(VOLUME, fields, line);
    const int64_t endTime = time(END_TIME, fields, line);
    int64_t millis = 0;
    // The subtraction is tested first because signed overflow is undefined. The other two tests
    // keep millis * 1'000'000 within 64 bits, which allows periods up to 9'223'372'036'854 ms
    // either way.
    if (__builtin_sub_overflow(endTime, openTime, &millis) ||
        millis > std::numeric_limits<int64_t>::max() / 1'000'000 ||
        millis < std::numeric_limits<int64_t>::min() / 1'000'000) {
      throw std::overflow_error(fmt::format("CSV file {}: line {}: openTime {} and endTime {} are too far apart",
                                            path_, line, openTime, endTime));
    }
    // The bar gets its end and its period, not openTime itself: 0 and 60000 give a period of 60000
    // ms ending at 60000.
    return Bar(Duration::ofMillis(millis), ZonedDateTime::ofEpochMilliUtc(endTime), open, high, low, close, volume,
               amountZero_, 0);
  }

 private:
  int64_t time(Column column, Fields fields, size_t line) const {
    const std::string& text = columns_.field(column, fields, path_, line);
    const std::optional<int64_t> value = common::tryParseInt64(text);
    if (!value) {
      throw NumberFormatError(fmt::format("CSV file {}: line {}: {} is not a whole number of milliseconds: \"{}\"",
                                          path_, line, kColumnNames[column], excerpt(text)));
    }
    return *value;
  }

  // Brings three kinds of failure to NumberFormatError. An overflow_error left as it is would look
  // like the one read() throws for times too far apart.
  Num decimal(Column column, Fields fields, size_t line) const {
    const std::string& text = columns_.field(column, fields, path_, line);
    try {
      return DecimalNum::valueOf(std::string_view(text));
    } catch (const NumberFormatError&) {
      throw NumberFormatError(fmt::format("CSV file {}: line {}: {} is not a decimal number: \"{}\"", path_, line,
                                          kColumnNames[column], excerpt(text)));
    } catch (const std::length_error& e) {  // more digits than a decimal holds
      throw NumberFormatError(
          fmt::format("CSV file {}: line {}: {} is out of range: {}", path_, line, kColumnNames[column], e.what()));
    } catch (const std::overflow_error& e) {
      throw NumberFormatError(
          fmt::format("CSV file {}: line {}: {} is out of range: {}", path_, line, kColumnNames[column], e.what()));
    }
  }

  const ColumnMap& columns_;
  const std::string& path_;
  // Made once per reader and used for the amount of each bar, as the file has no such column.
  const Num amountZero_ = DecimalNum::valueOf(int32_t{0});
};

}  // namespace

std::vector<Bar> LocalExtractor::readBarsFromCSV(const std::string& path) {
  const std::string text = readCsvFile(path);
  CsvRecordReader records(text, CsvQuoting::FieldStart);
  // Broken quoting can show up at any record, so the header and the data rows both go through this
  // wrapper, which adds the path to the message.
  const auto nextRecord = [&] {
    try {
      return records.next();
    } catch (const CsvFormatError& e) {
      throw CsvIoError(fmt::format("Cannot read CSV file {}: {}", path, e.what()));
    }
  };
  std::vector<Bar> bars;
  // A file without a single record gives an empty list, not a header error.
  if (!nextRecord()) return bars;

  // Has to come before the column map, which would take a blank name for an unknown one and
  // quietly switch to reading by position.
  for (const std::string& name : records.fields()) {
    if (isBlankName(name)) {
      throw CsvHeaderError(fmt::format("CSV file {}: line {}: the header {} has an empty name", path,
                                       records.recordLine(), headerText(records.fields())));
    }
  }
  const ColumnMap columns(records.fields());
  const BarReader reader(columns, path);
  // An estimate of 48 bytes per record: 4800 bytes reserve room for 100 bars. A wrong guess costs
  // only memory or a reallocation, not correctness.
  bars.reserve(text.size() / 48);
  while (nextRecord()) bars.push_back(reader.read(records.fields(), records.recordLine()));
  return bars;
}

}  // namespace marovex::market
