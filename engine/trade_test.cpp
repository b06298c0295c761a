/*
 * Checks how trades, their notes and the arena behind them are made, shared and freed, and how a
 * trader finds and updates an open entry. Helpers build one bar and one entry that several tests
 * start from, and `fieldsOf` turns a trade into text so that two ways of making it can be compared
 * whole. The arena tests depend on scope order: the handle from `TradeArena::open` goes first,
 * then trades are read through a keeper, or use counts and reused block bytes show that the arena
 * has ended. Some of them run on a thread of their own because kept blocks belong to a thread.
 */
#include "engine/trade.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/default_trader.h"
#include "testing/support/scripted_bot.h"

namespace marovex::engine {
namespace {

// One static bar for the whole program, so a trade that refers to it without owning it, as through
// `HeldBar::unowned`, never outlives it.
const market::Bar& exitBar() {
  static const market::Bar bar = testing::scripted::scriptedBar(1'700'000'000'000, {90, 110, 100});
  return bar;
}

// An open entry with id "entry-1" and three notes; the exit tests create their trades from it.
TradePtr entry(const std::string& type, double price, double amount, double stopLoss, double takeProfit) {
  auto misc = std::make_shared<TradeMisc>();
  // The notes name another symbol than the trade does, so a test that reads "ETHUSDT" from an exit
  // knows it came from the trade's own field. The keys are also put in an order that sorting would
  // change.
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

// Runs the three exit factories on entries at price 100 and amount 2, with stop loss 95 and take
// profit 110.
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
  // The expected pnl is the price move times the amount, turned round for a sell entry, with the
  // fee left out. Buy stopped at 95: (95 - 100) * 2 = -10. Sell closed at 90: (100 - 90) * 2 = 20.
  // A type that is neither buy nor sell, such as "long", counts as a buy: (90 - 100) * 2 = -20,
  // closed by a sell.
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
    // Only the plain exit is handed a price; the other two take theirs from the entry, 95 or 110.
    TradePtr exit = c.factory == 0   ? open->createStopLossTrade(exitBar(), open->getMisc(), 0.5)
                    : c.factory == 1 ? open->createTakeProfitTrade(exitBar(), open->getMisc(), 0.5)
                                     : open->createExitTrade(exitBar(), open->getMisc(), 0.5, 90);
    EXPECT_EQ(exit->getType(), c.exitType);
    EXPECT_EQ(exit->getStatus(), "exit");
    EXPECT_DOUBLE_EQ(exit->getPrice(), c.price);
    EXPECT_DOUBLE_EQ(exit->getPnl(), c.pnl);
    EXPECT_DOUBLE_EQ(exit->getFee(), 0.5);
    EXPECT_DOUBLE_EQ(exit->getAmount(), 2);
    // A stop loss or take profit exit comes out already filled, a plain exit does not.
    EXPECT_EQ(exit->isFilled(), c.filled);
    EXPECT_EQ(exit->isStoploss(), c.factory == 0);
    EXPECT_EQ(exit->isTakeProfit(), c.factory == 1);
    // The entry's id moves into the exit's entry id for a stop loss or take profit; a plain exit
    // carries no link back to its entry.
    EXPECT_EQ(exit->getEntryId(), c.hasEntryId ? std::optional<std::string>("entry-1") : std::nullopt);
    EXPECT_EQ(exit->getSymbol(), "ETHUSDT");
    EXPECT_FALSE(exit->getId());
    // The entry's own 95 and 110 are not carried over to the exit.
    EXPECT_DOUBLE_EQ(exit->getStoplossPrice(), 0);
    EXPECT_DOUBLE_EQ(exit->getTakeProfitPrice(), 0);
    EXPECT_EQ(exit->getWaitingMinutes(), 120);
    EXPECT_EQ(exit->tradeTimeMillis(), 1'700'000'000'000);
    // The exit shares its entry's notes, in insertion order.
    EXPECT_EQ(exit->getMisc(), open->getMisc());
    std::vector<std::string> keys;
    // Walking the map must give the keys as they were put; sorted, "pricePrecision" would come
    // first.
    for (const auto& [key, value] : *exit->getMisc()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"symbol", "pricePrecision", "tradeLog"}));
  }
}

