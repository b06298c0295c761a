/*
 * Runs the backtest engine over short scripted bar series and pins down when orders open, fill,
 * time out and close, and what the resulting trades hold. Tests that use Fixture first set rows,
 * settings and bot signals, then call service(), which builds the series and hands everything to
 * the engine. From there runTest() plays the whole run and returns its ExitTradeData, while
 * runTest(idx) plays one bar so that the status can be read in between, with exit() collecting the
 * data. Quiet bars stay between 99 and 101, so a level outside that band is crossed only where a
 * test changes a row.
 */
#include "engine/bot_run_service.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <utility>
#include <vector>


#include "common/logging.h"
#include "common/utc_time.h"
#include "engine/back_test_service.h"
#include "engine/default_trader.h"
#include "testing/support/log_capture.h"
#include "testing/support/scripted_bot.h"

namespace marovex::engine {
namespace {

using common::Duration;
using domain::BotStatus;
using testing::scripted::PriceRow;
using testing::scripted::ScriptedBot;

// A market order ignores the price in the bot's details and enters at the close of the signal bar.
// A limit order waits until a bar reaches its price.
constexpr int32_t kMarket = 0;
constexpr int32_t kLimit = 1;
// Bar i of a scripted series begins i periods after this moment, so with one-minute bars, bar 5
// begins at 10:05.
const int64_t kTen = common::toEpochMilliUtc({2024, 3, 5, 10, 0, 0, 0});  // 2024-03-05 10:00 UTC
// The order is low, high, close. The expected entry price of 100 in the market tests is this
// close.
const PriceRow kQuiet{99, 101, 100};

// Takes the stop loss before the take profit, while TradeMetadata takes them the other way round.
// So details(0, 1, 95, 110) means amount 1, stop loss 95 and take profit 110. All four are plain
// doubles, so a mixed-up order compiles and shows only as wrong exits.
domain::TradeMetadata details(double price, double amount, double stopLoss, double takeProfit,
                              int64_t waitingMinutes = 120, std::string log = "ok") {
  return domain::TradeMetadata(price, amount, takeProfit, stopLoss, std::move(log), waitingMinutes);
}

// The engine with its protected parts open to the tests.
class OpenService : public BackTestService {
 public:
  using BackTestService::BackTestService;
  using BotRunService::trader;
  using BotRunService::tradeWaitingFillList;
};

// Holds the inputs of one run, with defaults for a market bot on one-minute bars. The settings are
// read when service() is called, so a test must change them before that call.
struct Fixture {
  std::vector<PriceRow> rows;
  int32_t orderType = kMarket;
  bool closeMode = true;
  int32_t initBar = 0;
  double initBalance = 1000;
  double makerFee = 0.0002;
  double takerFee = 0.0004;
  Duration period = Duration::ofMinutes(1);

  CoinInfoPtr coin = std::make_shared<const domain::CoinInfo>("BTCUSDT", 2, 3, 2);
  std::shared_ptr<ScriptedBot> bot;
  domain::ConstBarSeriesPtr series;

