#include "market/source/local_extractor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string_view>

#include "common/number_text.h"
#include "common/zoned_date_time.h"

namespace marovex::market {

namespace {

enum Column : size_t { OPEN_TIME, OPEN, HIGH, LOW, CLOSE, VOLUME, END_TIME, COLUMN_COUNT };
constexpr std::array<std::string_view, COLUMN_COUNT> kColumnNames{"openTime", "open",   "high",   "low",
                                                                  "close",    "volume", "endTime"};

std::string ioFailure(const std::string& path, std::string_view what) {
  return fmt::format("Cannot read CSV file {}: {}: {}", path, what, std::strerror(errno));
}

// The whole file, from a regular file only (a FIFO or device could block or never end).
std::string readRegularFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw CsvIoError(ioFailure(path, "open"));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) throw CsvIoError(ioFailure(path, "stat"));
  if (!S_ISREG(info.st_mode)) throw CsvIoError(fmt::format("Cannot read CSV file {}: not a regular file", path));
  std::string text;
  text.reserve(static_cast<size_t>(info.st_size));
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      throw CsvIoError(ioFailure(path, "read"));
    }
    text.append(buffer, static_cast<size_t>(got));
  }
  return text;
}

bool isBlank(char c) noexcept { return c == ' ' || c == '\t' || c == '\f' || c == '\v'; }

// Records of CSV text: comma-separated fields, double quotes around a field make commas and line ends data
// ("" is one quote), records end at LF, CR or CRLF, empty lines are skipped. Fields are written into a
// reused vector of strings, so a record allocates nothing once the strings have grown.
class CsvRecords {
 public:
  CsvRecords(std::string_view text, const std::string& path) : text_(text), path_(path) {}

  // The next record into fields[0, count); false at the end of the text.
  bool next(std::vector<std::string>& fields, size_t& count) {
    while (pos_ < text_.size() && isLineEnd(text_[pos_])) consumeLineEnd();
    if (pos_ >= text_.size()) return false;
    recordLine_ = line_;
    count = 0;
    for (;;) {
      if (count == fields.size()) fields.emplace_back();
      std::string& field = fields[count++];
      field.clear();
      if (pos_ < text_.size() && text_[pos_] == '"') {
        readQuoted(field);
      } else {
        const size_t begin = pos_;
        while (pos_ < text_.size() && text_[pos_] != ',' && !isLineEnd(text_[pos_])) ++pos_;
        field.assign(text_.data() + begin, pos_ - begin);
      }
      if (pos_ >= text_.size()) return true;
      if (text_[pos_] == ',') {
        ++pos_;
        continue;
      }
      consumeLineEnd();
      return true;
    }
  }

  // Line of the file where the last record began (1-based).
  size_t recordLine() const noexcept { return recordLine_; }

 private:
  static bool isLineEnd(char c) noexcept { return c == '\n' || c == '\r'; }

  void consumeLineEnd() {
    if (text_[pos_] == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n') ++pos_;
    ++pos_;
    ++line_;
  }

  void readQuoted(std::string& field) {
    ++pos_;
    for (;;) {
      const size_t quote = text_.find('"', pos_);
      if (quote == std::string_view::npos) {
        throw CsvIoError(fmt::format("Cannot read CSV file {}: line {}: end of file inside a quoted field", path_,
                                     recordLine_));
      }
      for (size_t i = pos_; i < quote; ++i) {
        if (text_[i] == '\n' || (text_[i] == '\r' && (i + 1 >= text_.size() || text_[i + 1] != '\n'))) ++line_;
      }
      field.append(text_.data() + pos_, quote - pos_);
      pos_ = quote + 1;
      if (pos_ < text_.size() && text_[pos_] == '"') {
        field.push_back('"');
        ++pos_;
        continue;
      }
      break;
    }
    while (pos_ < text_.size() && isBlank(text_[pos_])) ++pos_;
    if (pos_ < text_.size() && text_[pos_] != ',' && !isLineEnd(text_[pos_])) {
      throw CsvIoError(fmt::format("Cannot read CSV file {}: line {}: invalid character after a quoted field",
                                   path_, line_));
    }
  }

  std::string_view text_;
  const std::string& path_;
  size_t pos_ = 0;
  size_t line_ = 1;
  size_t recordLine_ = 0;
};

// At most 40 characters of a field, for messages.
std::string excerpt(std::string_view text) {
  return text.size() <= 40 ? std::string(text) : fmt::format("{}...", text.substr(0, 40));
}

std::string headerText(const std::vector<std::string>& fields, size_t count) {
  std::string text = "[";
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) text += ", ";
    text += fields[i];
  }
  return text + "]";
}

