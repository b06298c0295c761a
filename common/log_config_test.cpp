/*
 * Checks the XML reader from both sides: what a good document resolves to, and which message a bad
 * one gives. The fixture wraps a fragment in the XML header and root element, and points file
 * appenders into a temporary folder. The two larger tests run tables of cases, and the last one
 * writes through a real rolling file to see the size limit at work.
 */
#include "common/log_config.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/support/temporary_folder.h"

namespace marovex::common {
namespace {

class LogConfigurationTest : public ::testing::Test {
 protected:

  LogConfiguration parse(const std::string& body) {
    const std::string xml = "<?xml version=\"1.0\"?>\n<configuration>\n" + body + "</configuration>\n";
    return LogConfiguration::parse(xml, "log-config.xml", false);
  }
  // `extra` puts further settings inside the appender, so a test can add one good or bad element
  // to an otherwise valid one.
  std::string fileAppender(const std::string& extra = "") const {
    return "<appender name=\"File\" type=\"rollingFile\"><fileNamePattern>" + (folder_ / "logs/a.%d.%i.log").string() +
           "</fileNamePattern>" + extra + "<pattern>%msg%n</pattern></appender>\n";
  }

  // Must be declared before `folder_`, which is initialised from it.
  testing::TemporaryFolder temporary_;
  const std::filesystem::path& folder_ = temporary_.path();
};

TEST_F(LogConfigurationTest, ResolvesLevelsAndAppendersUpTheDottedNames) {
  const auto config = parse(
      "<appender name=\"Console\" type=\"console\"><pattern>%msg%n</pattern></appender>\n" + fileAppender() +
      "<logger name=\"marovex\" level=\"INFO\" additivity=\"false\"><appender-ref ref=\"Console\"/><appender-ref ref=\"File\"/></logger>\n"
      "<logger name=\"marovex.engine\" level=\"debug\"><appender-ref ref=\"File\"/></logger>\n"
      "<logger name=\"marovex.web.store\"/>\n"
      "<root level=\"warn\"><appender-ref ref=\"Console\"/></root>\n");
  struct Case {
    std::string name;
    spdlog::level::level_enum level;
    std::vector<std::string> appenders;
  };
  // "marovex.engine.BotRunService" meets marovex.engine first and takes debug and File from it,
  // then adds Console and File from marovex, so File appears twice. There additivity is false, so
  // the root's Console is not added. "marovex.web.store" has no level or appenders and passes both
  // questions on to marovex. "marovexish.Other" shares only letters with it and falls through to
  // the root.
  const std::vector<Case> cases = {
      {"marovex.web.Main", spdlog::level::info, {"Console", "File"}},
      {"marovex", spdlog::level::info, {"Console", "File"}},
      {"marovex.engine.BotRunService", spdlog::level::debug, {"File", "Console", "File"}},
      {"marovex.web.store.BackTestCollection", spdlog::level::info, {"Console", "File"}},
      {"marovexish.Other", spdlog::level::warn, {"Console"}},
      {"grpc", spdlog::level::warn, {"Console"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(config.levelFor(c.name), c.level) << c.name;
    EXPECT_EQ(config.appenderNamesFor(c.name), c.appenders) << c.name;
  }
  EXPECT_EQ(config.appendersFor("marovex.web.Main").size(), 2u);
}

TEST_F(LogConfigurationTest, NamesTheFaultAndItsLine) {
  struct Case {
    std::string body;
    std::string message;
  };
  // Each message is only a part of the full text, so a case states just what matters to it. The
  // first also pins down the origin and the line number.
  const std::vector<Case> cases = {
      {"<root level=\"loud\"/>\n", "log-config.xml: line 3: unknown level \"loud\""},
      {"<logger name=\"x\"><appender-ref ref=\"Nope\"/></logger>\n", "line 3: no appender is named \"Nope\""},
      {"<appender name=\"C\" type=\"syslog\"><pattern>%m</pattern></appender>\n", "has type \"syslog\""},
      {"<appender name=\"C\" type=\"console\"/>\n", "<appender> needs a <pattern>"},
      {"<appender name=\"C\" type=\"console\"><pattern>%bogus</pattern></appender>\n", "unknown conversion word %bogus"},
      {fileAppender("<maxFileSize>lots</maxFileSize>"), "must be a size like 1MB, not \"lots\""},
      {fileAppender("<maxHistory>-1</maxHistory>"), "<maxHistory> must be a number of days"},
      {fileAppender("<maxSize>1MB</maxSize>"), "unknown element <maxSize>"},
      {"<logger name=\"x\" additivity=\"maybe\"/>\n", "additivity must be true or false"},
      {"<loggers/>\n", "unknown element <loggers>"},
      {"<root>\n", "not readable XML"},
  };
  for (const Case& c : cases) {
    try {
      parse(c.body);
      // Reached only when no exception came, which would otherwise let the case pass unnoticed.
      ADD_FAILURE() << "accepted " << c.body;
    } catch (const LogConfigError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  // A file that cannot be read must surface as the same exception type as a bad document.
  EXPECT_THROW(LogConfiguration::read(folder_ / "missing.xml", false), LogConfigError);
}

TEST_F(LogConfigurationTest, ReadsSizesInBinaryUnits) {
  // A 1KB file takes 1024 bytes: the second line of 600 no longer fits beside the first.
  const auto config = parse(fileAppender("<maxFileSize>1KB</maxFileSize><totalSizeCap>1 GB</totalSizeCap>") +
                            "<root level=\"info\"><appender-ref ref=\"File\"/></root>\n");
  // No rule is named "x", so the root supplies the appender.
  const auto file = config.appendersFor("x").at(0);
  // With the newline from %n each line takes 600 bytes. One fits in 1024, but two would need 1200,
  // so the second must open another file.
  const std::string text(599, 'x');
  spdlog::details::log_msg msg(spdlog::source_loc{}, "x", spdlog::level::info, text);
  file->log(msg);
  file->log(msg);
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder_ / "logs")) ++count;
  EXPECT_EQ(count, 2u);
}

}  // namespace
}  // namespace marovex::common
