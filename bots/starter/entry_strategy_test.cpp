/*
 * Runs the strategy end to end: a fixture installs the handlers on a TestBot, and a BotClient
 * calls them through a channel to that bot's target. The candles follow a simple formula, so
 * expected prices and averages can be worked out by hand. GoogleTest builds a new fixture for each
 * test, so each starts with an empty store and its first id is "backtest-1", which the tests rely
 * on.
 */
#include "bots/starter/entry_strategy.h"

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "protocol/bot_channel.h"
#include "protocol/bot_client.h"
#include "protocol/status_error.h"

namespace marovex::bots {
namespace {

namespace pb = testing::pb;
using testing::TestBot;

// Bar i closes at 100 + i, with its high and low one above and one below, so a bar's close tells
// its index and its range is 2 throughout.
pb::CreateBackTestRequest candles(int count) {
  pb::CreateBackTestRequest request;
  for (int i = 0; i < count; ++i) {
    pb::Candle* candle = request.mutable_candles()->add_candles();
    candle->set_starttime(60000LL * i);
    candle->set_close(100 + i);
    candle->set_high(101 + i);
    candle->set_low(99 + i);
  }
  return request;
}

class EntryStrategyTest : public ::testing::Test {
 protected:
  // The handlers are installed after both members are built, but before a test body makes its
  // first call.
  EntryStrategyTest() { serveEntryStrategy(bot, EntrySettings{}); }
  pb::GetTimeTravelRequest run(const std::string& id, std::map<std::string, std::string> config) {
    pb::GetTimeTravelRequest request;
    request.set_backtestid(id);
    request.mutable_config()->insert(config.begin(), config.end());
    return request;
  }
  TestBot bot;
  // Has to stay declared after `bot`: members are initialized in declaration order, and this one
  // asks the bot for its target.
  protocol::BotClient client{protocol::createBotChannel(bot.target(), protocol::BotChannelKind::BackTest)};
};

TEST_F(EntryStrategyTest, EntersEveryNBarsAlternatingWithStopsAroundTheClose) {
  const std::string id = client.createBackTest(candles(25)).backtestid();
  EXPECT_EQ(id, "backtest-1");
  // takeProfit is left out so that its default of 0.02 shows in the targets below, and "other"
  // checks that an unknown key is ignored even when its value is no number.
  const auto answer = client.getTimeTravel(run(id, {{"every", "5"}, {"stopLoss", "0.1"}, {"other", "x"}}));
  ASSERT_EQ(answer.signal_size(), 25);
  ASSERT_EQ(answer.trademetadata_size(), 25);
  for (int i = 0; i < 25; ++i) {
    const bool entry = i > 0 && i % 5 == 0;
    EXPECT_EQ(answer.signal(i).isbuy(), entry && (i / 5) % 2 == 1) << i;
    EXPECT_EQ(answer.signal(i).issell(), entry && (i / 5) % 2 == 0) << i;
    EXPECT_EQ(answer.signal(i).time(), 60000LL * i);
  }
  // Bar 5 buys at 105: stop 10 % below, target 2 % above; bar 10 sells at 110.
  EXPECT_DOUBLE_EQ(answer.trademetadata(5).takestoplossprice(), 105 * 0.9);
  EXPECT_DOUBLE_EQ(answer.trademetadata(5).takeprofitprice(), 105 * 1.02);
  // A sell has its stop above the close and its target below, the reverse of bar 5.
  EXPECT_DOUBLE_EQ(answer.trademetadata(10).takestoplossprice(), 110 * 1.1);
  EXPECT_DOUBLE_EQ(answer.trademetadata(10).takeprofitprice(), 110 * 0.98);
  EXPECT_EQ(answer.trademetadata(10).tradelog(), "bar=10");

  ASSERT_EQ(answer.chartlist().charts_size(), 2);
  const auto& overlay = answer.chartlist().charts(0);
  EXPECT_TRUE(overlay.isoverlay());
  EXPECT_EQ(overlay.plotlist(0).valuelist_size(), 25);
  EXPECT_FLOAT_EQ(overlay.plotlist(0).valuelist(1), 100.5f);  // average of the first two closes
  // With `every` 5 the window is 10 bars, so bar 24 averages bars 15 to 24. Their closes rise
  // evenly from 115 to 124, so the mean of the two ends, 119.5, is the mean of all ten.
  EXPECT_FLOAT_EQ(overlay.plotlist(0).valuelist(24), (115 + 124) / 2.0f);  // the last ten closes
  const auto& pane = answer.chartlist().charts(1);
  EXPECT_FALSE(pane.isoverlay());
  EXPECT_EQ(pane.plotlist(0).style(), pb::COLUMN);
  EXPECT_FLOAT_EQ(pane.plotlist(0).valuelist(3), 2.0f);
}

TEST_F(EntryStrategyTest, RefusesUnknownBacktestsAndConfigsThatAreNoNumbers) {
  const std::string id = client.createBackTest(candles(3)).backtestid();
  // Turns the client's exception into a code to compare; a call that throws nothing counts as OK.
  const auto status = [&](const pb::GetTimeTravelRequest& request) {
    try {
      client.getTimeTravel(request);
    } catch (const protocol::StatusError& e) {
      return e.code();
    }
    return ::grpc::StatusCode::OK;
  };
  EXPECT_EQ(status(run("backtest-9", {})), ::grpc::StatusCode::NOT_FOUND);
  EXPECT_EQ(status(run(id, {{"every", "ten"}})), ::grpc::StatusCode::INVALID_ARGUMENT);
  // "0" does parse, and is refused for not being positive; "1.5x" below is refused for the text
  // left after the number.
  EXPECT_EQ(status(run(id, {{"every", "0"}})), ::grpc::StatusCode::INVALID_ARGUMENT);
  EXPECT_EQ(status(run(id, {{"amount", "1.5x"}})), ::grpc::StatusCode::INVALID_ARGUMENT);
  // The same id with a good value succeeds, so the refusals above came from the values.
  EXPECT_EQ(status(run(id, {{"every", "2"}})), ::grpc::StatusCode::OK);
}

TEST_F(EntryStrategyTest, KeepsTheCandlesOfTheSixteenNewestBacktestsOnly) {
  // One more than the store keeps, so just the first is dropped.
  for (int i = 0; i < 17; ++i) client.createBackTest(candles(2));
  const auto found = [&](const std::string& id) {
    try {
      client.getTimeTravel(run(id, {}));
      return true;
    } catch (const protocol::StatusError& e) {
      // Any other status code fails the test here, so a different error can't pass for a dropped
      // backtest.
      EXPECT_EQ(e.code(), ::grpc::StatusCode::NOT_FOUND) << id;
      return false;
    }
  };
  EXPECT_FALSE(found("backtest-1"));
  EXPECT_TRUE(found("backtest-2"));
  EXPECT_TRUE(found("backtest-17"));
}

}  // namespace
}  // namespace marovex::bots