  // The bot can answer for as many bars as there are rows here. Prices of a row may change
  // afterwards, but extra rows would leave the bot short and make the run throw std::out_of_range.
  explicit Fixture(std::vector<PriceRow> bars) : rows(std::move(bars)) {
    bot = std::make_shared<ScriptedBot>(static_cast<int32_t>(rows.size()));
  }
  // Each call builds a new series from the current rows and keeps it in series, which is null
  // until then. Tests compare trade bars with f.series, so that must be the series of the engine
  // under test.
  std::unique_ptr<OpenService> service() {
    series = testing::scripted::scriptedSeries(rows, period, kTen);
    return std::make_unique<OpenService>(
        BotRunService::ParamMap{{"fast", "10"}}, series, domain::BarSeriesMap{}, domain::BarSeriesMap{}, coin,
        domain::BotConfig(orderType, closeMode, initBar, initBalance, makerFee, takerFee), bot);
  }
};

std::vector<PriceRow> quietBars(size_t count) { return std::vector<PriceRow>(count, kQuiet); }

// A position opened on bar 5 lives through bar 6, where neither 95 nor 110 is crossed, and ends on
// bar 7, where both are. The exit is booked at the stop loss level and not at the bar's low of 94.
TEST(BotRunService, StopLossWinsOverTakeProfitAndChargesBothSides) {
  Fixture f(quietBars(10));
  f.rows[6] = {96, 105, 100};
  f.rows[7] = {94, 111, 102};
  f.bot->buyAt(5, details(0, 1, 95, 110)).buyAt(7, details(0, 2, 90, 120));
  auto service = f.service();
  ExitTradeData data = service->runTest();

  ASSERT_EQ(data.getTrades().size(), 3u);
  const Trade& entry = *data.getTrades()[0];
  EXPECT_EQ(entry.getStatus(), "entry");
  EXPECT_EQ(entry.getType(), "buy");
  EXPECT_DOUBLE_EQ(entry.getPrice(), 100);  // the bar's close for a market bot
  EXPECT_FALSE(entry.isFilled());
  EXPECT_EQ(entry.getId(), "");
  EXPECT_EQ(*entry.getTradeBar(), f.series->getBar(5));
  // The stop loss bar of a market entry lies two bars before the entry bar: 5 - 2 = 3.
  EXPECT_EQ(*entry.getStopLossBar(), f.series->getBar(3));
  // The notes are compared as a list, so their order counts as well as their content. It is not
  // alphabetical, as symbol comes before pricePrecision.
  std::vector<std::string> notes;
  for (const auto& [key, value] : *entry.getMisc()) notes.push_back(key + "=" + value);
  EXPECT_EQ(notes, (std::vector<std::string>{"symbol=BTCUSDT", "pricePrecision=2", "tradeLog=ok"}));

  const Trade& exit = *data.getTrades()[1];
  EXPECT_EQ(exit.getStatus(), "exit");
  EXPECT_EQ(exit.getType(), "sell");
  EXPECT_TRUE(exit.isFilled());
  EXPECT_TRUE(exit.isStoploss());
  EXPECT_DOUBLE_EQ(exit.getPrice(), 95);
  // Bought at 100 and sold at 95 with amount 1: (95 - 100) * 1 = -5. The fee is not part of the
  // PnL.
  EXPECT_DOUBLE_EQ(exit.getPnl(), -5);
  // The exit carries the fee of both sides at the taker rate: (100 + 95) * 1 * 0.0004 = 0.078.
  EXPECT_NEAR(exit.getFee(), 0.078, 1e-12);
  EXPECT_EQ(*exit.getTradeBar(), f.series->getBar(7));

  // The exit and a new entry share bar 7.
  EXPECT_EQ(*data.getTrades()[2]->getTradeBar(), f.series->getBar(7));
  EXPECT_EQ(data.getTrades()[2]->getStatus(), "entry");
  // The second entry, at the close of 102 with levels 90 and 120, is crossed by neither bar 8 nor
  // bar 9, so the run ends with an open position.
  EXPECT_EQ(service->getBotStatus(), BotStatus::IN_POSITION);
  EXPECT_EQ(data.getMainBarSeries(), f.series);
  EXPECT_EQ(f.bot->initCalls, 1);
  EXPECT_EQ(f.bot->initParams, (BotRunService::ParamMap{{"fast", "10"}}));
}

// A bar tells its low and high but not when they were reached, so prices on the entry bar may
// precede the entry at its close. Bars 2 and 3 are quiet, which leaves the position open to the
// end.
TEST(BotRunService, PositionIsNeverClosedOnItsEntryBar) {
  Fixture f(quietBars(4));
  f.rows[1] = {50, 200, 100};  // crosses both levels on the entry bar
  f.bot->buyAt(1, details(0, 1, 95, 110));
  auto service = f.service();
  ExitTradeData data = service->runTest();
  EXPECT_EQ(data.getTrades().size(), 1u);
  EXPECT_EQ(service->getBotStatus(), BotStatus::IN_POSITION);
  EXPECT_FALSE(data.getTrades()[0]->getStopLossBar());  // bar 1 has no bar two before it
}

// The prices the series keeps beside its bars stand in for the bars' own: a bar without a low fails the
// position test with the bar's error, but the entry bar is never tested, with or without close mode.
TEST(BotRunService, BarWithoutPricesFailsThePositionTestButNotOnItsEntryBar) {
  for (bool closeMode : {false, true}) {
    SCOPED_TRACE(closeMode);
    // Builds a one-minute bar with a close and no other price. The builder is given the end of the
    // bar, hence the minute added to begin.
    auto closeOnly = [](int64_t begin) {
      const common::Duration minute = common::Duration::ofMinutes(1);
      return market::BaseBar::builder()
          .timePeriod(minute)
          .endTime(common::ZonedDateTime::ofEpochMilliUtc(begin).plus(minute))
          .closePrice(market::DecimalNum::valueOf(int32_t{100}))
          .build();
    };
    std::vector<market::Bar> bars = {testing::scripted::scriptedBar(kTen, kQuiet), closeOnly(kTen + 60'000),
                                     closeOnly(kTen + 120'000)};
    auto series = std::make_shared<market::BaseBarSeries>(std::move(bars));
    auto bot = std::make_shared<ScriptedBot>(3);
    bot->buyAt(1, details(0, 1, 95, 110));
    auto coin = std::make_shared<const domain::CoinInfo>("BTCUSDT", 2, 3, 2);
    BackTestService service({}, series, {}, {}, coin, domain::BotConfig(kMarket, closeMode, 0, 1000, 0, 0), bot);
    // Caught by hand, not with EXPECT_THROW, because the message is checked too, and because the
    // account must still be readable after the failed run. The entry on bar 1 needs only its
    // close; the test of the open position on bar 2 is what asks for the low.
    try {
      service.runTest();
      ADD_FAILURE() << "the run did not fail";
    } catch (const market::MissingValueError& e) {
      EXPECT_STREQ(e.what(), "Bar has no low price");
    }
    EXPECT_EQ(service.getTrader()->getTrades(coin).size(), 1u);  // the entry on the bar without prices
  }
}

// With both signals on one bar the engine asks for the sell details and then the buy details, and
// only the buy becomes a trade. A bot therefore sees both requests even though one answer is
// dropped.
TEST(BotRunService, BuyWinsWhenBothSignalsAreSet) {
  Fixture f(quietBars(4));
  f.bot->sellAt(2, details(0, 3, 105, 90, 120, "sell")).buyAt(2, details(0, 1, 95, 110, 120, "buy"));
  auto service = f.service();
  ExitTradeData data = service->runTest();
  EXPECT_EQ(f.bot->detailsAsked, (std::vector<std::string>{"sell@2", "buy@2"}));
  ASSERT_EQ(data.getTrades().size(), 1u);
  EXPECT_EQ(data.getTrades()[0]->getType(), "buy");
  EXPECT_DOUBLE_EQ(data.getTrades()[0]->getAmount(), 1);
  EXPECT_EQ(*data.getTrades()[0]->getMisc()->get("tradeLog"), "buy");
}

// Touching a level keeps the position open: with a stop loss of 95, a low of 95 does nothing and a
// low of 94.99 exits at 95. A sell mirrors this, with its stop loss tested against the high and
// its take profit against the low.
TEST(BotRunService, LevelsAreCrossedOnlyStrictlyOnEitherSide) {
  // Market entry on bar 0 at close 100, amount 2; bar 1 is the one under test.
  struct Case {
    const char* name;
    bool sellEntry;
    PriceRow bar1;
    const char* exitKind;  // "", "stop", "take"
    // Amount 2 doubles the price difference: a stop is 5 * 2 = 10 lost, a take profit 10 * 2 = 20
    // gained.
    double exitPrice, pnl;
  };
  const std::vector<Case> cases = {
      {"buy: low touching the stop loss", false, {95, 101, 100}, "", 0, 0},
      {"buy: low below the stop loss", false, {94.99, 101, 100}, "stop", 95, -10},
      {"buy: high touching the take profit", false, {99, 110, 100}, "", 0, 0},
      {"buy: high above the take profit", false, {99, 110.01, 100}, "take", 110, 20},
      {"sell: high touching the stop loss", true, {99, 105, 100}, "", 0, 0},
      {"sell: high above the stop loss", true, {99, 105.5, 100}, "stop", 105, -10},
      {"sell: low touching the take profit", true, {90, 101, 100}, "", 0, 0},
      {"sell: low below the take profit", true, {89, 101, 100}, "take", 90, 20},
      {"sell: both crossed, the stop loss wins", true, {89, 106, 100}, "stop", 105, -10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(quietBars(3));
    f.takerFee = 0;
    f.rows[1] = c.bar1;
    if (c.sellEntry) {
      f.bot->sellAt(0, details(0, 2, 105, 90));
    } else {
      f.bot->buyAt(0, details(0, 2, 95, 110));
    }
    auto service = f.service();
    ASSERT_TRUE(service->runTest(0));
    // The step returns true whether or not the bar closed the position; false would mean that the
    // run is over.
    ASSERT_TRUE(service->runTest(1));
    const auto& trades = service->trader->getTrades(f.coin);
    if (std::string(c.exitKind).empty()) {
      EXPECT_EQ(trades.size(), 1u);
      EXPECT_EQ(service->getBotStatus(), BotStatus::IN_POSITION);
      continue;
    }
    ASSERT_EQ(trades.size(), 2u);
    const Trade& exit = *trades[1];
    EXPECT_EQ(exit.getType(), c.sellEntry ? "buy" : "sell");
    EXPECT_EQ(exit.isStoploss(), std::string(c.exitKind) == "stop");
    EXPECT_EQ(exit.isTakeProfit(), std::string(c.exitKind) == "take");
    EXPECT_DOUBLE_EQ(exit.getPrice(), c.exitPrice);
    EXPECT_DOUBLE_EQ(exit.getPnl(), c.pnl);
    EXPECT_EQ(service->getBotStatus(), BotStatus::WAIT_ORDER);
  }
}

TEST(BotRunService, SellLimitOrderFillsWhenTheHighReachesItsPrice) {
  Fixture f(quietBars(4));
  f.orderType = kLimit;
  f.rows[1] = {99, 104.9, 100};
  f.rows[2] = {99, 105, 100};
  f.bot->sellAt(0, details(105, 1, 120, 80));
  auto service = f.service();
  ASSERT_TRUE(service->runTest(0));
  ASSERT_TRUE(service->runTest(1));
  EXPECT_EQ(service->getBotStatus(), BotStatus::WAIT_LIMIT_ORDER_FILL);
  ASSERT_TRUE(service->runTest(2));
  EXPECT_EQ(service->getBotStatus(), BotStatus::IN_POSITION);
  const auto& trades = service->trader->getTrades(f.coin);
  ASSERT_EQ(trades.size(), 1u);
  EXPECT_EQ(trades[0]->getType(), "sell");
  EXPECT_DOUBLE_EQ(trades[0]->getPrice(), 105);
  EXPECT_EQ(*trades[0]->getTradeBar(), f.series->getBar(2));
}

// Follows one limit order bar by bar: placed on bar 1, missed by the low of 96 on bar 2, filled on
// bar 3 and closed on bar 4 by the high of 101 over the take profit of 100.
TEST(BotRunService, LimitOrderPaysMakerOnEntryAndTakerOnExit) {
  Fixture f(quietBars(6));
  f.orderType = kLimit;
  f.rows[2] = {96, 101, 100};
  f.rows[3] = {95, 101, 100};  // touches the order price: fills; the take profit waits for the next bar
  f.rows[4] = {97, 101, 100};
  f.bot->buyAt(1, details(95, 1, 90, 100));
  auto service = f.service();

  EXPECT_TRUE(service->runTest(0));
  EXPECT_TRUE(service->runTest(1));
  EXPECT_EQ(service->getBotStatus(), BotStatus::WAIT_LIMIT_ORDER_FILL);
  EXPECT_TRUE(service->trader->getTrades(f.coin).empty());  // a waiting order is not in the account
  EXPECT_TRUE(service->runTest(2));
  EXPECT_EQ(service->getBotStatus(), BotStatus::WAIT_LIMIT_ORDER_FILL);
  EXPECT_TRUE(service->runTest(3));
  EXPECT_EQ(service->getBotStatus(), BotStatus::IN_POSITION);
  // A filled order must leave the waiting list, otherwise it could be filled again by a later bar.
  EXPECT_TRUE(service->tradeWaitingFillList.empty());
  EXPECT_TRUE(service->runTest(4));
  EXPECT_EQ(service->getBotStatus(), BotStatus::WAIT_ORDER);

  ExitTradeData data = service->exit();
  ASSERT_EQ(data.getTrades().size(), 2u);
  const Trade& entry = *data.getTrades()[0];
  EXPECT_EQ(entry.getStatus(), "entry");
  EXPECT_TRUE(entry.isFilled());
  EXPECT_DOUBLE_EQ(entry.getPrice(), 95);
  EXPECT_FALSE(entry.getId());
  EXPECT_EQ(*entry.getTradeBar(), f.series->getBar(3));
  // For a filled limit order the stop loss bar is counted from the end of the series and not from
  // the fill: the last of six bars is 5, and 5 - 2 = 3. That it equals the fill bar here comes
  // from the chosen number of bars.
  EXPECT_EQ(*entry.getStopLossBar(), f.series->getBar(3));  // two before the last bar of the series
  EXPECT_EQ(*entry.getMisc()->get("tradeLog"), "ok");
  const Trade& exit = *data.getTrades()[1];
  EXPECT_TRUE(exit.isTakeProfit());
  EXPECT_DOUBLE_EQ(exit.getPrice(), 100);
  EXPECT_DOUBLE_EQ(exit.getPnl(), 5);
  // The entry pays the maker rate and the exit the taker rate: 95 * 0.0002 + 100 * 0.0004 = 0.019
  // + 0.04 = 0.059.
  EXPECT_NEAR(exit.getFee(), 0.059, 1e-12);
}

// The age of an order is the begin of the current bar less the begin of its signal bar. Bar 2 has
// age 10, which is still within the wait; bar 3 has age 15 and drops the order, but only after
// trying to fill it, so a touch on that bar still counts.
TEST(BotRunService, LimitOrderFillsOrTimesOutByBarBegin) {
  // Five-minute bars from 10:00; the order of bar 0 waits 10 minutes.
  struct Case {
    const char* name;
    int fillBar;   // bar whose low touches 95, -1 for none
    bool newOrderOnDropBar;
    BotStatus afterBar3;
    double entryPrice;  // 0: no entry
  };
  const std::vector<Case> cases = {
      {"still tested at 10:10", 2, false, BotStatus::IN_POSITION, 95},
      {"a bar past the wait can still fill", 3, false, BotStatus::IN_POSITION, 95},
      {"dropped at 10:15", -1, false, BotStatus::WAIT_ORDER, 0},
      {"replaced on the dropping bar", -1, true, BotStatus::WAIT_LIMIT_ORDER_FILL, 97},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(quietBars(6));
    f.orderType = kLimit;
    f.period = Duration::ofMinutes(5);
    if (c.fillBar >= 0) f.rows[static_cast<size_t>(c.fillBar)] = {95, 101, 100};
    // A low of 96 reaches the replacement order at 97 but not the first order at 95, so the entry
    // price tells which order was live on bar 4.
    f.rows[4] = {96, 101, 100};
    // The levels 50 and 500 are out of reach of these bars, so an entry stays the only trade.
    f.bot->buyAt(0, details(95, 1, 50, 500, 10));
    if (c.newOrderOnDropBar) f.bot->buyAt(3, details(97, 1, 50, 500, 10));
    auto service = f.service();
    for (int32_t idx = 0; idx <= 3; ++idx) ASSERT_TRUE(service->runTest(idx));
    EXPECT_EQ(service->getBotStatus(), c.afterBar3);
    service->runTest(4);
    ExitTradeData data = service->exit();
    if (c.entryPrice == 0) {
      EXPECT_TRUE(data.getTrades().empty());
    } else {
      ASSERT_EQ(data.getTrades().size(), 1u);
      EXPECT_DOUBLE_EQ(data.getTrades()[0]->getPrice(), c.entryPrice);
    }
  }
}

// The close signal is asked for from the bar after the entry, only in close mode and only for the
// side that is open. The bot always has a buy close on bar 2, so the sell case shows that it does
// not end a sell.
TEST(BotRunService, CloseSignalsFollowCloseModeAndTheOpenSide) {
  struct Case {
    const char* name;
    bool closeMode;
    bool sellEntry;
    std::vector<std::string> asked;
    size_t trades;
  };
  const std::vector<Case> cases = {
      {"close mode off", false, false, {}, 1},
      {"buy closes on its signal", true, false, {"closeBuy@2"}, 2},
      {"sell asks its own side only", true, true, {"closeSell@2", "closeSell@3"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(quietBars(4));
    f.closeMode = c.closeMode;
    f.rows[2] = {98, 102, 101};
    if (c.sellEntry) {
      f.bot->sellAt(1, details(0, 2, 200, 10));
    } else {
      f.bot->buyAt(1, details(0, 2, 10, 200));
    }
    f.bot->closeBuyAt(2);
    auto service = f.service();
    ExitTradeData data = service->runTest();
    EXPECT_EQ(f.bot->closeAsked, c.asked);
    ASSERT_EQ(data.getTrades().size(), c.trades);
    if (c.trades == 2) {
      const Trade& exit = *data.getTrades()[1];
      // A close by signal is not marked as filled, unlike an exit at a stop loss or take profit.
      // It is priced at the bar's close: (101 - 100) * 2 = 2.
      EXPECT_FALSE(exit.isFilled());
      EXPECT_DOUBLE_EQ(exit.getPrice(), 101);
      EXPECT_DOUBLE_EQ(exit.getPnl(), 2);
      EXPECT_FALSE(exit.getEntryId());
      EXPECT_NEAR(exit.getFee(), 2 * (100 + 101) * 0.0004, 1e-12);
    }
  }
}

// A zero level is not read as "no level". The high of 101 on bar 1 lies above a take profit of 0,
// so the position is sold at 0 for (0 - 100) * 1 = -100, while the low of 99 stays above the stop
// loss of 0.
TEST(BotRunService, ZeroTakeProfitIsAnOrdinaryPrice) {
  Fixture f(quietBars(3));
  f.bot->buyAt(0, details(0, 1, 0, 0));
  auto service = f.service();
  ExitTradeData data = service->runTest();
  ASSERT_EQ(data.getTrades().size(), 2u);
  EXPECT_TRUE(data.getTrades()[1]->isTakeProfit());
  EXPECT_DOUBLE_EQ(data.getTrades()[1]->getPrice(), 0);
  EXPECT_DOUBLE_EQ(data.getTrades()[1]->getPnl(), -100);
}

// The stop loss on bar 2 costs 5. A balance of 5 falls to 0 and the exit is accepted; a balance of
// 3 falls to -2, the exit is refused and the status becomes EXIT. The refused exit is still among
// the trades.
TEST(BotRunService, RunEndsOnZeroBalanceOrRefusedExit) {
  struct Case {
    const char* name;
    double initBalance;
    BotStatus status;
    size_t trades;
  };
  const std::vector<Case> cases = {
      // The exit leaves exactly 0: accepted, so the entry of that bar is made and stays open.
      {"balance reaches 0", 5, BotStatus::IN_POSITION, 3},
      {"balance below 0", 3, BotStatus::EXIT, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(quietBars(6));
    // Without a fee the PnL alone decides the balance, which lets the first case land on exactly
    // 0.
    f.takerFee = 0;
    f.initBalance = c.initBalance;
    f.rows[2] = {94, 101, 100};
    f.bot->buyAt(1, details(0, 1, 95, 110)).buyAt(2, details(0, 1, 95, 110)).buyAt(4, details(0, 1, 95, 110));
    auto service = f.service();
    ExitTradeData data = service->runTest();
    EXPECT_EQ(service->getBotStatus(), c.status);
    EXPECT_EQ(data.getTrades().size(), c.trades);
    // One request per entry: two entries and an exit give 3 - 1 = 2, one entry and an exit give 2
    // - 1 = 1.
    EXPECT_EQ(f.bot->detailsAsked.size(), c.trades - 1);  // bar 4 never runs
  }
}

// A first bar at or past the end gives an empty result under the placeholder coin EmptyTrade and
// does not fail, whereas a negative one throws. A first bar inside the series skips earlier
// signals, so the buy on bar 0 is lost.
TEST(BotRunService, FirstBarBoundsTheRun) {
  Fixture beyond(quietBars(3));
  beyond.initBar = 3;
  beyond.bot->buyAt(2, details(0, 1, 95, 110));
  ExitTradeData empty = beyond.service()->runTest();
  EXPECT_TRUE(empty.getTrades().empty());
  EXPECT_EQ(empty.getCoinInfo()->getSymbol(), "EmptyTrade");

  Fixture negative(quietBars(3));
  negative.initBar = -1;
  EXPECT_THROW(negative.service()->runTest(), std::out_of_range);

  Fixture late(quietBars(3));
  late.initBar = 2;
  late.bot->buyAt(0, details(0, 1, 95, 110)).buyAt(2, details(0, 1, 95, 110));
  ExitTradeData data = late.service()->runTest();
  ASSERT_EQ(data.getTrades().size(), 1u);
  EXPECT_EQ(*data.getTrades()[0]->getTradeBar(), late.series->getBar(2));
}

TEST(BotRunService, BotFailuresReachTheCaller) {
  Fixture f(quietBars(4));
  // Replaces the bot the Fixture made for four rows, so the bot runs out of answers on bar 2. The
  // engine lets its exception through and does not turn it into an early end of the run.
  f.bot = std::make_shared<ScriptedBot>(2);  // answers for two bars only
  EXPECT_THROW(f.service()->runTest(), std::out_of_range);
}

// The figures must hold the very series the run used, and the charts the bot supplies, even though
// the engine here is a temporary that is gone before the checks.
TEST(BotRunService, ExitAttachesSeriesAndCharts) {
  Fixture f(quietBars(2));
  f.bot->withCharts({domain::chart::Chart("rsi")});
  ExitTradeData data = f.service()->runTest();
  ASSERT_TRUE(data.getCharts());
  ASSERT_EQ(data.getCharts()->size(), 1u);
  EXPECT_EQ(data.getCharts()->front().getName(), "rsi");
  EXPECT_EQ(data.getMainBarSeries(), f.series);
}

// A backtest's trades share the series' bars and, with the figures that keep them, keep the bars alive when
// nothing else holds the series; an engine with steps of its own (as the live run, whose last bar is replaced
// and whose series grows) keeps copies.
TEST(BotRunService, TradesKeepTheirBarsAfterTheRunAndTheSeriesAreGone) {
  for (bool ownSteps : {true, false}) {
    SCOPED_TRACE(ownSteps);
    std::vector<PriceRow> rows = quietBars(4);
    rows[2] = {94, 101, 100};  // the stop loss of the entry on bar 1
    auto series = testing::scripted::scriptedSeries(rows, Duration::ofMinutes(1), kTen);
    auto bot = std::make_shared<ScriptedBot>(4);
    bot->buyAt(1, details(0, 1, 95, 110)).buyAt(3, details(0, 1, 95, 110));
    const domain::BotConfig config(kMarket, true, 0, 1000, 0.0002, 0.0004);
    auto coin = std::make_shared<const domain::CoinInfo>("BTCUSDT", 2, 3, 2);
    std::unique_ptr<BotRunService> engine =
        ownSteps ? std::make_unique<BackTestService>(BotRunService::ParamMap{}, series, domain::BarSeriesMap{},
                                                     domain::BarSeriesMap{}, coin, config, bot)
                 : std::make_unique<OpenService>(BotRunService::ParamMap{}, series, domain::BarSeriesMap{},
                                                 domain::BarSeriesMap{}, coin, config, bot);
    const ExitTradeData data = engine->runTest();
    const std::vector<TradePtr>& trades = data.getTrades();
    ASSERT_EQ(trades.size(), 3u);
    // Compares addresses, not content: BackTestService itself hands out the series' own bar, while
    // the derived OpenService gives the trade a bar of its own.
    EXPECT_EQ(trades[2]->getTradeBar() == &series->getBar(3), ownSteps);

    if (!ownSteps) {
      // The last bar replaced, then enough bars to move the series' storage.
      series->addBar(testing::scripted::scriptedBar(kTen + 3 * 60'000, {1, 2, 1}), true);
      for (int64_t i = 4; i < 200; ++i) series->addBar(testing::scripted::scriptedBar(kTen + i * 60'000));
    }
    // Both local owners go before the trades are read, so the bars must now be kept by the figures
    // or by the trades themselves.
    engine.reset();
    series.reset();
    const std::vector<std::pair<int64_t, double>> want = {{1, 100}, {2, 100}, {3, 100}};
    for (size_t i = 0; i < trades.size(); ++i) {
      SCOPED_TRACE(i);
      const market::Bar* bar = trades[i]->getTradeBar();
      ASSERT_NE(bar, nullptr);
      EXPECT_EQ(bar->getBeginTime().toEpochMilli(), kTen + want[i].first * 60'000);
      EXPECT_EQ(bar->closePtr()->doubleValue(), want[i].second);
      EXPECT_EQ(trades[i]->tradeTimeMillis(), kTen + want[i].first * 60'000);
    }
    // The entry on bar 1 has no bar two before it, so there is none; for the entry on bar 3 it is
    // bar 3 - 2 = 1.
    EXPECT_EQ(trades[0]->getStopLossBar(), nullptr);
    EXPECT_EQ(trades[2]->getStopLossBar()->getBeginTime().toEpochMilli(), kTen + 60'000);
  }
}

// An account that refuses entries, as one placing real orders does when its order fails.
class RefusingEntries : public DefaultTrader {
 public:
  using DefaultTrader::DefaultTrader;
  bool addTrade(const TradePtr& trade, const CoinInfoPtr& coin) override {
    // The returned list is dropped, so the call is made for its effect on the account. The test
    // below expects figures that name the coin while holding no trades.
    tradesOf(coin);
    if (trade->hasStatus(Trade::ENTRY)) return false;
    return DefaultTrader::addTrade(trade, coin);
  }
};

// A market order is refused on its signal bar, a limit order when it fills: the price of 101 is
// above the quiet low of 99, so a later bar reaches it. Either way the status must become EXIT and
// not IN_POSITION, or the engine would manage a position the account does not have.
TEST(BotRunService, RefusedEntryEndsTheRunInsteadOfOpeningAPosition) {
  for (int32_t orderType : {kMarket, kLimit}) {
    SCOPED_TRACE(orderType);
    Fixture f(quietBars(4));
    f.orderType = orderType;
    f.bot->buyAt(0, details(101, 1, 95, 110));
    auto service = f.service();
    // The account must be swapped before the run starts, since entries are booked through it.
    service->trader = std::make_shared<RefusingEntries>(1000);
    ExitTradeData data = service->runTest();
    EXPECT_EQ(service->getBotStatus(), BotStatus::EXIT);
    EXPECT_TRUE(data.getTrades().empty());
    EXPECT_EQ(data.getCoinInfo(), f.coin);
  }
}

// The series, the coin and the bot are left out in turn. The constructor itself throws, so an
// engine lacking one of them never gets as far as a run.
TEST(BotRunService, MissingPartsAreRejected) {
  Fixture f(quietBars(2));
  auto series = testing::scripted::scriptedSeries(f.rows, f.period, kTen);
  domain::BotConfig config(kMarket, true, 0, 1000, 0, 0);
  EXPECT_THROW(BackTestService({}, nullptr, {}, {}, f.coin, config, f.bot), std::invalid_argument);
  EXPECT_THROW(BackTestService({}, series, {}, {}, nullptr, config, f.bot), std::invalid_argument);
  EXPECT_THROW(BackTestService({}, series, {}, {}, f.coin, config, nullptr), std::invalid_argument);
}

TEST(BotRunService, DebugLinesDescribeOrdersFillsTimeOutsAndExits) {
  // This must be the name the engine logs under, or nothing is captured. The logger is shared
  // within the process, so its level is saved here and put back once both runs are done.
  auto logger = common::getLogger("marovex.core.bot.BotRunService");
  const auto level = logger->level();
  std::vector<std::string> lines;
  {
    testing::LogCapture capture(spdlog::level::debug, logger->name());
    logger->set_level(spdlog::level::debug);

    Fixture market(quietBars(9));
    market.rows[7] = {94, 111, 102};
    // Gives an entry at 100, a stop at 95 on bar 7, a new entry at 102 on the same bar and a close
    // by signal on bar 8 at 100, which makes (100 - 102) * 2 = -4.
    market.bot->buyAt(5, details(0, 1, 95, 110)).buyAt(7, details(0, 2, 90, 200)).closeBuyAt(8);
    market.service()->runTest();

    Fixture limit(quietBars(6));
    limit.orderType = kLimit;
    limit.rows[5] = {94, 101, 100};
    // The first order may wait one minute and is dropped before bar 3, which leaves the engine
    // free to take the second. That one is filled by the low of 94 on bar 5.
    limit.bot->buyAt(0, details(95, 1, 50, 500, 1, "wait")).buyAt(3, details(95, 1, 90, 100, 120, ""));
    limit.service()->runTest();

    logger->set_level(level);
    // The lines are copied out while the capture still exists, as it ends with this block.
    lines = capture.lines();
  }
  // The whole text is compared, including decimals and trailing spaces, so any change to a log
  // format shows up here. The fee of 0.078 appears as 0.08, and times are the begin of the bar, so
  // bar 7 reads 10-07.
  EXPECT_EQ(lines, (std::vector<std::string>{
                             "buy : BTCUSDT - [entry : 100.00,TP  110.00, SL : 95.00, Vol : 1.0] at 2024-03-05-10-05 "
                             ", ok, Wait 120",
                             "sell : BTCUSDT - [EXIT : 95.0, PNL : -5.00, FEE : 0.08] at 2024-03-05-10-07",
                             "buy : BTCUSDT - [entry : 102.00,TP  200.00, SL : 90.00, Vol : 2.0] at 2024-03-05-10-07 "
                             ", ok, Wait 120",
                             "sell : BTCUSDT - [CLOSE : 100.0, PNL : -4.0] at 2024-03-05-10-08",
                             "buy : BTCUSDT - [wait_fill : 95.00,TP  500.00, SL : 50.00, Vol : 1.0] at "
                             "2024-03-05-10-00 , wait, Wait 1",
                             "Clear waiting order due to time_out : 95.00 , after 1",
                             "buy : BTCUSDT - [wait_fill : 95.00,TP  100.00, SL : 90.00, Vol : 1.0] at "
                             "2024-03-05-10-03 , , Wait 120",
                             "buy : BTCUSDT - [Entry : 95.0,TP : 100.0, SL : 90.0, Vol 1.0] at 2024-03-05-10-05 ",
                         }));
}

}  // namespace
}  // namespace marovex::engine
