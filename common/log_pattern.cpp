/*
 * Compiles a log line pattern into a tree of nodes and writes each message by walking that tree.
 * PatternParser reads the pattern once and throws LogPatternError for a bad one, so faults show at
 * construction and not while logging. Each LogPattern then builds its own LocalDateFormat for
 * every date node, and `formatNodes` uses them up in the same order as `collectDates` made them.
 * Copies made by `clone` share the tree but not the date formats or the line buffer, which change
 * during formatting.
 */
#include "common/log_pattern.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "common/logging.h"
#include "common/text.h"
#include "common/thread_name.h"

namespace marovex::common {

namespace {

constexpr std::string_view kIso8601 = "yyyy-MM-dd HH:mm:ss,SSS";
// Resets all attributes and returns to the default text colour.
constexpr std::string_view kColourEnd = "\x1b[0;39m";

struct Colour {
  std::string_view word;
  std::string_view code;
};
// The last word has no fixed code; `highlightCode` picks one from the level of each message.
constexpr std::array<Colour, 17> kColours{{
    {"black", "30"},       {"red", "31"},          {"green", "32"},       {"yellow", "33"},
    {"blue", "34"},        {"magenta", "35"},      {"cyan", "36"},        {"white", "37"},
    {"gray", "90"},        {"boldRed", "1;31"},    {"boldGreen", "1;32"}, {"boldYellow", "1;33"},
    {"boldBlue", "1;34"},  {"boldMagenta", "1;35"}, {"boldCyan", "1;36"},  {"boldWhite", "1;37"},
    {"highlight", ""},
}};

// Critical has no name of its own and prints as ERROR.
std::string_view levelName(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace: return "TRACE";
    case spdlog::level::debug: return "DEBUG";
    case spdlog::level::info: return "INFO";
    case spdlog::level::warn: return "WARN";
    case spdlog::level::err:
    case spdlog::level::critical: return "ERROR";
    default: return "OFF";
  }
}

std::string_view highlightCode(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::err:
    case spdlog::level::critical: return "1;31";
    case spdlog::level::warn: return "31";
    case spdlog::level::info: return "34";
    default: return "39";
  }
}

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Pads with zeros on the left and never cuts: 7 at width 3 gives "007", and 2024 at width 2 stays
// "2024".
void appendPadded(std::string& out, int64_t value, int width) {
  fmt::format_to(std::back_inserter(out), "{:0{}}", value, width);
}

// Ranks date letters from the largest unit to the smallest, 0 for 'y' to 6 for 'S'. An unknown
// letter gives -1, because `npos` is cast to int.
int significance(char letter) {
  constexpr std::string_view order = "yMdHmsS";
  return static_cast<int>(order.find(letter));
}

}  // namespace

// Shortens the parts before the last dot to one letter each, from the left, until the name fits;
// the last part is never shortened, so the result may stay too long. "marovex.web.Main" has 16
// characters; at target 10, "marovex" becomes "m", which saves 6, and the result is "m.web.Main".
// Target 0 keeps only "Main".
std::string abbreviateLoggerName(std::string_view name, size_t targetLength) {
  const size_t lastDot = name.rfind('.');
  if (targetLength == 0) return std::string(lastDot == std::string_view::npos ? name : name.substr(lastDot + 1));
  if (name.size() <= targetLength || lastDot == std::string_view::npos) return std::string(name);
  std::string out;
  out.reserve(name.size());
  size_t length = name.size();
  size_t start = 0;
  while (start <= lastDot) {
    const size_t dot = name.find('.', start);
    const std::string_view part = name.substr(start, dot - start);
    if (length > targetLength && part.size() > 1) {
      out += part.front();
      length -= part.size() - 1;
    } else {
      out += part;
    }
    out += '.';
    start = dot + 1;
  }
  out += name.substr(lastDot + 1);
  return out;
}