// A trade from the builder has no id unless one is given, while a default-constructed trade gets a
// random one.
TEST(Trade, IdsOfBuiltAndDirectTrades) {
  EXPECT_FALSE(Trade::TradeBuilder::createTrade().build()->getId());
  Trade direct;
  ASSERT_TRUE(direct.getId());
  EXPECT_EQ(direct.getId()->size(), 32u);
  // The cast matters because `std::isalnum` is undefined for negative values, which a plain char
  // may hold.
  for (char ch : *direct.getId()) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(ch))) << ch;
  EXPECT_EQ(direct.getSymbol(), "BTCUSDT");
  EXPECT_EQ(direct.getPayload(), "");
  EXPECT_EQ(direct.getWaitingMinutes(), 120);
  EXPECT_FALSE(direct.getTakeProfitPayload());
}

// The trade holds the same map as the caller, not a copy, so a note put after `build` shows up in
// the trade.
TEST(Trade, BuilderSharesItsMiscMap) {
  auto misc = std::make_shared<TradeMisc>();
  TradePtr trade = Trade::TradeBuilder::createTrade().withMisc(misc).build();
  misc->put("tradeLog", "later");
  // An assertion rather than an expectation: a missing key gives null, and the next line would
  // dereference it.
  ASSERT_NE(trade->getMisc()->get("tradeLog"), nullptr);
  EXPECT_EQ(*trade->getMisc()->get("tradeLog"), "later");
  misc->put("tradeLog", "again");  // replaces in place
  EXPECT_EQ(trade->getMisc()->size(), 1u);
}

// Every field a reader can see, so that two ways of making a trade can be compared.
std::string fieldsOf(const Trade& t) {
  // The quotes keep an absent text apart from an empty one and from the word itself: none, '' and
  // 'none'.
  auto text = [](const std::optional<std::string>& v) { return v ? "'" + *v + "'" : std::string("none"); };
  // A bar is represented by its begin time alone, so two bars that differ only in prices read the
  // same here.
  auto bar = [](const market::Bar* b) { return b ? std::to_string(b->getBeginTime().toEpochMilli()) : "none"; };
  std::string out = text(t.getBotName()) + text(t.getSymbol()) + text(t.getId()) + t.getPayload() +
                    text(t.getEntryId()) + text(t.getType()) + text(t.getStatus()) + text(t.getTakeProfitId()) +
                    text(t.getTakeProfitPayload()) + text(t.getStoplossId()) + text(t.getStoplossPayload()) +
                    bar(t.getStopLossBar()) + bar(t.getTradeBar()) + std::to_string(t.isFilled()) +
                    std::to_string(t.isStoploss()) + std::to_string(t.isTakeProfit()) +
                    std::to_string(t.getWaitingMinutes()) + std::to_string(t.tradeBarMillis());
  // `std::to_string` prints six decimals, so a difference smaller than that does not show in the
  // result.
  for (double v : {t.getPrice(), t.getAmount(), t.getFee(), t.getTakeProfitPrice(), t.getStoplossPrice(),
                   t.getTg1Price(), t.getPnl()}) {
    out += ' ' + std::to_string(v);
  }
  return out;
}

