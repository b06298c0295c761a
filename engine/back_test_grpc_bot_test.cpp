// The bot facade answering the run engine from one GetTimeTravel answer of a real gRPC bot on loopback.

#include "engine/back_test_grpc_bot.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/back_test_data_service.h"
#include "engine/back_test_service.h"
#include "testing/support/temporary_home.h"
#include "protocol/status_error.h"
#include "testing/test_bot/test_bot.h"

namespace marovex::engine {
namespace {

namespace pb = ::marovex::grpc::service::generated;
using testing::TestBot;

// Three bars: buy at 0, sell at 1, both close flags at 2; metadata only for bars 0 and 1.
pb::GetTimeTravelResponse threeBarAnswer() {
  pb::GetTimeTravelResponse answer;
  answer.add_signal()->set_isbuy(true);
  answer.add_signal()->set_issell(true);
  auto* closing = answer.add_signal();
  closing->set_isclosebuy(true);
  closing->set_isclosesell(true);
  // The values all differ, so a conversion that swapped two fields, say the take profit and the
  // stop loss, would fail the comparisons made later with 101.5, 0.25, 110, 95 and 30.
  auto* first = answer.add_trademetadata();
  first->set_price(101.5);
  first->set_amount(0.25);
  first->set_takeprofitprice(110);
  first->set_takestoplossprice(95);
  first->set_tradelog("ema cross");
  first->set_waitingminutes(30);
  // Three signals against two trade details: bar 2 has a signal but no details, so the two lists
  // run out at different bars and their bounds can be tested apart.
  answer.add_trademetadata();  // every field unset
  return answer;
}

// GoogleTest makes a new fixture for each test, so the requests a test counts are its own.
class BackTestGrpcBotTest : public ::testing::Test {
 protected:
  std::unique_ptr<BackTestGrpcBot> initialisedBot(const pb::GetTimeTravelResponse& answer) {
    // The answer has to be in place before `init`, because `init` makes the call at once.
    bot.answer<pb::GetTimeTravelRequest>(answer);
    auto facade = std::make_unique<BackTestGrpcBot>(client, "bt-1");
    facade->init({{"fast", "12"}, {"slow", "26"}});
    return facade;
  }