// Splits the pattern into runs of one letter and pieces of plain text, and builds alongside a
// regular expression that matches the formatted dates. The cache starts at a second that no
// millisecond time can reach, so the first call always computes its fields.
LocalDateFormat::LocalDateFormat(std::string_view pattern) : cachedSecond_(INT64_MIN) {
  if (pattern == "ISO8601") pattern = kIso8601;
  int expected = 0;
  bool sortable = true;
  for (size_t i = 0; i < pattern.size();) {
    const char c = pattern[i];
    if (isLetter(c)) {
      size_t end = i;
      while (end < pattern.size() && pattern[end] == c) ++end;
      const int width = static_cast<int>(end - i);
      const int rank = significance(c);
      if (rank < 0) throw LogPatternError(fmt::format("date pattern \"{}\": unknown letter '{}'", pattern, c));
      const int fixedWidth = c == 'y' ? 4 : c == 'S' ? 3 : 2;
      // Text order equals time order only if the units run from the year downwards without a gap
      // and with fixed widths. "yyyy-MM-dd" passes with ranks 0, 1, 2; "dd-MM-yyyy" fails at once,
      // as 'd' has rank 2 where 0 is expected; "yyyy-M" fails on its width.
      if (rank != expected || (c == 'y' ? width < fixedWidth : width != fixedWidth)) sortable = false;
      expected = rank + 1;
      fields_.push_back({c, width, {}});
      regex_ += "\\d+";
      i = end;
    } else if (c == '\'') {
      const size_t close = pattern.find('\'', i + 1);
      if (close == std::string_view::npos) throw LogPatternError(fmt::format("date pattern \"{}\": unclosed quote", pattern));
      // Two quotes in a row stand for one quote character; otherwise the text between them is
      // taken as it is, letters included.
      std::string text(close == i + 1 ? std::string_view("'") : pattern.substr(i + 1, close - i - 1));
      regex_ += escapeRegex(text);
      fields_.push_back({0, 0, std::move(text)});
      i = close + 1;
    } else {
      regex_ += escapeRegex(std::string_view(&c, 1));
      // Plain characters join the text piece before them, so a separator such as ", " becomes one
      // field.
      if (!fields_.empty() && fields_.back().letter == 0) {
        fields_.back().text += c;
      } else {
        fields_.push_back({0, 0, std::string(1, c)});
      }
      ++i;
    }
  }
  // A pattern without any date letter leaves `expected` at 0 and does not count as sortable.
  sortsByTime_ = sortable && expected > 0;
}

// Keeps the broken-down time of the last second, so messages within one second need a single
// conversion. The cache is written without a lock, so one object must not be used by two threads
// at once.
const std::tm& LocalDateFormat::localFields(int64_t epochSecond) {
  if (epochSecond != cachedSecond_) {
    const auto seconds = static_cast<std::time_t>(epochSecond);
    if (::localtime_r(&seconds, &cachedFields_) == nullptr) cachedFields_ = std::tm{};
    cachedSecond_ = epochSecond;
  }
  return cachedFields_;
}

void LocalDateFormat::formatTo(int64_t epochMillis, std::string& out) {
  // Rounds down for times before 1970 too, so that the milliseconds stay within 0 to 999: -1 gives
  // second -1 and 999 milliseconds, where plain division would give second 0 and -1.
  const int64_t second = epochMillis >= 0 ? epochMillis / 1000 : -((-epochMillis + 999) / 1000);
  const int64_t millis = epochMillis - second * 1000;
  const std::tm& tm = localFields(second);
  for (const Field& field : fields_) {
    switch (field.letter) {
      case 0: out += field.text; break;
      // Exactly two letters print the last two digits of the year; any other count prints the full
      // year, padded to that width.
      case 'y': appendPadded(out, field.width == 2 ? (tm.tm_year + 1900) % 100 : tm.tm_year + 1900, field.width); break;
      case 'M': appendPadded(out, tm.tm_mon + 1, field.width); break;
      case 'd': appendPadded(out, tm.tm_mday, field.width); break;
      case 'H': appendPadded(out, tm.tm_hour, field.width); break;
      case 'm': appendPadded(out, tm.tm_min, field.width); break;
      case 's': appendPadded(out, tm.tm_sec, field.width); break;
      case 'S': appendPadded(out, millis, std::max(field.width, 3)); break;
      default: break;
    }
  }
}

std::string LocalDateFormat::format(int64_t epochMillis) {
  std::string out;
  formatTo(epochMillis, out);
  return out;
}

// One piece of the compiled pattern. `kind` decides which of the other fields count, while the
// width fields apply to every kind except plain text, which is never given any.
struct LogPattern::Node {
  enum class Kind { literal, date, level, thread, logger, message, newline, throwable, colour };
  Kind kind = Kind::literal;
  std::string text;           // literal text, date pattern or colour code ("" for highlight)
  size_t targetLength = 0;    // logger names: 0 means in full
  bool abbreviate = false;
  int minWidth = 0;
  bool padRight = false;      // "-": pad after the text
  int maxWidth = -1;
  bool cutEnd = false;        // ".-": keep the first characters
  std::vector<Node> children;  // colour groups
};

namespace {

using Node = LogPattern::Node;

// A recursive descent parser: `parseUntil` collects nodes and `parseWord` reads one conversion,
// calling `parseUntil` again for a colour group. Both advance the shared `pos_`.
class PatternParser {
 public:
  explicit PatternParser(std::string_view pattern) : pattern_(pattern) {}

  // A ')' outside a colour group is plain text.
  std::vector<Node> parse() { return parseUntil(false); }

 private:
  [[noreturn]] void fail(const std::string& what) const {
    throw LogPatternError(fmt::format("log pattern \"{}\": {}", pattern_, what));
  }