// Makes the same order through the builder and through `makeOrder`, once with ids and filled, once
// without either, and compares the texts of all fields.
TEST(Trade, AnOrderMadeDirectlyIsTheOneTheBuilderMakes) {
  const market::Bar signalBar = testing::scripted::scriptedBar(1'700'000'060'000);
  const market::Bar earlier = testing::scripted::scriptedBar(1'699'999'940'000);
  const std::optional<std::string> symbol = "ETHUSDT";
  const std::string orderId = "o-1", none;
  for (bool withIds : {true, false}) {
    SCOPED_TRACE(withIds);
    auto misc = std::make_shared<TradeMisc>();
    auto built = Trade::TradeBuilder::createTrade()
                     .withType("sell")
                     .withStatus("wait_fill")
                     .withSymbol(symbol)
                     .withFilled(withIds)
                     .withPrice(101.5)
                     .withAmount(2)
                     .withTakeProfitPrice(90)
                     .withStoplossPrice(110)
                     .withWaitingMinutes(30)
                     .withTradeBar(signalBar)
                     .withStopLossBar(earlier)
                     .withMisc(misc);
    // The take profit id is given but empty, which is not the same as leaving it out, as the round
    // without ids does.
    if (withIds) built.withId(orderId).withTakeProfitId(none).withStoplossId("sl-1");
    // `makeOrder` takes ids by pointer, with null for an id not given, so the text needs a named
    // string that lives through the call.
    const std::string stoplossId = "sl-1";
    TradePtr direct = Trade::makeOrder({.type = "sell",
                                        .status = "wait_fill",
                                        .symbol = symbol,
                                        .filled = withIds,
                                        .price = 101.5,
                                        .amount = 2,
                                        .takeProfitPrice = 90,
                                        .stoplossPrice = 110,
                                        .waitingMinutes = 30,
                                        .id = withIds ? &orderId : nullptr,
                                        .takeProfitId = withIds ? &none : nullptr,
                                        .stoplossId = withIds ? &stoplossId : nullptr,
                                        .tradeBar = HeldBar::copyOf(signalBar),
                                        .stopLossBar = HeldBar::copyOf(earlier),
                                        .misc = misc});
    EXPECT_EQ(fieldsOf(*direct), fieldsOf(*built.build()));
    // `fieldsOf` leaves the notes out, so they are compared here, by pointer: the order must hold
    // this very map.
    EXPECT_EQ(direct->getMisc(), misc);
  }
  // An order without notes is refused. Orders in the arena tests leave out bars, prices or ids and
  // are accepted, but they do bring notes.
  EXPECT_THROW(Trade::makeOrder({.type = "buy", .status = "entry", .symbol = symbol}), std::invalid_argument);
}

// The type and the status take any text; the constants are shared, any other is kept as given.
TEST(Trade, TypeAndStatusKeepAnyText) {
  // One trade takes all the texts in turn, so each setter must also replace what the text before
  // left behind, such as going from "long" to none and then to an empty text.
  Trade trade;
  for (const std::optional<std::string>& text :
       std::vector<std::optional<std::string>>{"buy", "long", std::nullopt, "", "sell", "tg1", "exit "}) {
    SCOPED_TRACE(text.value_or("<none>"));
    trade.setType(text);
    trade.setStatus(text);
    EXPECT_EQ(trade.getType(), text);
    EXPECT_EQ(trade.getStatus(), text);
    EXPECT_EQ(trade.isBuy(), text == "buy");
    EXPECT_EQ(trade.hasType("sell"), text == "sell");
    // The whole text is compared: "exit " with its trailing space must not pass for "exit".
    // Likewise the next check holds for the empty text but not for an absent one.
    EXPECT_EQ(trade.hasStatus("exit"), text == "exit");
    EXPECT_EQ(trade.hasStatus(""), text == "");
  }
}

// Trades and notes made from a run's arena live on after the run has let the arena go, as long as their
// keeper, and are as sound as those made on the heap.
TEST(Trade, TradesFromAnArenaOutliveItsMaker) {
  // Declared before `kept`, so it is destroyed after it: trades from an arena do not count
  // themselves, and the keeper must still hold their memory when the last pointer to them goes.
  std::shared_ptr<const void> keeper;
  std::vector<TradePtr> kept;
  {
    const auto handle = TradeArena::open();
    TradeAllocator arena(handle);
    keeper = Trade::keeperOf(arena);
    ASSERT_NE(keeper, nullptr);
    EXPECT_EQ(Trade::keeperOf(TradeAllocator()), nullptr);  // heap trades count themselves
    const std::optional<std::string> symbol = "BTCUSDT";
    for (int i = 0; i < 3000; ++i) {  // enough to fill many blocks
      // The arena is passed twice: the first places the notes object in it, the second goes to the
      // notes' constructor.
      auto misc = std::allocate_shared<TradeMisc>(arena, arena);
      misc->put("tradeLog", std::string(static_cast<size_t>(i % 40), 'x'));  // short and long texts
      TradePtr open = Trade::makeOrder({.type = "buy", .status = "entry", .symbol = symbol, .price = 100.0 + i,
                                        .amount = 1, .stoplossPrice = 90, .misc = misc},
                                       arena);
      // Every exit is kept but only the entries of even `i`, so half of the exits go on using the
      // notes of an entry whose pointer is gone.
      kept.push_back(open->createStopLossTrade(HeldBar::copyOf(exitBar()), open->getMisc(), 0.5, arena));
      if (i % 2 == 0) kept.push_back(std::move(open));
    }
  }
  int entries = 0;
  for (const auto& trade : kept) {
    // The arena pads each object from the current position up to its alignment; this checks the
    // resulting addresses.
    ASSERT_EQ(reinterpret_cast<uintptr_t>(trade.get()) % alignof(Trade), 0u);
    if (trade->hasStatus(Trade::ENTRY)) ++entries;
    // The `symbol` the orders were given went out of scope with the block, so this reads a copy
    // that the trades can still reach.
    EXPECT_EQ(trade->getSymbol(), "BTCUSDT");
  }
  // The even values of `i` from 0 to 2998.
  EXPECT_EQ(entries, 1500);
  // The last turn, `i` = 2999, is odd and kept only its exit, whose note has 2999 % 40 = 39
  // characters. Its entry price was 100 + 2999 = 3099, so a stop at 90 with amount 1 gives -3009.
  EXPECT_EQ(kept.back()->getMisc()->get("tradeLog")->size(), 2999u % 40);
  EXPECT_DOUBLE_EQ(kept.back()->getPnl(), (90 - 3099.0) * 1);
}