  TestBot bot;
  // Declared after `bot`, since its initialiser reads the bot's address; destroyed before it for
  // the same reason of order.
  std::shared_ptr<const BackTestGrpcClient> client = std::make_shared<BackTestGrpcClient>(bot.target());
};

TEST_F(BackTestGrpcBotTest, InitAsksOnceAndEveryBarIsAnsweredFromTheKeptAnswer) {
  auto facade = initialisedBot(threeBarAnswer());
  const auto seen = bot.requests<pb::GetTimeTravelRequest>();
  // Counted before the first per-bar question and again after the last one, so a look-up that
  // called the bot would show as a second request.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].backtestid(), "bt-1");
  EXPECT_EQ(seen[0].config().size(), 2u);
  EXPECT_EQ(seen[0].config().at("slow"), "26");

  struct Flags {
    bool buy, sell, closeBuy, closeSell;
  };
  // Row i is what bar i must answer, in the order buy, sell, close buy, close sell.
  const std::vector<Flags> expected = {{true, false, false, false}, {false, true, false, false},
                                       {false, false, true, true}};
  // The flags handed to the engine up front say the same, bar by bar.
  const std::span<const uint8_t> flags = facade->getSignalFlags();
  ASSERT_EQ(flags.size(), 3u);
  for (int32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const auto& want = expected[static_cast<size_t>(i)];
    EXPECT_EQ(facade->isBuy(i), want.buy);
    EXPECT_EQ(facade->isSell(i), want.sell);
    EXPECT_EQ(facade->isCloseBuyPosition(i), want.closeBuy);
    EXPECT_EQ(facade->isCloseSellPosition(i), want.closeSell);
    // The same facts as one byte per bar: 1 for bar 0, 2 for bar 1 and 4 + 8 = 12 for bar 2.
    const uint8_t flag = flags[static_cast<size_t>(i)];
    // A masked bit keeps its own value, such as 8 for kCloseSell, so it is turned into a bool
    // before it is compared with one.
    EXPECT_EQ((flag & BarSignals::kBuy) != 0, want.buy);
    EXPECT_EQ((flag & BarSignals::kSell) != 0, want.sell);
    EXPECT_EQ((flag & BarSignals::kCloseBuy) != 0, want.closeBuy);
    EXPECT_EQ((flag & BarSignals::kCloseSell) != 0, want.closeSell);
  }

  // Details belong to a bar and not to a side: bar 0 has no sell signal, yet `sell(0)` must give
  // the same entry as `buy(0)`.
  for (const auto& details : {facade->buy(0), facade->sell(0)}) {
    EXPECT_DOUBLE_EQ(details.getPrice(), 101.5);
    EXPECT_DOUBLE_EQ(details.getAmount(), 0.25);
    EXPECT_DOUBLE_EQ(details.getTakeProfitPrice(), 110);
    EXPECT_DOUBLE_EQ(details.getTakeStopLossPrice(), 95);
    EXPECT_EQ(details.getTradeLog(), "ema cross");
    EXPECT_EQ(details.getWaitingMinutes(), 30);
    EXPECT_EQ(details.getOrderId(), "");
    EXPECT_EQ(details.getTakeProfitOrderId(), "");
    EXPECT_EQ(details.getTakeStopLossOrderId(), "");
  }
  // Bar 1 has an entry in the list, though an unset one, so it answers with zeros and empty text
  // where bar 2 would throw.
  const auto unset = facade->buy(1);
  EXPECT_EQ(unset.getPrice(), 0);
  EXPECT_EQ(unset.getTradeLog(), "");
  EXPECT_EQ(unset.getWaitingMinutes(), 0);
  EXPECT_EQ(bot.requests<pb::GetTimeTravelRequest>().size(), 1u);  // no call per bar
}

TEST_F(BackTestGrpcBotTest, AnIndexBeyondTheAnswerIsAnErrorNamingIt) {
  auto facade = initialisedBot(threeBarAnswer());
  struct Case {
    const char* expected;  // the start of the message
    std::function<void()> ask;
  };
  // Valid signal indexes are 0 to 2 and valid detail indexes 0 to 1, so bars 3 and 2 are the first
  // ones beyond. A negative index gets another text, as no longer answer could have held it.
  const std::vector<Case> beyond = {
      {"The bot answered 3 signals, too few: none for bar 3 of the main series", [&] { facade->isBuy(3); }},
      {"The bot answered 3 signals, too few: none for bar 3 of the main series", [&] { facade->isSell(3); }},
      {"The bot answered 3 signals, too few: none for bar 3", [&] { facade->isCloseBuyPosition(3); }},
      {"The bot answered 3 signals, too few: none for bar 7", [&] { facade->isCloseSellPosition(7); }},
      {"The bot answered 2 trade details, too few: none for bar 2", [&] { facade->buy(2); }},
      {"The bot answered 2 trade details, too few: none for bar 2", [&] { facade->sell(2); }},
      {"Index -1 out of range for length 3", [&] { facade->isBuy(-1); }},
  };
  for (const auto& c : beyond) {
    SCOPED_TRACE(c.expected);
    try {
      c.ask();
      // Reached when nothing was thrown. ADD_FAILURE records the failure without throwing, so the
      // remaining cases still run.
      ADD_FAILURE() << "no failure";
    } catch (const std::out_of_range& e) {
      // Searching backwards from position 0 can match at the start alone, which makes this a
      // prefix test; the message may go on after the expected text.
      EXPECT_EQ(std::string(e.what()).rfind(c.expected, 0), 0u) << e.what();
    }
  }

  // Signals without any details are accepted by `init`. The shortage shows when the details of a
  // bar are asked for, so a run that never enters does not suffer from it.
  pb::GetTimeTravelResponse signalsOnly;
  signalsOnly.add_signal()->set_isbuy(true);
  auto noDetails = initialisedBot(signalsOnly);
  EXPECT_TRUE(noDetails->isBuy(0));
  EXPECT_THROW(noDetails->buy(0), std::out_of_range);
}

TEST_F(BackTestGrpcBotTest, NothingIsAnsweredWithoutASuccessfulInit) {
  BackTestGrpcBot fresh(client, "");
  // The flags accessor is noexcept and answers an empty span here, while the questions below
  // throw.
  EXPECT_TRUE(fresh.getSignalFlags().empty());
  EXPECT_THROW(fresh.isBuy(0), std::logic_error);
  EXPECT_THROW(fresh.getChartList(), std::logic_error);

  // Scripts a failing status, so the next `init` goes through the whole call and gets an error
  // back.
  bot.answer<pb::GetTimeTravelRequest>(::grpc::Status(::grpc::StatusCode::UNAVAILABLE, "bot restarting"));
  EXPECT_THROW(fresh.init({}), protocol::StatusError);
  EXPECT_THROW(fresh.sell(0), std::logic_error);
  EXPECT_TRUE(fresh.getSignalFlags().empty());
  // The failed call did reach the bot, which recorded it with the id exactly as it was given to
  // the constructor.
  EXPECT_EQ(bot.requests<pb::GetTimeTravelRequest>().at(0).backtestid(), "");
  EXPECT_THROW(BackTestGrpcBot(nullptr, "bt"), std::invalid_argument);
}

TEST_F(BackTestGrpcBotTest, AFailedInitDropsTheAnswerOfTheOneBefore) {
  const auto facade = initialisedBot(threeBarAnswer());
  // Without this check the last expectation of the test would also hold for a bot that had never
  // offered flags.
  ASSERT_FALSE(facade->getSignalFlags().empty());

  bot.answer<pb::GetTimeTravelRequest>(::grpc::Status(::grpc::StatusCode::UNAVAILABLE, "bot restarting"));
  EXPECT_THROW(facade->init({{"fast", "13"}}), protocol::StatusError);
  // Bar 0 had a buy signal in the first answer, so a facade that still held that answer would
  // return true here and not throw.
  EXPECT_THROW(facade->isBuy(0), std::logic_error);
  EXPECT_TRUE(facade->getSignalFlags().empty());
}

TEST_F(BackTestGrpcBotTest, ChartsAreConvertedWithTheBotsOwnTexts) {
  pb::GetTimeTravelResponse answer;
  auto* chart = answer.mutable_chartlist()->add_charts();
  chart->set_name("rsi");
  chart->set_isoverlay(true);
  chart->set_width(800);
  chart->set_height(200);  // backgroundColor left unset
  auto* line = chart->add_plotlist();
  line->set_name("rsi14");
  line->set_priceprecision(3);
  // Both values have an exact binary form, so the lists can be compared for equality further down
  // without a tolerance.
  line->add_valuelist(0.5f);
  line->add_valuelist(70.25f);  // color left unset, style LINE
  auto* column = chart->add_plotlist();
  column->set_name("volume");
  column->set_color("#ff0000");
  column->set_style(pb::COLUMN);
  auto* bare = answer.mutable_chartlist()->add_charts();
  bare->set_name("empty");
  bare->set_backgroundcolor("#000");
  auto facade = initialisedBot(answer);

  // Taken by value, because the next `getChartList` call replaces the list the facade returns.
  // `rsi` and `volume` refer into this copy and stay valid to the end of the test.
  const auto first = facade->getChartList();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].getName(), "rsi");
  EXPECT_TRUE(first[0].isOverlay());
  EXPECT_EQ(first[0].getBackgroundColor(), "");
  EXPECT_EQ(first[0].getWidth(), 800);
  EXPECT_EQ(first[0].getHeight(), 200);
  ASSERT_EQ(first[0].getPlotList().size(), 2u);
  const auto& rsi = first[0].getPlotList()[0];
  EXPECT_EQ(rsi.getName(), "rsi14");
  EXPECT_EQ(rsi.getColor(), "");
  // The style was never set on this plot; it arrives as the enum's default, LINE.
  EXPECT_EQ(rsi.getStyle(), domain::chart::PlotStyle::LINE);
  EXPECT_EQ(rsi.getPricePrecision(), 3);
  EXPECT_EQ(rsi.getIndicatorValues(), (std::vector<float>{0.5f, 70.25f}));
  const auto& volume = first[0].getPlotList()[1];
  EXPECT_EQ(volume.getColor(), "#ff0000");
  EXPECT_EQ(volume.getStyle(), domain::chart::PlotStyle::COLUMN);
  EXPECT_EQ(volume.getIndicatorValues(), std::vector<float>{});
  EXPECT_EQ(first[1].getBackgroundColor(), "#000");
  EXPECT_TRUE(first[1].getPlotList().empty());

