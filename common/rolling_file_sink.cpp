/*
 * Splits the file name pattern into fixed parts and a matching regular expression, then appends
 * each log line to the file that its time and length call for. sink_it_ formats the line first,
 * calls open when the date text changes or the size would be passed, and then writes; open picks
 * the index, opens the file and ends by pruning old ones. fileFor and the regular expression must
 * keep the same order of parts, which dateFirst_ decides. The private methods take no lock
 * themselves and rely on the one the base sink holds while logging.
 */
#include "common/rolling_file_sink.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <regex>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/text.h"

namespace marovex::common {

namespace {

constexpr int64_t kDayMillis = 24LL * 60 * 60 * 1000;

struct LogFile {
  std::filesystem::path path;
  std::string dateText;
  uint64_t index;
  uint64_t size;
};

}  // namespace

RollingFileSink::RollingFileSink(RollingFilePolicy policy) : policy_(std::move(policy)) {
  const std::string& pattern = policy_.fileNamePattern;
  // Throws every time, so the code after a check may rely on it, for instance on `date` and
  // `index` being real positions.
  auto fail = [&](std::string_view what) {
    throw LogPatternError(fmt::format("file name pattern \"{}\": {}", pattern, what));
  };
  const size_t slash = pattern.rfind('/');
  // The slash is kept so that a pattern directly under the root gives "/" and not an empty folder.
  const std::string folder = slash == std::string::npos ? "." : pattern.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
  if (folder.find('%') != std::string::npos) fail("the folder part cannot hold a word");

  const size_t date = name.find("%d");
  const size_t index = name.find("%i");
  if (date == std::string::npos || name.find("%d", date + 1) != std::string::npos) fail("needs exactly one %d");
  if (index == std::string::npos || name.find("%i", index + 1) != std::string::npos) fail("needs exactly one %i");
  std::string datePattern = "yyyy-MM-dd";
  size_t dateEnd = date + 2;
  if (dateEnd < name.size() && name[dateEnd] == '{') {
    const size_t close = name.find('}', dateEnd);
    if (close == std::string::npos) fail("unclosed '{'");
    datePattern = name.substr(dateEnd + 1, close - dateEnd - 1);
    dateEnd = close + 1;
  }
  dateFormat_.emplace(datePattern);
  // deleteOldFiles compares dates as plain strings, which is right only when text order is time
  // order.
  if (!dateFormat_->sortsByTime()) fail("the date must run from years down with fixed widths, like yyyy-MM-dd");

  dateFirst_ = date < index;
  const size_t firstStart = std::min(date, index);
  const size_t firstEnd = dateFirst_ ? dateEnd : index + 2;
  const size_t secondStart = dateFirst_ ? index : date;
  const size_t secondEnd = dateFirst_ ? index + 2 : dateEnd;
  // True when the %i stands inside the braces of %d.
  if (secondStart < firstEnd) fail("%d and %i overlap");
  namePrefix_ = name.substr(0, firstStart);
  nameMiddle_ = name.substr(firstEnd, secondStart - firstEnd);
  nameSuffix_ = name.substr(secondEnd);
  if ((namePrefix_ + nameMiddle_ + nameSuffix_).find('%') != std::string::npos) fail("unknown word");
  // open and deleteOldFiles read these groups as match 1 and 2, swapped when the index comes
  // first, so the date's own expression must not add a capturing group.
  const std::string dateRegex = "(" + dateFormat_->regex() + ")";
  const std::string indexRegex = "(\\d+)";
  nameRegex_ = escapeRegex(namePrefix_) + (dateFirst_ ? dateRegex : indexRegex) + escapeRegex(nameMiddle_) +
               (dateFirst_ ? indexRegex : dateRegex) + escapeRegex(nameSuffix_);

  folder_ = std::filesystem::absolute(folder).lexically_normal();
  std::filesystem::create_directories(folder_);
}

RollingFileSink::~RollingFileSink() {
  if (stream_ != nullptr) std::fclose(stream_);
}

std::filesystem::path RollingFileSink::currentFile() {
  // open replaces file_ while a line is logged, so the copy is made under the same lock.
  std::lock_guard lock(mutex_);
  return file_;
}

std::filesystem::path RollingFileSink::fileFor(const std::string& dateText, uint64_t index) const {
  const std::string indexText = std::to_string(index);
  return folder_ / (namePrefix_ + (dateFirst_ ? dateText : indexText) + nameMiddle_ +
                    (dateFirst_ ? indexText : dateText) + nameSuffix_);
}

void RollingFileSink::sink_it_(const spdlog::details::log_msg& msg) {
  const int64_t millis = std::chrono::duration_cast<std::chrono::milliseconds>(msg.time.time_since_epoch()).count();
  std::string dateText = dateFormat_->format(millis);
  line_.clear();
  formatter_->format(msg, line_);
  // Any difference rolls, not only a later date: a line with an earlier time goes back to the file
  // of its own date.
  if (stream_ == nullptr || dateText != dateText_) {
    dateText_ = std::move(dateText);
    open(millis, true);
  }
  // An empty file takes a line of any length, otherwise a line longer than the limit would leave
  // an empty file behind. A file may be filled exactly: with a limit of 20, 11 + 9 bytes stay
  // together.
  if (fileSize_ > 0 && fileSize_ + line_.size() > policy_.maxFileSize) {
    ++index_;
    open(millis, false);
  }
  if (std::fwrite(line_.data(), 1, line_.size(), stream_) != line_.size() || std::fflush(stream_) != 0) {
    throw std::system_error(errno, std::generic_category(), "cannot write log file " + file_.string());
  }
  fileSize_ += line_.size();
}

void RollingFileSink::flush_() {
  if (stream_ != nullptr) std::fflush(stream_);
}

void RollingFileSink::open(int64_t eventMillis, bool newDate) {
  if (stream_ != nullptr) {
    std::fclose(stream_);
    // Cleared before anything below can throw: the next line then tries to open again, and the
    // destructor does not close the same stream twice.
    stream_ = nullptr;
  }
  if (newDate) {
    // Go on with the highest index this date already has.
    index_ = 0;
    const std::regex nameRegex(nameRegex_);
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder_, error)) {
      std::smatch match;
      const std::string name = entry.path().filename().string();
      if (!std::regex_match(name, match, nameRegex)) continue;
      const std::string dateText = match[dateFirst_ ? 1 : 2].str();
      if (dateText != dateText_) continue;
      const std::string indexText = match[dateFirst_ ? 2 : 1].str();
      // Eighteen digits always fit a uint64_t, so std::stoull cannot overflow and throw; longer
      // indexes are passed over.
      if (indexText.size() > 18) continue;
      index_ = std::max<uint64_t>(index_, std::stoull(indexText));
    }
  }
  std::filesystem::create_directories(folder_);
  file_ = fileFor(dateText_, index_);
  // Appending keeps what an earlier run wrote, and "e" keeps the descriptor from being inherited
  // by programs started through exec.
  stream_ = std::fopen(file_.c_str(), "abe");
  if (stream_ == nullptr) throw std::system_error(errno, std::generic_category(), "cannot open log file " + file_.string());
  std::error_code error;
  // Taken from the disk so that bytes of an earlier run count towards maxFileSize.
  const auto size = std::filesystem::file_size(file_, error);
  fileSize_ = error ? 0 : size;
  // Must come after file_ is set, since pruning spares the file by that path.
  deleteOldFiles(eventMillis);
}

