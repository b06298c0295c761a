/*
 * Checks which targets count as local, and that creating a channel logs one warning for a remote
 * target and nothing for a loopback one. The first test runs a table through
 * isLoopbackOrUnixTarget; the second reads the log through a ring buffer attached to the shared
 * sink, so neither needs a running bot.
 */
#include "protocol/bot_channel.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "common/logging.h"

namespace marovex::protocol {
namespace {

TEST(BotChannel, TellsLoopbackAndUnixTargetsFromOthers) {
  struct Case {
    const char* target;
    bool local;
  };
  // With a dns authority only the endpoint after it counts, localhost must be the last label of a
  // name, and one remote address makes a whole list remote.
  const std::vector<Case> cases = {
      {"127.0.0.1:8888", true},
      {"localhost:8888", true},
      {"LocalHost:8888", true},
      {"127.1.2.3:50051", true},
      {"[::1]:8888", true},
      {"::1", true},
      {"[::ffff:127.0.0.1]:8888", true},
      {"dns:///localhost:8888", true},
      {"dns://8.8.8.8/127.0.0.1:8888", true},
      {"ipv4:127.0.0.1:1,127.0.0.2:2", true},
      {"ipv6:[::1]:8888", true},
      {"unix:/tmp/bot.sock", true},
      {"unix-abstract:bot", true},
      {"192.168.1.5:8888", false},
      {"10.0.0.1:8888", false},
      {"0.0.0.0:8888", false},
      {"bot.example.com:8888", false},
      {"localhost.example.com:8888", false},
      {"dns:///example.com:443", false},
      {"ipv4:127.0.0.1:1,10.0.0.1:2", false},
      {"[2001:db8::1]:8888", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(isLoopbackOrUnixTarget(c.target), c.local);
  }
}

TEST(BotChannel, WarnsOnceForARemoteTargetAndStaysSilentForLoopback) {
  auto captured = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
  common::logSink()->add_sink(captured);
  // Making a channel does not connect, so no traffic leaves the machine.
  createBotChannel("localhost:8888", BotChannelKind::Live);
  EXPECT_TRUE(captured->last_formatted().empty());
  createBotChannel("bot.invalid:8888", BotChannelKind::BackTest);
  // Detached before the assertions, because a failing ASSERT_EQ returns from the test and would
  // leave the sink attached for later ones.
  common::logSink()->remove_sink(captured);
  const auto lines = captured->last_formatted();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("bot.invalid:8888"), std::string::npos);
  EXPECT_NE(lines[0].find("warn"), std::string::npos);
}

}  // namespace
}  // namespace marovex::protocol
