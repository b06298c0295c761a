// The live bot facade and its signal client against a real gRPC test bot on loopback.

#include "online/online_bot.h"

#include <chrono>
#include <memory>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "testing/test_bot/test_bot.h"

namespace marovex::online {
namespace {

namespace pb = ::marovex::grpc::service::generated;
using marovex::testing::TestBot;
using namespace std::chrono_literals;

pb::GetSignalResponse signal(bool buy, bool sell, bool closeBuy, bool closeSell) {
  pb::GetSignalResponse answer;
  answer.mutable_signal()->set_isbuy(buy);
  answer.mutable_signal()->set_issell(sell);
  answer.mutable_signal()->set_isclosebuy(closeBuy);
  answer.mutable_signal()->set_isclosesell(closeSell);
  answer.mutable_signal()->set_time(123);
  return answer;
}

// Order of the result: buy, sell, close buy, close sell, the same as the arguments of `signal`.
std::vector<bool> flagsOf(OnlineBot& bot, int32_t idx) {
  return {bot.isBuy(idx), bot.isSell(idx), bot.isCloseBuyPosition(idx), bot.isCloseSellPosition(idx)};
}

class OnlineBotTest : public ::testing::Test {
 protected:
  // Declared before the bot, whose initializer needs its address; destruction runs in reverse, so
  // the client goes before the server it talks to.
  TestBot peer;
  OnlineBot bot{std::make_unique<OnlineGrpcClient>(peer.target(), "run-7", 10s)};
};

TEST_F(OnlineBotTest, FlagsAreThoseOfTheLastSuccessfulSignalWhateverTheIndex) {
  EXPECT_EQ(flagsOf(bot, 0), std::vector<bool>(4, false));
  bot.init({{"fast", "9"}});
  EXPECT_TRUE(peer.callLog().empty());  // init sends nothing and the flags ask nothing

  peer.answer<pb::GetSignalRequest>(signal(true, false, true, false));
  bot.updateSignal(100);
  // Asked for bar 57 although the signal was fetched for bar 100: the index plays no part in the
  // answer.
  EXPECT_EQ(flagsOf(bot, 57), (std::vector<bool>{true, false, true, false}));
  peer.answer<pb::GetSignalRequest>(signal(false, true, false, true));
  bot.updateSignal(101);
  EXPECT_EQ(flagsOf(bot, 101), (std::vector<bool>{false, true, false, true}));

  // A failed call keeps the flags; an answer without a signal clears them.
  peer.answer<pb::GetSignalRequest>(::grpc::Status(::grpc::StatusCode::UNAVAILABLE, "bot busy"));
  // The throw comes before any flag is assigned, so the values fetched for bar 101 are still
  // there.
  EXPECT_THROW(bot.updateSignal(102), protocol::StatusError);
  EXPECT_EQ(flagsOf(bot, 102), (std::vector<bool>{false, true, false, true}));
  peer.answer<pb::GetSignalRequest>(pb::GetSignalResponse());
  bot.updateSignal(103);
  EXPECT_EQ(flagsOf(bot, 103), std::vector<bool>(4, false));

  const auto seen = peer.requests<pb::GetSignalRequest>();
  // The failed call counts too: bars 100, 101, 102 and 103 make four requests, and a retry would
  // make a fifth. Asserted, because the lines below index into the list.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].onlineid(), "run-7");
  EXPECT_EQ(seen[0].idx(), 100);
  EXPECT_EQ(seen[3].idx(), 103);
  // The log of all calls is no longer than the list of signal requests, so the many flag questions
  // sent nothing.
  EXPECT_EQ(peer.callLog().size(), 4u);
}

TEST_F(OnlineBotTest, BuyAndSellAskTheBotEveryTime) {
  pb::GetTradeMetadataResponse answer;
  auto& details = *answer.mutable_trademetadata();
  details.set_price(0.5);
  details.set_amount(100);
  details.set_takeprofitprice(0.6);
  details.set_takestoplossprice(0.45);
  details.set_tradelog("cross up");
  details.set_waitingminutes(30);
  // Set once, yet both calls below receive it.
  peer.answer<pb::GetTradeMetadataRequest>(answer);

  // A braced list is evaluated left to right, which makes `seen[0]` the buy and `seen[1]` the
  // sell.
  const std::vector<domain::TradeMetadata> answers = {bot.buy(5), bot.sell(5)};  // in that order
  for (const auto& metadata : answers) {
    EXPECT_EQ(metadata.getPrice(), 0.5);
    EXPECT_EQ(metadata.getAmount(), 100);
    EXPECT_EQ(metadata.getTakeProfitPrice(), 0.6);
    EXPECT_EQ(metadata.getTakeStopLossPrice(), 0.45);
    EXPECT_EQ(metadata.getTradeLog(), "cross up");
    EXPECT_EQ(metadata.getWaitingMinutes(), 30);
    EXPECT_EQ(metadata.getOrderId(), "");
    EXPECT_EQ(metadata.getTakeProfitOrderId(), "");
    EXPECT_EQ(metadata.getTakeStopLossOrderId(), "");
  }
  // Without trade metadata the protobuf defaults come through: 0 for the numbers, empty for the
  // text.
  peer.answer<pb::GetTradeMetadataRequest>(pb::GetTradeMetadataResponse());
  const auto empty = bot.buy(6);
  EXPECT_EQ(empty.getPrice(), 0);
  EXPECT_EQ(empty.getAmount(), 0);
  EXPECT_EQ(empty.getWaitingMinutes(), 0);
  EXPECT_EQ(empty.getTradeLog(), "");

  const auto seen = peer.requests<pb::GetTradeMetadataRequest>();
  ASSERT_EQ(seen.size(), 3u);
  // Apart from this code the two requests for bar 5 are alike: 1 for the buy, 2 for the sell.
  EXPECT_EQ(seen[0].tradetype(), 1);
  EXPECT_EQ(seen[1].tradetype(), 2);
  EXPECT_EQ(seen[0].idx(), 5);
  EXPECT_EQ(seen[1].idx(), 5);
  EXPECT_EQ(seen[2].idx(), 6);
  EXPECT_EQ(seen[0].onlineid(), "run-7");
  EXPECT_TRUE(bot.getChartList().empty());
}

// Refused on construction, so no later method has to check for a null client.
TEST(OnlineBot, NeedsAClient) { EXPECT_THROW(OnlineBot(nullptr), std::invalid_argument); }

}  // namespace
}  // namespace marovex::online