  std::vector<Node> parseUntil(bool inGroup) {
    std::vector<Node> nodes;
    while (pos_ < pattern_.size()) {
      const char c = pattern_[pos_];
      // Leaves `pos_` on the ')' so that `parseWord`, which opened the group, can step over it.
      if (c == ')' && inGroup) return nodes;
      if (c != '%') {
        appendLiteral(nodes, c);
        ++pos_;
        continue;
      }
      ++pos_;
      // "%%", "%(" and "%)" give the character itself, which is how a ')' gets inside a colour
      // group.
      if (pos_ < pattern_.size() && (pattern_[pos_] == '%' || pattern_[pos_] == ')' || pattern_[pos_] == '(')) {
        appendLiteral(nodes, pattern_[pos_++]);
        continue;
      }
      nodes.push_back(parseWord());
    }
    if (inGroup) fail("unclosed '('");
    return nodes;
  }

  // Neighbouring characters are gathered in one literal node, so formatting appends them in one
  // go.
  static void appendLiteral(std::vector<Node>& nodes, char c) {
    if (nodes.empty() || nodes.back().kind != Node::Kind::literal) nodes.push_back(Node{});
    nodes.back().text += c;
  }

  int readNumber() {
    int value = 0;
    const size_t start = pos_;
    while (pos_ < pattern_.size() && isAsciiDigit(pattern_[pos_])) {
      value = value * 10 + (pattern_[pos_++] - '0');
      // Checked after every digit, so `value` cannot overflow however many digits follow.
      if (value > 1000) fail("width too large");
    }
    if (pos_ == start) fail("a width needs digits");
    return value;
  }

  // Reads, in this order: '-' for padding on the right, a least width, '.' with an optional '-'
  // and a greatest width, the word, and an option in braces. "%-5.-10logger{20}" pads after the
  // text to 5, keeps the first 10 characters and abbreviates towards 20. The word takes all
  // letters that follow, so text directly behind it is read as part of the word.
  Node parseWord() {
    Node node;
    if (pos_ < pattern_.size() && pattern_[pos_] == '-') {
      node.padRight = true;
      ++pos_;
    }
    if (pos_ < pattern_.size() && isAsciiDigit(pattern_[pos_])) node.minWidth = readNumber();
    if (pos_ < pattern_.size() && pattern_[pos_] == '.') {
      ++pos_;
      if (pos_ < pattern_.size() && pattern_[pos_] == '-') {
        node.cutEnd = true;
        ++pos_;
      }
      node.maxWidth = readNumber();
    }
    const size_t start = pos_;
    while (pos_ < pattern_.size() && isLetter(pattern_[pos_])) ++pos_;
    const std::string_view word = pattern_.substr(start, pos_ - start);
    if (word.empty()) fail("'%' without a conversion word");

    std::optional<std::string> option;
    if (pos_ < pattern_.size() && pattern_[pos_] == '{') {
      const size_t close = pattern_.find('}', pos_);
      if (close == std::string_view::npos) fail("unclosed '{'");
      option = std::string(pattern_.substr(pos_ + 1, close - pos_ - 1));
      pos_ = close + 1;
    }

    const auto colour = std::find_if(kColours.begin(), kColours.end(), [&](const Colour& k) { return k.word == word; });
    if (colour != kColours.end()) {
      if (pos_ >= pattern_.size() || pattern_[pos_] != '(') fail(fmt::format("%{} needs a group in parentheses", word));
      ++pos_;
      node.kind = Node::Kind::colour;
      node.text = std::string(colour->code);
      // Groups may be nested, since the inner call goes through the same path. It returns only at
      // a ')', or fails at the end of the pattern.
      node.children = parseUntil(true);
      ++pos_;  // the closing ')'
      return node;
    }
    if (word == "d" || word == "date") {
      node.kind = Node::Kind::date;
      node.text = option.value_or("ISO8601");
      LocalDateFormat check(node.text);  // fails now for a bad date pattern
    } else if (word == "level" || word == "le" || word == "p") {
      node.kind = Node::Kind::level;
    } else if (word == "t" || word == "thread") {
      node.kind = Node::Kind::thread;
    } else if (word == "c" || word == "lo" || word == "logger" || word == "C" || word == "class") {
      node.kind = Node::Kind::logger;
      if (option) {
        // At most four digits, so `std::stoi` can neither fail nor overflow.
        if (option->empty() || !std::all_of(option->begin(), option->end(), isAsciiDigit) || option->size() > 4) {
          fail(fmt::format("%{} takes a length in braces, not \"{}\"", word, *option));
        }
        // Set apart from the length because a length of 0 is a request too: it keeps only the part
        // after the last dot.
        node.abbreviate = true;
        node.targetLength = static_cast<size_t>(std::stoi(*option));
      }
    } else if (word == "msg" || word == "m" || word == "message") {
      node.kind = Node::Kind::message;
    } else if (word == "n") {
      node.kind = Node::Kind::newline;
    } else if (word == "throwable" || word == "ex" || word == "exception") {
      node.kind = Node::Kind::throwable;
    } else {
      fail(fmt::format("unknown conversion word %{}", word));
    }
    return node;
  }

