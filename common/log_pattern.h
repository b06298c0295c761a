#pragma once
// The line layout of log appenders, written in the usual conversion-word form:
//   "%d{ISO8601} %-5level [%t] %c{20}: %msg%n%throwable"
// Words: %d / %date{ISO8601 | a yyyy-MM-dd HH:mm:ss,SSS style pattern} (the host's local time),
// %level / %le / %p, %t / %thread, %c / %lo / %logger{N} and %C / %class{N} (the logger's name, which is
// the name of the class that logs, shortened to N characters as `abbreviateLoggerName` does), %msg / %m /
// %message, %n, %throwable / %ex / %exception (the description of a failure attached with `logFailure`,
// on the lines after the message), %% for a percent sign. A word may carry a width: %-5level pads to 5 on
// the right, %5level on the left, %.8msg keeps the last 8 characters, %.-8msg the first 8.
// Colours wrap a group: %cyan(...), %red(...), %boldRed(...), %highlight(...) (the level's colour) and the
// other terminal colours; they are written only when the layout is made with colours on.
// Thread-safety: both classes keep a small per-second cache, so one instance serves one sink (sinks
// format under their own lock); `clone` makes another.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/formatter.h>

namespace marovex::common {

// A pattern that cannot be read: the message names the pattern and what is wrong with it.
class LogPatternError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// `name` shortened to at most `targetLength` characters by cutting its leading dotted parts, from the
// left, down to their first letter; the last part is never cut ("marovex.market.source.BinanceExtractor"
// with 20 gives "m.m.s.BinanceExtractor"). A target of 0 leaves the last part alone.
std::string abbreviateLoggerName(std::string_view name, size_t targetLength);

// Local date and time in a yyyy-MM-dd HH:mm:ss,SSS style pattern: letters y M d H m s S, each run of one
// letter a field as wide as the run (years in full), text in single quotes kept as it stands, other
// characters that are no letter kept too. Throws LogPatternError for any other letter.
class LocalDateFormat {
 public:
  explicit LocalDateFormat(std::string_view pattern);

  void formatTo(int64_t epochMillis, std::string& out);
  std::string format(int64_t epochMillis);

  // True when the fields run from years down to the finest one used, so that texts sort by time.
  bool sortsByTime() const noexcept { return sortsByTime_; }
  // The pattern as a regular expression, each field a run of digits.
  const std::string& regex() const noexcept { return regex_; }

 private:
  struct Field {
    char letter;  // 0 for literal text
    int width;
    std::string text;
  };
  const std::tm& localFields(int64_t epochSecond);

  std::vector<Field> fields_;
  bool sortsByTime_ = true;
  std::string regex_;
  int64_t cachedSecond_;
  std::tm cachedFields_{};
};

class LogPattern : public spdlog::formatter {
 public:
  // Throws LogPatternError for an unknown word, an unclosed brace or parenthesis, or a bad width.
  LogPattern(std::string_view pattern, bool colours);
  ~LogPattern() override;

  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override;
  std::unique_ptr<spdlog::formatter> clone() const override;

  struct Node;

 private:
  LogPattern(std::shared_ptr<const std::vector<Node>> nodes, bool colours);
  void formatNodes(const std::vector<Node>& nodes, const spdlog::details::log_msg& msg, std::string& out);

  std::shared_ptr<const std::vector<Node>> nodes_;  // the parsed words, shared by clones
  bool colours_;
  std::vector<std::unique_ptr<LocalDateFormat>> dates_;  // one per date word, in pattern order
  size_t dateIndex_ = 0;
  std::string line_;
};

}  // namespace marovex::common