  // Converting a second time must give the same values, so the conversion may not move anything
  // out of the kept answer.
  const auto second = facade->getChartList();
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[0].getPlotList()[0].getIndicatorValues(), rsi.getIndicatorValues());
}

TEST_F(BackTestGrpcBotTest, AnAnswerWithoutChartsGivesNoneAndAnUnknownStyleFails) {
  EXPECT_TRUE(initialisedBot(threeBarAnswer())->getChartList().empty());

  pb::GetTimeTravelResponse answer;
  // The number travels through the call unharmed, so `init` succeeds and the failure belongs to
  // the conversion in `getChartList`.
  answer.mutable_chartlist()->add_charts()->add_plotlist()->set_style(static_cast<pb::PlotStyle>(2));
  auto facade = initialisedBot(answer);
  try {
    facade->getChartList();
    ADD_FAILURE() << "no failure";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Can't get the number of an unknown enum value.");
  }
}

TEST_F(BackTestGrpcBotTest, ALocalCsvRunsThroughTheBotToItsFigures) {
  // Six one-minute bars; bar 3 reaches the take profit of the entry at bar 1.
  const auto path = testing::useTemporaryHome() / "run.csv";
  {
    // The inner block closes the stream, which writes the buffered rows to disk before the data
    // service opens the file.
    std::ofstream csv(path);
    csv << "openTime,open,high,low,close,volume,endTime\n";
    // Each text is open, high, low, close. With levels at 110 and 90, bar 2 (high 105, low 98)
    // touches neither and bar 3 (high 111, low 103) passes the take profit alone.
    const char* prices[] = {"100,101,99,100", "100,101,99,100", "100,105,98,104",
                            "104,111,103,108", "108,109,107,108", "108,109,107,108"};
    for (int64_t i = 0; i < 6; ++i) {
      const int64_t open = 1706745600000 + i * 60000;
      csv << open << "," << prices[i] << ",2.5," << open + 60000 << "\n";
    }
  }
  const domain::BotConfig config(0, true, 0, 1000.0, 0.0002, 0.0004);
  const auto data = BackTestDataService::BackTestDataFrom("", "", "MYCOIN", path.string(), "local", {}, config);

  pb::CreateBackTestResponse created;
  created.set_backtestid("job-9");
  bot.answer<pb::CreateBackTestRequest>(created);
  pb::GetTimeTravelResponse answer;
  for (int i = 0; i < 6; ++i) {
    // Bar 1 is the one entry signal; all six bars have details, so no look-up can run past the
    // list.
    answer.add_signal()->set_isbuy(i == 1);
    auto* details = answer.add_trademetadata();
    details->set_amount(1);
    details->set_takeprofitprice(110);
    details->set_takestoplossprice(90);
    details->set_tradelog("entry " + std::to_string(i));
  }
  answer.mutable_chartlist()->add_charts()->set_name("ema");
  bot.answer<pb::GetTimeTravelRequest>(answer);

  const std::string backTestId = client->createBackTest(*data);
  ASSERT_EQ(backTestId, "job-9");
  EXPECT_EQ(bot.requests<pb::CreateBackTestRequest>().at(0).candles().candles_size(), 6);

  // Making the service already calls `init` on the bot, so the time-travel answer has to be
  // scripted above this line.
  BackTestService run({{"len", "3"}}, data->getBarSeries(), data->getOtherBarSeries(), data->getBtcDomBarSeries(),
                      data->getCoinInfo(), *data->getBotConfig(),
                      std::make_shared<BackTestGrpcBot>(client, backTestId));
  // Bar 1 enters at its close of 100, bar 3 leaves at 110, and bars 4 and 5 have no signal to open
  // another position.
  const ExitTradeData figures = run.runTest();

  const auto asked = bot.requests<pb::GetTimeTravelRequest>();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].backtestid(), "job-9");
  EXPECT_EQ(asked[0].config().at("len"), "3");
  // The entry and its exit are separate trades, so one round trip counts as two.
  ASSERT_EQ(figures.getTrades().size(), 2u);
  EXPECT_DOUBLE_EQ(figures.getTrades()[0]->getPrice(), 100);  // the entry bar's close
  // The exit takes the level's price, not the bar's high of 111 or its close of 108.
  EXPECT_DOUBLE_EQ(figures.getTrades()[1]->getPrice(), 110);
  EXPECT_EQ(figures.getNumWin(), 1);
  EXPECT_EQ(figures.getNumLoss(), 0);
  EXPECT_DOUBLE_EQ(figures.getProfit(), 10);
  // Both sides are charged at 0.0004: 210 * 0.0004 = 0.084, which leaves a net 9.916 of the profit
  // of 10.
  EXPECT_NEAR(figures.getFee(), (100 + 110) * 0.0004, 1e-12);
  EXPECT_NEAR(figures.getPnl(), 10 - 0.084, 1e-12);
  ASSERT_TRUE(figures.getCharts().has_value());
  ASSERT_EQ(figures.getCharts()->size(), 1u);
  EXPECT_EQ(figures.getCharts()->at(0).getName(), "ema");
  // The figures refer to the very series the run was given.
  EXPECT_EQ(figures.getMainBarSeries(), data->getBarSeries());
}

}  // namespace
}  // namespace marovex::engine