// Trades from one arena share sets of texts: each still reads its own, and setting one changes no other.
TEST(Trade, TradesFromAnArenaReadTheirOwnTexts) {
  struct Case {
    std::optional<std::string> symbol;
    std::optional<std::string> id, takeProfitId, stoplossId;  // nullopt: no id given
  };
  // Neighbours with equal texts can share a set, and those that differ in one text must not. The
  // first combination returns at the end, after others have come between, and the whole list runs
  // twice. Empty and absent ids are both present, since they must stay distinct.
  const std::vector<Case> cases = {
      {"BTCUSDT", "", "", ""},       {"BTCUSDT", "", "", ""},     {"BTCUSDT", "o-1", "", ""},
      {"BTCUSDT", "", "tp-2", "sl-2"}, {"ETHUSDT", "", "", ""},   {"BTCUSDT", std::nullopt, "", std::nullopt},
      {std::nullopt, "", "", ""},    {"", "", "", ""},            {"BTCUSDT", "", "", ""},
  };
  std::shared_ptr<const void> keeper;
  std::vector<std::pair<const Case*, TradePtr>> made;  // entries, then their two kinds of exits
  std::vector<std::optional<std::string>> symbols;
  symbols.reserve(cases.size());
  {
    const auto handle = TradeArena::open();
    TradeAllocator arena(handle);
    keeper = Trade::keeperOf(arena);
    for (int round = 0; round < 2; ++round) {
      for (const Case& c : cases) {
        // The same symbol object again while the symbol stays, as a run hands its own.
        if (symbols.empty() || symbols.back() != c.symbol) symbols.push_back(c.symbol);
        // Null means no id was given; a pointer to an empty text means an empty id was given.
        const std::string* id = c.id ? &*c.id : nullptr;
        const std::string* tp = c.takeProfitId ? &*c.takeProfitId : nullptr;
        const std::string* sl = c.stoplossId ? &*c.stoplossId : nullptr;
        TradePtr open = Trade::makeOrder({.type = "buy", .status = "entry", .symbol = symbols.back(), .id = id,
                                          .takeProfitId = tp, .stoplossId = sl,
                                          .misc = std::allocate_shared<TradeMisc>(arena, arena)},
                                         arena);
        made.emplace_back(&c, open->createStopLossTrade(HeldBar::copyOf(exitBar()), open->getMisc(), 0, arena));
        made.emplace_back(&c, open->createExitTrade(HeldBar::copyOf(exitBar()), open->getMisc(), 0, 1, arena));
        // The entry is moved away last because both exits are created from it. Each case therefore
        // adds three trades: stop loss exit, plain exit, entry.
        made.emplace_back(&c, std::move(open));
      }
    }
  }
  const std::optional<std::string> none;
  for (size_t i = 0; i < made.size(); ++i) {
    const Case& c = *made[i].first;
    const Trade& t = *made[i].second;
    SCOPED_TRACE(i);
    EXPECT_EQ(t.getSymbol(), c.symbol);
    // The remainder follows the order of adding: 0 is a stop loss exit, 1 a plain exit, 2 the
    // entry itself.
    switch (i % 3) {
      case 0:  // stop loss: the entry's id as its entry id
        EXPECT_EQ(t.getEntryId(), c.id);
        EXPECT_EQ(t.getId(), none);
        break;
      case 1:  // plain exit
        EXPECT_EQ(t.getEntryId(), none);
        EXPECT_EQ(t.getId(), none);
        EXPECT_EQ(t.getStoplossId(), none);
        break;
      default:
        EXPECT_EQ(t.getId(), c.id);
        EXPECT_EQ(t.getTakeProfitId(), c.takeProfitId);
        EXPECT_EQ(t.getStoplossId(), c.stoplossId);
        EXPECT_EQ(t.getEntryId(), none);
    }
  }
  // Index 2 is the entry of the first case and index 5 that of the second, which has the same
  // texts. Changing the first must give it texts of its own and leave the other as it was.
  made[2].second->setId("changed");
  made[2].second->setSymbol("XRPUSDT");
  EXPECT_EQ(made[2].second->getId(), "changed");
  EXPECT_EQ(made[2].second->getSymbol(), "XRPUSDT");
  EXPECT_EQ(made[2].second->getTakeProfitId(), "");
  EXPECT_EQ(made[5].second->getId(), "");  // shared the set the first entry had
  EXPECT_EQ(made[5].second->getSymbol(), "BTCUSDT");
}

