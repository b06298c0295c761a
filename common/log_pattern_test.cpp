/*
 * Builds spdlog messages by hand, formats them through `LogPattern` and compares the resulting
 * text, so layouts are checked without a configuration file. `message` fixes the logger name,
 * level, text and time, and `render` returns what the pattern writes for it. The failure test goes
 * further: it sends lines through a real logger into a capturing sink, because the attached text
 * exists only while `logFailure` runs. A thread name stays set on the test's thread, so tests that
 * compare the `%t` output set it first.
 */
#include "common/log_pattern.h"

#include <chrono>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/logging.h"
#include "common/thread_name.h"

namespace marovex::common {
namespace {

// The result holds views of `logger` and `text`, not copies, so both must outlive the message. The
// callers here pass string literals or views of them.
spdlog::details::log_msg message(std::string_view logger, spdlog::level::level_enum level, std::string_view text,
                                 int64_t epochMillis = 0) {
  spdlog::details::log_msg msg(spdlog::source_loc{}, logger, level, text);
  // The constructor stamps the current time; overwriting it makes the date words depend only on
  // `epochMillis` and the host's time zone.
  msg.time = spdlog::log_clock::time_point(std::chrono::milliseconds(epochMillis));
  return msg;
}

// Takes the pattern by non-const reference because `format` updates its caches. The buffer is not
// null-terminated, hence the copy by size.
std::string render(LogPattern& pattern, const spdlog::details::log_msg& msg) {
  spdlog::memory_buf_t out;
  pattern.format(msg, out);
  return std::string(out.data(), out.size());
}

TEST(LogPattern, AbbreviatesLoggerNamesFromTheLeftKeepingTheLastPart) {
  struct Case {
    std::string_view name;
    size_t target;
    std::string_view expected;
  };
  // The last rows probe the limit. "mainPackage.sub.sample.Bar" has 26 characters, and cutting its
  // first part leaves "m.sub.sample.Bar" with exactly 16. A target of 16 therefore stops there,
  // while 15 also cuts "sub" and gives 14. A name may still exceed its target, as
  // "m.m.s.BinanceExtractor" does with 22 against 20, once only the last part is left whole.
  const std::vector<Case> cases = {
      {"marovex.web.Main", 20, "marovex.web.Main"},
      {"marovex.market.source.BinanceExtractor", 20, "m.m.s.BinanceExtractor"},
      {"marovex.engine.BotRunService", 20, "m.e.BotRunService"},
      {"marovex.web.controller.BackTestController", 20, "m.w.c.BackTestController"},
      {"marovex.web.store.BackTestCollection", 25, "m.w.s.BackTestCollection"},
      {"marovex.web.store.BackTestCollection", 28, "m.w.store.BackTestCollection"},
      {"mainPackage.sub.sample.Bar", 24, "m.sub.sample.Bar"},
      {"mainPackage.sub.sample.Bar", 16, "m.sub.sample.Bar"},
      {"mainPackage.sub.sample.Bar", 15, "m.s.sample.Bar"},
      {"mainPackage.sub.sample.Bar", 10, "m.s.s.Bar"},
      {"mainPackage.sub.sample.Bar", 0, "Bar"},
      {"AVeryLongClassNameWithoutPackage", 5, "AVeryLongClassNameWithoutPackage"},
      {"a.b.c", 1, "a.b.c"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(abbreviateLoggerName(c.name, c.target), c.expected) << c.name << " " << c.target;
  }
}

TEST(LogPattern, WritesTheFileLineLayout) {
  setCurrentThreadName("pattern-test");
  LogPattern pattern("%d{ISO8601} %-5level [%t] %C{20}: %msg%n%throwable", false);
  // INFO is padded to five characters and followed by the pattern's own space, so two spaces stand
  // before the bracket. `regex_match` must cover the whole text, which also proves that
  // `%throwable` adds nothing when no failure is attached.
  const std::string line = render(pattern, message("marovex.market.source.BinanceExtractor", spdlog::level::info, "hello"));
  EXPECT_TRUE(std::regex_match(line, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} INFO  \[pattern-test\] m\.m\.s\.BinanceExtractor: hello\n)")))
      << line;
}

TEST(LogPattern, ReadsTheLocalTimeOfTheLine) {
  // Splits into second 1714567890 and 123 milliseconds. The expected text comes from
  // `localtime_r`, so the test holds in whatever zone the host uses.
  const int64_t millis = 1714567890123;
  const std::time_t seconds = millis / 1000;
  std::tm tm{};
  ::localtime_r(&seconds, &tm);
  char expected[64];
  // `strftime` has no field for milliseconds, so the 123 is written into its format as plain text.
  std::strftime(expected, sizeof expected, "%Y-%m-%d %H:%M:%S,123", &tm);
  // Three date words in one pattern show that each keeps its own layout, and that a bare `%d`
  // means ISO8601.
  LogPattern pattern("%d{ISO8601}|%d{yyyy-MM-dd}|%d", false);
  const std::string day(expected, 10);
  EXPECT_EQ(render(pattern, message("x", spdlog::level::info, "", millis)), std::string(expected) + "|" + day + "|" + expected);
}

TEST(LogPattern, PadsCutsAndNamesLevels) {
  struct Case {
    std::string_view pattern;
    spdlog::level::level_enum level;
    std::string_view expected;
  };
  // Each row renders the text "abcdef". In "%8.2m" the cut comes before the padding: "ef" is kept,
  // then six spaces fill the width of 8. Critical has no word of its own and prints as ERROR, and
  // parentheses without a colour word in front are ordinary text.
  const std::vector<Case> cases = {
      {"%-5level|", spdlog::level::warn, "WARN |"},
      {"%5level|", spdlog::level::info, " INFO|"},
      {"%-5level|", spdlog::level::err, "ERROR|"},
      {"%-5level|", spdlog::level::critical, "ERROR|"},
      {"%le %p", spdlog::level::debug, "DEBUG DEBUG"},
      {"%level", spdlog::level::trace, "TRACE"},
      {"%.3msg", spdlog::level::info, "def"},
      {"%.-3msg", spdlog::level::info, "abc"},
      {"%8.2m|", spdlog::level::info, "      ef|"},
      {"100%% %logger", spdlog::level::info, "100% marovex.web.Main"},
      {"%c{0}", spdlog::level::info, "Main"},
      {"(%msg)", spdlog::level::info, "(abcdef)"},
  };
  for (const Case& c : cases) {
    LogPattern pattern(c.pattern, false);
    EXPECT_EQ(render(pattern, message("marovex.web.Main", c.level, "abcdef")), c.expected) << c.pattern;
  }
}

TEST(LogPattern, ColoursOnlyWhenAsked) {
  const std::string_view console = "%cyan(%d{HH}) %highlight(%-5level) [%blue(%t)] %yellow(%c{20}): %msg%n";
  setCurrentThreadName("main");
  LogPattern plain(console, false);
  LogPattern coloured(console, true);
  const auto msg = message("marovex.web.Main", spdlog::level::err, "boom");
  // The colour words must vanish while their groups' contents stay, so both the absence of escape
  // bytes and the remaining text are checked.
  const std::string withoutColours = render(plain, msg);
  EXPECT_EQ(withoutColours.find('\x1b'), std::string::npos);
  EXPECT_NE(withoutColours.find("ERROR [main] marovex.web.Main: boom\n"), std::string::npos);
  const std::string withColours = render(coloured, msg);
  // A group opens with its colour's sequence and closes with the reset "0;39". ERROR fills the
  // width of 5 exactly, so no padding stands before the reset.
  EXPECT_NE(withColours.find("\x1b[1;31mERROR\x1b[0;39m"), std::string::npos) << withColours;
  EXPECT_NE(withColours.find("[\x1b[34mmain\x1b[0;39m]"), std::string::npos) << withColours;
  EXPECT_NE(withColours.find("\x1b[33mmarovex.web.Main\x1b[0;39m"), std::string::npos) << withColours;
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // starts-with test.
  EXPECT_EQ(withColours.rfind("\x1b[36m", 0), 0u) << withColours;
}

TEST(LogPattern, ClonesFormatAlike) {
  LogPattern pattern("%-6level%msg", false);
  const auto clone = pattern.clone();
  spdlog::memory_buf_t out;
  clone->format(message("x", spdlog::level::info, "m"), out);
  EXPECT_EQ(std::string(out.data(), out.size()), "INFO  m");
}

TEST(LogPattern, RefusesPatternsItCannotRead) {
  // Each pattern breaks a different rule, in order: unknown word, unclosed group, unclosed brace,
  // unknown date letter, name length that is no number, sign without a width, colour without a
  // group, and point without a length. The constructor must throw, since parsing happens there.
  for (std::string_view bad : {"%nosuchword", "%cyan(%msg", "%d{yyyy-MM-dd", "%d{qq}", "%c{x}", "%-msg%", "%cyan %msg", "%5.msg"}) {
    EXPECT_THROW(LogPattern(bad, false), LogPatternError) << bad;
  }
}

TEST(LogPattern, WritesAnAttachedFailureOnTheFollowingLines) {
  // logFailure attaches the failure only while its own line is written; a sink sees it through %throwable.
  class Capture : public spdlog::sinks::base_sink<std::mutex> {
   public:
    std::vector<std::string> lines;

   protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
      spdlog::memory_buf_t out;
      // Formatting has to happen inside this call: the attached failure is cleared as soon as
      // `logFailure` returns.
      formatter_->format(msg, out);
      lines.emplace_back(out.data(), out.size());
    }
    void flush_() override {}
  };
  auto capture = std::make_shared<Capture>();
  capture->set_formatter(std::make_unique<LogPattern>("%msg%n%throwable", false));
  spdlog::logger logger("marovex.test.Failing", capture);
  try {
    try {
      throw std::out_of_range("index 7");
    } catch (...) {
      // Called inside the handler, this stores the `out_of_range` as the cause of the new
      // `runtime_error`.
      std::throw_with_nested(std::runtime_error("cannot read the page"));
    }
  } catch (const std::exception& e) {
    logFailure(logger, spdlog::level::err, "Request failed", e);
  }
  logger.info("after");
  // Two log calls give two entries, so the failure's lines belong to the same write as its
  // message.
  ASSERT_EQ(capture->lines.size(), 2u);
  EXPECT_EQ(capture->lines[0].substr(0, 15), "Request failed\n");
  EXPECT_NE(capture->lines[0].find("\nstd::runtime_error: cannot read the page\nCaused by: std::out_of_range: index 7\n"),
            std::string::npos)
      << capture->lines[0];
  // The second line ends right after its message, which shows that the failure did not leak into
  // it.
  EXPECT_EQ(capture->lines[1], "after\n");
  EXPECT_EQ(failureSummary(std::out_of_range("x")), "out_of_range: x");
  try {
    // No exception is being handled here, so the nested part holds no cause. `failureSummary`
    // reads only the outer type and message, and must still name the type that was thrown.
    std::throw_with_nested(std::invalid_argument("outer"));
  } catch (const std::exception& e) {
    EXPECT_EQ(failureSummary(e), "invalid_argument: outer");
  }
}

TEST(ThreadName, NamesTheCallingThreadOnly) {
  std::string seen;
  std::thread([&] {
    setCurrentThreadName("a-rather-long-worker-name");
    // Reading `seen` after `join` is what makes sharing it between the threads sound. The name has
    // 25 characters and must come back uncut.
    seen = currentThreadName();
  }).join();
  EXPECT_EQ(seen, "a-rather-long-worker-name");
  std::string unnamed;
  // A fresh thread gets a numbered name, not the one set by the thread before it.
  std::thread([&] { unnamed = currentThreadName(); }).join();
  EXPECT_TRUE(std::regex_match(unnamed, std::regex("thread-\\d+"))) << unnamed;
}

}  // namespace
}  // namespace marovex::common