// Where each of the seven values comes from: by name (index of the last header column of that name, -1 when
// the header lacks it) or by position.
class ColumnMap {
 public:
  ColumnMap(const std::vector<std::string>& header, size_t count) {
    index_.fill(-1);
    byName_ = true;
    for (size_t i = 0; i < count; ++i) {
      bool known = false;
      for (size_t c = 0; c < COLUMN_COUNT; ++c) {
        if (header[i] == kColumnNames[c]) {
          index_[c] = static_cast<int64_t>(i);
          known = true;
        }
      }
      byName_ = byName_ && known;
    }
    if (!byName_) {
      for (size_t c = 0; c < COLUMN_COUNT; ++c) index_[c] = static_cast<int64_t>(c);
    }
    headerText_ = headerText(header, count);
  }

  const std::string& field(Column column, const std::vector<std::string>& fields, size_t count,
                           const std::string& path, size_t line) const {
    const int64_t index = index_[column];
    if (byName_) {
      if (index < 0) {
        throw CsvColumnError(fmt::format("CSV file {}: line {}: no column \"{}\" in the header {}", path, line,
                                         kColumnNames[column], headerText_));
      }
      if (static_cast<size_t>(index) >= count) {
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

class BarReader {
 public:
  BarReader(const ColumnMap& columns, const std::string& path) : columns_(columns), path_(path) {}

  Bar read(const std::vector<std::string>& fields, size_t count, size_t line) const {
    const int64_t openTime = time(OPEN_TIME, fields, count, line);
    Num open = decimal(OPEN, fields, count, line);
    Num high = decimal(HIGH, fields, count, line);
    Num low = decimal(LOW, fields, count, line);
    Num close = decimal(CLOSE, fields, count, line);
    Num volume = decimal(VOLUME, fields, count, line);
    const int64_t endTime = time(END_TIME, fields, count, line);
    int64_t millis = 0;
    if (__builtin_sub_overflow(endTime, openTime, &millis) ||
        millis > std::numeric_limits<int64_t>::max() / 1'000'000 ||
        millis < std::numeric_limits<int64_t>::min() / 1'000'000) {
      throw std::overflow_error(fmt::format("CSV file {}: line {}: openTime {} and endTime {} are too far apart",
                                            path_, line, openTime, endTime));
    }
    return Bar(Duration::ofMillis(millis), ZonedDateTime::ofEpochMilliUtc(endTime), open, high, low, close, volume,
               amountZero_, 0);
  }

 private:
  int64_t time(Column column, const std::vector<std::string>& fields, size_t count, size_t line) const {
    const std::string& text = columns_.field(column, fields, count, path_, line);
    const std::optional<int64_t> value = common::tryParseInt64(text);
    if (!value) {
      throw NumberFormatError(fmt::format("CSV file {}: line {}: {} is not a whole number of milliseconds: \"{}\"",
                                          path_, line, kColumnNames[column], excerpt(text)));
    }
    return *value;
  }

  Num decimal(Column column, const std::vector<std::string>& fields, size_t count, size_t line) const {
    const std::string& text = columns_.field(column, fields, count, path_, line);
    try {
      return DecimalNum::valueOf(std::string_view(text));
    } catch (const NumberFormatError&) {
      throw NumberFormatError(fmt::format("CSV file {}: line {}: {} is not a decimal number: \"{}\"", path_, line,
                                          kColumnNames[column], excerpt(text)));
    }
  }

  const ColumnMap& columns_;
  const std::string& path_;
  const Num amountZero_ = DecimalNum::valueOf(int32_t{0});
};

}  // namespace

std::vector<Bar> LocalExtractor::readBarsFromCSV(const std::string& path) {
  const std::string text = readRegularFile(path);
  CsvRecords records(text, path);
  std::vector<std::string> fields;
  size_t count = 0;
  std::vector<Bar> bars;
  if (!records.next(fields, count)) return bars;

  for (size_t i = 0; i < count; ++i) {
    bool blank = true;
    for (char c : fields[i]) blank = blank && (isBlank(c) || c == '\n' || c == '\r');
    if (blank) {
      throw CsvHeaderError(fmt::format("CSV file {}: line {}: the header {} has an empty name", path,
                                       records.recordLine(), headerText(fields, count)));
    }
  }
  const ColumnMap columns(fields, count);
  const BarReader reader(columns, path);
  bars.reserve(text.size() / 48);
  while (records.next(fields, count)) bars.push_back(reader.read(fields, count, records.recordLine()));
  return bars;
}

}  // namespace marovex::market
