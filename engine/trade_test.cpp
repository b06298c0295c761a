#include "engine/trade.h"

#include <gtest/gtest.h>

#include <future>
#include <set>
#include <vector>

#include "engine/default_trader.h"
#include "testing/support/scripted_bot.h"

namespace marovex::engine {
namespace {

const market::Bar& exitBar() {
  static const market::Bar bar = testing::scripted::scriptedBar(1'700'000'000'000, {90, 110, 100});
  return bar;
}

TradePtr entry(const std::string& type, double price, double amount, double stopLoss, double takeProfit) {
  auto misc = std::make_shared<TradeMisc>();
  misc->put("symbol", "BTCUSDT");
  misc->put("pricePrecision", "2");
  misc->put("tradeLog", "ok");
  return Trade::TradeBuilder::createTrade()
      .withId("entry-1")
      .withType(type)
      .withStatus(std::string(Trade::ENTRY))
      .withPrice(price)
      .withAmount(amount)
      .withStoplossPrice(stopLoss)
      .withTakeProfitPrice(takeProfit)
      .withSymbol("ETHUSDT")
      .withMisc(misc)
      .build();
}

TEST(Trade, ExitFactoriesSetSidePriceAndPnl) {
  struct Case {
    const char* name;
    std::string entryType;
    int factory;  // 0 stop loss, 1 take profit, 2 plain exit at 90
    std::string exitType;
    double price;
    double pnl;
    bool filled;
    bool hasEntryId;
  };
  const std::vector<Case> cases = {
      {"buy stop loss", "buy", 0, "sell", 95, -10, true, true},
      {"buy take profit", "buy", 1, "sell", 110, 20, true, true},
      {"sell plain exit", "sell", 2, "buy", 90, 20, false, false},
      {"sell stop loss", "sell", 0, "buy", 95, 10, true, true},
      {"other side closes like a buy", "long", 2, "sell", 90, -20, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TradePtr open = entry(c.entryType, 100, 2, 95, 110);
    TradePtr exit = c.factory == 0   ? open->createStopLossTrade(exitBar(), open->getMisc(), 0.5)
                    : c.factory == 1 ? open->createTakeProfitTrade(exitBar(), open->getMisc(), 0.5)
                                     : open->createExitTrade(exitBar(), open->getMisc(), 0.5, 90);
    EXPECT_EQ(exit->getType(), c.exitType);
    EXPECT_EQ(exit->getStatus(), "exit");
    EXPECT_DOUBLE_EQ(exit->getPrice(), c.price);
    EXPECT_DOUBLE_EQ(exit->getPnl(), c.pnl);
    EXPECT_DOUBLE_EQ(exit->getFee(), 0.5);
    EXPECT_DOUBLE_EQ(exit->getAmount(), 2);
    EXPECT_EQ(exit->isFilled(), c.filled);
    EXPECT_EQ(exit->isStoploss(), c.factory == 0);
    EXPECT_EQ(exit->isTakeProfit(), c.factory == 1);
    EXPECT_EQ(exit->getEntryId(), c.hasEntryId ? std::optional<std::string>("entry-1") : std::nullopt);
    EXPECT_EQ(exit->getSymbol(), "ETHUSDT");
    EXPECT_FALSE(exit->getId());
    EXPECT_DOUBLE_EQ(exit->getStoplossPrice(), 0);
    EXPECT_DOUBLE_EQ(exit->getTakeProfitPrice(), 0);
    EXPECT_EQ(exit->getWaitingMinutes(), 120);
    EXPECT_EQ(exit->tradeTimeMillis(), 1'700'000'000'000);
    // The exit shares its entry's notes, in insertion order.
    EXPECT_EQ(exit->getMisc(), open->getMisc());
    std::vector<std::string> keys;
    for (const auto& [key, value] : *exit->getMisc()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"symbol", "pricePrecision", "tradeLog"}));
  }
}

TEST(Trade, IdsOfBuiltAndDirectTrades) {
  EXPECT_FALSE(Trade::TradeBuilder::createTrade().build()->getId());
  Trade direct;
  ASSERT_TRUE(direct.getId());
  EXPECT_EQ(direct.getId()->size(), 32u);
  for (char ch : *direct.getId()) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(ch))) << ch;
  EXPECT_EQ(direct.getSymbol(), "BTCUSDT");
  EXPECT_EQ(direct.getPayload(), "");
  EXPECT_EQ(direct.getWaitingMinutes(), 120);
  EXPECT_FALSE(direct.getTakeProfitPayload());
}

TEST(Trade, BuilderSharesItsMiscMap) {
  auto misc = std::make_shared<TradeMisc>();
  TradePtr trade = Trade::TradeBuilder::createTrade().withMisc(misc).build();
  misc->put("tradeLog", "later");
  ASSERT_NE(trade->getMisc()->get("tradeLog"), nullptr);
  EXPECT_EQ(*trade->getMisc()->get("tradeLog"), "later");
  misc->put("tradeLog", "again");  // replaces in place
  EXPECT_EQ(trade->getMisc()->size(), 1u);
}

TEST(Trade, RandomIdsAreDistinctAcrossThreads) {
  std::vector<std::future<std::vector<std::string>>> workers;
  for (int t = 0; t < 4; ++t) {
    workers.push_back(std::async(std::launch::async, [] {
      std::vector<std::string> ids;
      for (int i = 0; i < 500; ++i) ids.push_back(Trade::generateRandomId());
      return ids;
    }));
  }
  std::set<std::string> all;
  std::set<char> characters;
  for (auto& worker : workers) {
    for (auto& id : worker.get()) {
      EXPECT_EQ(id.size(), 32u);
      characters.insert(id.begin(), id.end());
      all.insert(std::move(id));
    }
  }
  EXPECT_EQ(all.size(), 2000u);
  EXPECT_EQ(characters.size(), 62u);  // 64000 draws reach every character
}

TEST(Trade, TextForm) {
  TradePtr open = entry("buy", 100.5, 2, 95, 110.12345);
  EXPECT_EQ(open->toString(),
            "Trade{type='buy', status='entry', price=100.5, stopLoss=95.000, profit=110.123, tg1=0.000, fee=0.000, "
            "pnl=0.000}");
}

TEST(Trader, LastEntryOfSideIgnoresExits) {
  DefaultTrader trader(1000);
  auto coin = std::make_shared<const domain::CoinInfo>("BTCUSDT", 2, 3, 2);
  TradePtr open = entry("buy", 100, 1, 95, 110);
  open->setTradeBar(exitBar());
  EXPECT_FALSE(trader.getLastEntryBuyTrade(coin));
  trader.addTrade(open->createExitTrade(exitBar(), open->getMisc(), 0, 101), coin);
  EXPECT_FALSE(trader.getLastEntryBuyTrade(coin));
  trader.addTrade(open, coin);
  EXPECT_EQ(trader.getLastEntryBuyTrade(coin), open);
  EXPECT_FALSE(trader.getLastEntrySellTrade(coin));
  EXPECT_TRUE(trader.updateLastTradeSLandTP(coin, 90, 120));
  EXPECT_DOUBLE_EQ(open->getStoplossPrice(), 90);
  EXPECT_DOUBLE_EQ(open->getTakeProfitPrice(), 120);
}

}  // namespace
}  // namespace marovex::engine