  std::string_view pattern_;
  size_t pos_ = 0;
};

// Visits nodes in the order in which `formatNodes` writes them, going into a colour group where it
// stands. If either order changed, dates would be printed with the wrong pattern.
void collectDates(const std::vector<Node>& nodes, std::vector<std::unique_ptr<LocalDateFormat>>& dates) {
  for (const Node& node : nodes) {
    if (node.kind == Node::Kind::date) dates.push_back(std::make_unique<LocalDateFormat>(node.text));
    collectDates(node.children, dates);
  }
}

}  // namespace

LogPattern::LogPattern(std::string_view pattern, bool colours)
    : LogPattern(std::make_shared<const std::vector<Node>>(PatternParser(pattern).parse()), colours) {}

// The tree is const and may be shared; the date formats are built anew because each holds a
// changing cache.
LogPattern::LogPattern(std::shared_ptr<const std::vector<Node>> nodes, bool colours)
    : nodes_(std::move(nodes)), colours_(colours) {
  collectDates(*nodes_, dates_);
}

LogPattern::~LogPattern() = default;

std::unique_ptr<spdlog::formatter> LogPattern::clone() const {
  return std::unique_ptr<spdlog::formatter>(new LogPattern(nodes_, colours_));
}

// `line_` is kept between calls to reuse its memory, and `dateIndex_` must return to 0 so that the
// first date node meets the first format again. Both make this unfit for two threads on one
// object.
void LogPattern::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) {
  line_.clear();
  dateIndex_ = 0;
  formatNodes(*nodes_, msg, line_);
  dest.append(line_.data(), line_.data() + line_.size());
}

void LogPattern::formatNodes(const std::vector<Node>& nodes, const spdlog::details::log_msg& msg, std::string& out) {
  for (const Node& node : nodes) {
    // Marks where this node's text begins, so that the widths below act on it alone and not on the
    // rest of the line.
    const size_t start = out.size();
    switch (node.kind) {
      case Node::Kind::literal: out += node.text; break;
      case Node::Kind::date: {
        const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(msg.time.time_since_epoch()).count();
        dates_[dateIndex_++]->formatTo(millis, out);
        break;
      }
      case Node::Kind::level: out += levelName(msg.level); break;
      // This and the throwable's text are fetched while formatting; they are not carried in `msg`.
      case Node::Kind::thread: out += currentThreadName(); break;
      case Node::Kind::logger: {
        const std::string_view name(msg.logger_name.data(), msg.logger_name.size());
        if (node.abbreviate) {
          out += abbreviateLoggerName(name, node.targetLength);
        } else {
          out += name;
        }
        break;
      }
      case Node::Kind::message: out.append(msg.payload.data(), msg.payload.size()); break;
      case Node::Kind::newline: out += '\n'; break;
      case Node::Kind::throwable: out += attachedFailureText(); break;
      case Node::Kind::colour:
        if (colours_) {
          out += "\x1b[";
          out += node.text.empty() ? highlightCode(msg.level) : std::string_view(node.text);
          out += 'm';
        }
        // Appends to the same `out` and continues with the same `dateIndex_`, so dates inside a
        // group stay in step.
        formatNodes(node.children, msg, out);
        if (colours_) out += kColourEnd;
        break;
    }
    if (node.minWidth == 0 && node.maxWidth < 0) continue;
    const size_t length = out.size() - start;
    if (node.maxWidth >= 0 && length > static_cast<size_t>(node.maxWidth)) {
      // Cutting comes before padding. With a greatest width of 3, "abcdef" loses 3 characters: it
      // becomes "def" by default, which keeps the end of the text, or "abc" with `cutEnd`.
      const size_t cut = length - static_cast<size_t>(node.maxWidth);
      if (node.cutEnd) {
        out.resize(out.size() - cut);
      } else {
        out.erase(start, cut);
      }
    }
    // Measured again after the cut. "INFO" with a least width of 5 gets one space, in front by
    // default or behind with `padRight`.
    const size_t kept = out.size() - start;
    if (kept < static_cast<size_t>(node.minWidth)) {
      const size_t pad = static_cast<size_t>(node.minWidth) - kept;
      if (node.padRight) {
        out.append(pad, ' ');
      } else {
        out.insert(start, pad, ' ');
      }
    }
  }
}

}  // namespace marovex::common