// A run's trades and notes are dropped with their memory unless one of them came to own something; then each
// is ended, and what it owns is freed whether it came to own it when it was made or later.
TEST(Trade, ArenaTradesAndNotesFreeWhatTheyCameToOwn) {
  enum Change { kNothing, kBarWhenMade, kBarLater, kNotesWhenMade, kNotesLater, kBotNameLater, kOwnNote };
  for (Change change : {kNothing, kBarWhenMade, kBarLater, kNotesWhenMade, kNotesLater, kBotNameLater, kOwnNote}) {
    SCOPED_TRACE(change);
    // The test keeps one count of the bar and one of the notes; any trade that takes a share and
    // is not properly ended leaves the count above 1.
    auto bar = std::make_shared<const market::Bar>(exitBar());
    auto heapNotes = std::make_shared<TradeMisc>();
    // On a thread of its own, whose next arena reuses the blocks of this one only once it has ended.
    const uint64_t reused = std::async(std::launch::async, [&] {
      {
        const auto handle = TradeArena::open();
        TradeAllocator arena(handle);
        const std::shared_ptr<const void> keeper = Trade::keeperOf(arena);
        const std::optional<std::string> symbol = "BTCUSDT";
        const HeldBar counted{bar, market::BarValues::beginMillisOf(*bar)};
        const HeldBar unowned = HeldBar::unowned(exitBar(), market::BarValues::beginMillisOf(exitBar()));
        for (int i = 0; i < 500; ++i) {  // several chunks of each kind
          // The change falls in the middle, so the trade that owns something has many before and
          // after it that own nothing.
          const bool changed = i == 250;
          TradePtr open = Trade::makeOrder(
              {.type = "buy", .status = "entry", .symbol = symbol, .price = 100, .amount = 1,
               .tradeBar = changed && change == kBarWhenMade ? counted : unowned,
               .misc = changed && change == kNotesWhenMade ? heapNotes : TradeMisc::make(arena)},
              arena);
          // The exit takes over its entry's notes, so with `kNotesWhenMade` two trades hold a
          // share of `heapNotes` and both must give it up.
          TradePtr exit = open->createStopLossTrade(unowned, open->getMisc(), 0, arena);
          if (!changed) continue;
          if (change == kBarLater) exit->setStopLossBar(counted);
          if (change == kNotesLater) exit->setMisc(heapNotes);
          // Forty characters do not fit the inline buffer of the common std::string
          // implementations, so the text needs memory of its own. The same goes for the note
          // below.
          if (change == kBotNameLater) open->setBotName(std::string(40, 'b'));
          if (change == kOwnNote) open->getMisc()->put("tradeLog", std::string(40, 'n'));
        }
      }
      // Read after the block has dropped the trades, the keeper and the handle, so the growth from
      // here on comes from the next arena.
      const uint64_t before = TradeArena::reusedBlockBytes();
      auto next = TradeArena::open();
      // A first allocation always needs a block. If the arena above has ended, its kept block is
      // taken and the counter grows by 65536; if not, a new block is made and the growth stays 0.
      next->allocate(64, 8);
      next->release();
      return TradeArena::reusedBlockBytes() - before;
    }).get();
    EXPECT_EQ(bar.use_count(), 1);
    EXPECT_EQ(heapNotes.use_count(), 1);
    EXPECT_GT(reused, 0u) << "the arena never ended";
  }
}

