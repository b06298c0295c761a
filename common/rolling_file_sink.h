#pragma once
// A log sink that writes to files named by a pattern such as "logs/app.%d{yyyy-MM-dd}.%i.log": a new file
// for each date text (a file a day for a daily pattern) and, within one date, a new index when the next
// line would take the file over `maxFileSize`. When it moves to a new date or index it deletes files of the
// pattern dated more than `maxHistoryDays` days before the line being written, then the oldest files until
// all of them together fit in `totalSizeCap`; the file being written is never deleted. On the first line of
// a date it goes on appending to the highest index that already exists for that date.
// Dates come from each line's own time in the host's local zone, so tests drive the rolling with the
// times of the lines they log. Every line is flushed at once. Thread-safe (the base sink's lock).

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <spdlog/sinks/base_sink.h>

#include "common/log_pattern.h"

namespace marovex::common {

struct RollingFilePolicy {
  std::string fileNamePattern;   // one %d{date pattern} (yyyy-MM-dd without braces) and one %i
  uint64_t maxFileSize = 10 * 1024 * 1024;
  int maxHistoryDays = 0;         // 0 keeps every date
  uint64_t totalSizeCap = 0;      // 0 sets no bound
};

class RollingFileSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Relative patterns are taken from the current working folder now. Throws LogPatternError for a pattern
  // without exactly one %d and one %i, with a word in its folder part, or with a date whose texts do not
  // sort by time; std::filesystem::filesystem_error when the folder cannot be made.
  explicit RollingFileSink(RollingFilePolicy policy);
  ~RollingFileSink() override;

  // The file written last; empty before the first line.
  std::filesystem::path currentFile();

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override;

 private:
  std::filesystem::path fileFor(const std::string& dateText, uint64_t index) const;
  void open(int64_t eventMillis, bool newDate);
  void deleteOldFiles(int64_t eventMillis);

  RollingFilePolicy policy_;
  std::filesystem::path folder_;
  std::string namePrefix_;   // the file name before the first word
  std::string nameMiddle_;   // between the two words
  std::string nameSuffix_;   // after the second word
  bool dateFirst_ = true;
  std::optional<LocalDateFormat> dateFormat_;
  std::string nameRegex_;

  std::string dateText_;
  uint64_t index_ = 0;
  uint64_t fileSize_ = 0;
  std::filesystem::path file_;
  std::FILE* stream_ = nullptr;
  spdlog::memory_buf_t line_;
};

}  // namespace marovex::common