void RollingFileSink::deleteOldFiles(int64_t eventMillis) {
  if (policy_.maxHistoryDays <= 0 && policy_.totalSizeCap == 0) return;
  const std::regex nameRegex(nameRegex_);
  std::vector<LogFile> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder_, error)) {
    std::smatch match;
    const std::string name = entry.path().filename().string();
    if (!std::regex_match(name, match, nameRegex) || !entry.is_regular_file(error)) continue;
    const std::string indexText = match[dateFirst_ ? 2 : 1].str();
    // An index too long to convert sorts as the newest of its date.
    const uint64_t index = indexText.size() > 18 ? UINT64_MAX : std::stoull(indexText);
    files.push_back({entry.path(), match[dateFirst_ ? 1 : 2].str(), index, entry.file_size(error)});
  }
  // Oldest first, with indexes compared as numbers so that 10 follows 9.
  std::sort(files.begin(), files.end(), [](const LogFile& a, const LogFile& b) {
    return a.dateText != b.dateText ? a.dateText < b.dateText : a.index < b.index;
  });
  if (policy_.maxHistoryDays > 0) {
    // With 30 days and a line of 2024-03-05 the limit is 2024-02-04, and files of that day itself
    // stay.
    const std::string oldestKept = dateFormat_->format(eventMillis - policy_.maxHistoryDays * kDayMillis);
    std::erase_if(files, [&](const LogFile& f) {
      if (f.dateText >= oldestKept || f.path == file_) return false;
      std::filesystem::remove(f.path, error);
      return true;
    });
  }
  if (policy_.totalSizeCap > 0) {
    uint64_t total = 0;
    for (const LogFile& f : files) total += f.size;
    // The current file counts in the total but is skipped. It has just been opened, so the line
    // about to be written is not yet in the sum.
    for (const LogFile& f : files) {
      if (total <= policy_.totalSizeCap) break;
      if (f.path == file_) continue;
      std::filesystem::remove(f.path, error);
      total -= f.size;
    }
  }
}

}  // namespace marovex::common