// A thread's next arena takes the blocks of the one that ended on it, and a thread that ends frees what it
// kept. An arena ends when its handle and its last object are gone, in either order and on any thread.
TEST(Trade, ArenaBlocksAreKeptForTheThreadsNextArena) {
  // 3 * 65536 / 64 = 3072 objects of 64 bytes, 1024 to a block, so they fill three blocks.
  constexpr size_t kObjects = 3 * TradeArena::kBlockBytes / 64;
  auto fill = [](TradeArena& arena) {
    // A failed assertion leaves only this lambda, not the test that called it.
    for (size_t i = 0; i < kObjects; ++i) ASSERT_NE(arena.allocate(64, 8), nullptr);
  };
  auto dropAll = [](TradeArena& arena) {
    // Must match the allocations one for one. Once the handle is gone, the last release deletes
    // the arena, so nothing may touch the reference after that.
    for (size_t i = 0; i < kObjects; ++i) arena.release();
  };
  {
    auto first = TradeArena::open();
    fill(*first);
    // While open, the count starts from `kOpen`, so 3072 releases cannot bring it to zero. Closing
    // then adds 3072 - `kOpen`, which does, and the arena ends on this thread.
    dropAll(*first);  // the handle keeps it open until here
  }
  const uint64_t before = TradeArena::reusedBlockBytes();
  auto second = TradeArena::open();
  fill(*second);
  // The second arena draws its three blocks from those the first left behind: 196608 bytes.
  EXPECT_GE(TradeArena::reusedBlockBytes() - before, 3 * TradeArena::kBlockBytes);
  // Taken before the reset, since the handle is null afterwards. The arena lives on with a count
  // of 3072, one for each object.
  TradeArena& objectsKeepIt = *second;
  second.reset();
  std::async(std::launch::async, [&] {
    dropAll(objectsKeepIt);  // ends there, and that thread keeps the blocks until it ends
    auto third = TradeArena::open();
    fill(*third);
    dropAll(*third);
  }).get();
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
      // The characters are collected before the id is moved into the other set, which leaves it
      // unspecified.
      characters.insert(id.begin(), id.end());
      all.insert(std::move(id));
    }
  }
  // Four threads make 500 ids each; a repeat within or between threads would make the set smaller.
  EXPECT_EQ(all.size(), 2000u);
  EXPECT_EQ(characters.size(), 62u);  // 64000 draws reach every character
}

TEST(Trade, TextForm) {
  TradePtr open = entry("buy", 100.5, 2, 95, 110.12345);
  // The price is printed as it is, while the other numbers are cut to three decimals: 110.12345
  // becomes 110.123.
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
  // Closing a buy entry makes a trade of type sell with status exit, which must count neither as a
  // buy entry here nor as a sell entry further down.
  trader.addTrade(open->createExitTrade(exitBar(), open->getMisc(), 0, 101), coin);
  EXPECT_FALSE(trader.getLastEntryBuyTrade(coin));
  trader.addTrade(open, coin);
  EXPECT_EQ(trader.getLastEntryBuyTrade(coin), open);
  EXPECT_FALSE(trader.getLastEntrySellTrade(coin));
  // The trader holds the same trade object, so the new prices are visible through `open`.
  EXPECT_TRUE(trader.updateLastTradeSLandTP(coin, 90, 120));
  EXPECT_DOUBLE_EQ(open->getStoplossPrice(), 90);
  EXPECT_DOUBLE_EQ(open->getTakeProfitPrice(), 120);
}

}  // namespace
}  // namespace marovex::engine
