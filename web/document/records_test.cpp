/*
 * Checks a back-test job, a run line and an online record mainly through their JSON: each is
 * filled through its setters, written, and compared with an exact text or read back and written
 * again. The job's cases share one helper and turn on a status that is worked out from the stored
 * status and the done counter. One case writes a job while four threads move that counter on.
 * Because the texts are compared whole, a changed key, key order or number form in a record shows
 * up here.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "web/document/back_test.h"
#include "web/document/back_test_result.h"
#include "web/document/back_test_run.h"
#include "web/document/online.h"

namespace marovex::web {
namespace {

// Makes a job with `runs` combinations by repeating the value "1" for one parameter. The grid
// counts list entries and doesn't merge duplicates, so 3 entries make 3 runs, and 0 entries make a
// job without runs.
std::shared_ptr<BackTest> backTestWithRuns(size_t runs) {
  auto request = std::make_shared<BackTestRequest>();
  request->setStarDateStr("2024-01-01");
  request->setEndDateStr("2024-02-01");
  ParameterGrid configs({"p"}, {std::vector<std::string>(runs, "1")});
  auto backTest = std::make_shared<BackTest>("X", request, "bot", std::move(configs), 2);
  backTest->setPriority(5);
  return backTest;
}

// In these cases only a stored WAITING gives way to the counter: of 3 runs, 0 done stays WAITING,
// 1 or 2 done reports RUNNING and 3 done reports FINISHED. A job of 0 runs is FINISHED at once, so
// "all done" has to win over "none done". ERROR and CANCEL stand even when every run is done.
TEST(Records, ReportedStatusFollowsStoredStatusAndCounter) {
  struct Case {
    size_t runs;
    int32_t done;
    BackTestStatus stored;
    BackTestStatus reported;
  };
  using S = BackTestStatus;
  const std::vector<Case> cases = {
      {3, 0, S::WAITING, S::WAITING}, {3, 1, S::WAITING, S::RUNNING},   {3, 2, S::WAITING, S::RUNNING},
      {3, 3, S::WAITING, S::FINISHED}, {0, 0, S::WAITING, S::FINISHED},  {3, 3, S::ERROR, S::ERROR},
      {3, 3, S::CANCEL, S::CANCEL},   {3, 1, S::CANCEL, S::CANCEL},     {3, 0, S::RUNNING, S::RUNNING},
      {3, 0, S::FINISHED, S::FINISHED},
  };
  for (const Case& c : cases) {
    auto backTest = backTestWithRuns(c.runs);
    backTest->setStatus(c.stored);
    // The getter hands out the counter itself, so adding to its result changes the job.
    backTest->getTotalBackTestRunDone() += c.done;
    EXPECT_EQ(backTest->getStatus(), c.reported) << c.runs << " runs, " << c.done << " done, " << name(c.stored);
  }
  // Pins the order of the status list as well as its length.
  EXPECT_EQ(backTestStatusValues().size(), 5u);
  EXPECT_EQ(name(backTestStatusValues()[3]), "ERROR");
}

TEST(Records, BackTestWritesTenKeysAndReadsBackWithoutCombinations) {
  auto backTest = backTestWithRuns(3);
  // The setter must not show in the text: both "id" and "ident" are expected as "X" below.
  backTest->setId("other");
  backTest->getTotalBackTestRunDone()++;
  const std::string text = backTest->toJson();
  // The written status is the reported one, RUNNING because 1 of 3 runs is done, though nothing
  // here set it.
  EXPECT_EQ(text, R"({"id":"X","ident":"X","backTestRequest":)" + backTest->getBackTestRequest()->toJson() +
                      R"(,"botPath":"bot","status":"RUNNING","priority":5,"numberParallelism":2,"note":null,)"
                      R"("totalBackTestRun":3,"totalBackTestRunDone":1})");

  const auto back = BackTest::fromJson(text);
  // The combinations aren't part of the text, so a job read back has no grid and its total has to
  // come from the written number.
  EXPECT_FALSE(back->getConfigs().has_value());
  EXPECT_EQ(back->getTotalBackTestRun(), 3);
  EXPECT_EQ(back->getStatus(), BackTestStatus::RUNNING);
  EXPECT_EQ(back->toJson(), text);

  // An "id" other than the ident, and a "configs" key, have no effect.
  const auto odd = BackTest::fromJson(R"({"id":"Y","ident":"X","configs":[{"p":"1"}],"status":"ERROR",)"
                                      R"("note":"Error:boom","totalBackTestRun":2,"totalBackTestRunDone":2})");
  EXPECT_EQ(odd->getId(), "X");
  EXPECT_FALSE(odd->getConfigs().has_value());
  EXPECT_EQ(odd->getStatus(), BackTestStatus::ERROR);
  EXPECT_EQ(odd->getNote(), "Error:boom");
  EXPECT_NE(odd->toJson().find(R"({"id":"X","ident":"X","backTestRequest":null,)"), std::string::npos);
  EXPECT_EQ(odd->toJson().find("configs"), std::string::npos);

  // A status that is unknown or null makes the read fail; it doesn't fall back to a default.
  EXPECT_THROW(BackTest::fromJson(R"({"status":"DONE"})"), DocumentReadError);
  EXPECT_THROW(BackTest::fromJson(R"({"status":null})"), DocumentReadError);
}

// The saver writes while runs finish: every written status agrees with the written counter.
TEST(Records, BackTestWritesAConsistentSnapshotWhileRunsFinish) {
  // Must divide by the four threads: each adds 500, and the loop below ends only once the counter
  // reaches exactly 2000.
  constexpr int kRuns = 2000;
  auto backTest = backTestWithRuns(kRuns);
  std::atomic<bool> go{false};
  std::vector<std::jthread> runs;
  for (int t = 0; t < 4; ++t) {
    // The threads use `backTest` and `go` by reference. Both are declared before `runs`, so the
    // jthreads are joined before either is destroyed, also when a failed ASSERT leaves the test
    // early.
    runs.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < kRuns / 4; ++i) {
        backTest->getTotalBackTestRunDone().fetch_add(1);
        // Changes a text field now and then while the job is being written, so that the writer
        // meets more than a moving counter.
        if (i % 97 == 0) backTest->setNote("Error:" + std::to_string(i));
      }
    });
  }
  go = true;
  int finished = 0;
  while (finished < 3) {
    const auto written = BackTest::fromJson(backTest->toJson());
    const int32_t done = written->getTotalBackTestRunDone().load();
    // Worked out from the counter in the same text, since the live counter may have moved on by
    // now.
    const BackTestStatus expected = done == kRuns ? BackTestStatus::FINISHED
                                    : done > 0    ? BackTestStatus::RUNNING
                                                  : BackTestStatus::WAITING;
    ASSERT_EQ(written->getStatus(), expected) << done;
    // Writing goes on until three snapshots of the finished job have been checked.
    if (done == kRuns) ++finished;
  }
}

// A stored id wins. Otherwise the id is the ident, "_", and the parameters as name=value joined by
// "_" in the map's own order, so the same two parameters in another order give another id. An
// empty map and no map both leave "X_".
TEST(Records, RunIdIsStoredOrBuiltFromIdentAndParameters) {
  struct Case {
    std::optional<std::string> id;
    std::optional<OrderedMap> config;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, OrderedMap{{"fast", "10"}, {"slow", "30"}}, "X_fast=10_slow=30"},
      {std::nullopt, OrderedMap{{"slow", "30"}, {"fast", "10"}}, "X_slow=30_fast=10"},
      {std::nullopt, OrderedMap{}, "X_"},
      {std::nullopt, std::nullopt, "X_"},
      {"stored", OrderedMap{{"fast", "10"}}, "stored"},
  };
  for (const Case& c : cases) {
    BackTestRun run;
    run.setIdent("X");
    run.setConfig(c.config);
    run.setId(c.id);
    EXPECT_EQ(run.getId(), c.expected);
    // The text carries the built id, so the run read back has it as a stored one and must report
    // the same.
    EXPECT_EQ(BackTestRun::fromJson(run.toJson()).getId(), c.expected);
  }
}

TEST(Records, RunLineHoldsFortyFourKeysAndNonFiniteFigures) {
  BackTestRun run(OrderedMap{{"fast", "10"}, {"slow", "30"}});
  run.setIdent("X");
  // Stores the built id, which from then on no longer depends on the ident and the parameters.
  run.setId(run.getId());
  run.setDone(true);
  run.setPosition(1234567890123);
  run.setLen(99);
  // The streak count and its maximum are separate fields in separate groups. Setting one doesn't
  // set the other, so both are set to get 3 under both keys.
  run.getRecordFigures().winStreak = 3;
  run.getRunFigures().maxWinStreak = 3;
  run.getRecordFigures().drawDownPer = 0.25;
  // JSON has no number for NaN or infinity; they are written as the strings "NaN" and "Infinity",
  // and reading has to turn them back into doubles.
  run.getRunFigures().profitToDrawdownRatio = std::numeric_limits<double>::quiet_NaN();
  run.getRunFigures().expectancy = std::numeric_limits<double>::infinity();
  const std::string text = run.toJson();
  EXPECT_EQ(text,
            R"({"id":"X_fast=10_slow=30","ident":"X","config":{"fast":"10","slow":"30"},"done":true,"path":"",)"
            R"("position":1234567890123,"len":99,"profit":0.0,"fee":0.0,"pnl":0.0,"numLoss":0,"numWin":0,)"
            R"("totalTrade":0,"winLossTradeRatio":0,"maximumWinTrade":0.0,"maximumLossTrade":0.0,"winStreak":3,)"
            R"("lossStreak":0,"drawDownVal":0.0,"drawDownPer":0.25,"runUpVal":0.0,"runUpPer":0.0,"grossProfit":0.0,)"
            R"("grossLoss":0.0,"netProfit":0.0,"avgProfit":0.0,"avgLoss":0.0,"profitFactor":0.0,"payoffRatio":0.0,)"
            R"("expectedPayoff":0.0,"maxLossStreak":0,"avgLossStreak":0.0,"maxWinStreak":3,"avgWinStreak":0.0,)"
            R"("avgHoldingHours":0.0,"avgHoldingWinningHours":0.0,"avgHoldingLosingHours":0.0,"winRate":0.0,)"
            R"("lossRate":0.0,"stdProfit":0.0,"stdLoss":0.0,"avgProfitability":0.0,"profitToDrawdownRatio":"NaN",)"
            R"("expectancy":"Infinity"})");
  const BackTestRun back = BackTestRun::fromJson(text);
  EXPECT_TRUE(back.isDone());
  // NaN is unequal to itself, so an equality check could not pass here.
  EXPECT_TRUE(std::isnan(back.getRunFigures().profitToDrawdownRatio));
  EXPECT_EQ(back.toJson(), text);
  // With neither ident nor config the built id shrinks to the bare separator, while both fields
  // are written as null. Only the start of the line is compared.
  const std::string fresh = R"({"id":"_","ident":null,"config":null,"done":false,"path":"","position":0,)";
  EXPECT_EQ(BackTestRun().toJson().substr(0, fresh.size()), fresh);
}

// The result and the run line hold the same type of run figures, so one assignment carries the
// whole group over, an infinite value included.
TEST(Records, RunLineTakesTheResultFiguresInOneStep) {
  BackTestResult result;
  result.getRunFigures().profit = 12.5;
  result.getRunFigures().numWin = 3;
  result.getRunFigures().expectancy = std::numeric_limits<double>::infinity();
  result.getRunFigures().maxWinStreak = 2;
  BackTestRun run;
  run.setRunFigures(result.getRunFigures());
  EXPECT_EQ(run.getRunFigures().profit, 12.5);
  EXPECT_EQ(run.getRunFigures().numWin, 3);
  EXPECT_EQ(run.getRunFigures().expectancy, std::numeric_limits<double>::infinity());
  EXPECT_EQ(run.getRunFigures().maxWinStreak, 2);
  EXPECT_EQ(run.getRecordFigures().winStreak, 0);  // the streak counts come from the result's streak documents
}

TEST(Records, OnlineRecordWritesNineKeysAndSwapsItsRowsWhole) {
  Online fresh;
  EXPECT_EQ(fresh.toJson(), R"({"ident":"","onlineId":null,"onlineRequest":null,"tradePointDtos":[],"status":null,)"
                            R"("startTime":0,"updatedTime":0,"endTime":0,"note":null})");

  // Sets the four numbers that an online request must have before it, or a record holding it, can
  // be written.
  auto request = std::make_shared<OnlineRequest>();
  request->setPreFetchBar(100);
  request->setInitBalance(1000);
  request->setMakerFee(0.0002);
  request->setTakerFee(0.0004);
  Online online;
  online.setIdent("bot-BTCUSDT-binance_future-1700000000000");
  online.setOnlineRequest(request);
  online.setStartTime(1700000000000);
  online.setTradePointDtos({TradePointDto(1, "2.0", "entry", "buy", 0, 0.1, 1, "")});
  const auto rowsBefore = online.getTradePointDtos();
  // Puts a new list in place of the old one; clearing the old list in place would empty it under a
  // reader that still holds it.
  online.setTradePointDtos(std::vector<TradePointDto>{});
  EXPECT_EQ(rowsBefore->size(), 1u);  // a reader keeps the list it took
  // The record shares the request object, so a change made after setOnlineRequest still reaches
  // the record's text.
  request->setPricePrecision(4);
  const Online back = Online::fromJson(online.toJson());
  EXPECT_EQ(back.getOnlineRequest()->getPricePrecision(), 4);
  EXPECT_EQ(back.getOnlineRequest()->getMakerFee(), 0.0002);
  EXPECT_TRUE(back.getTradePointDtos()->empty());
  EXPECT_EQ(back.toJson(), online.toJson());

  // A missing key leaves the empty list of a fresh record, while an explicit null gives a null
  // pointer, which a caller has to check before using the list.
  EXPECT_TRUE(Online::fromJson(R"({"ident":"a","extra":1})").getTradePointDtos()->empty());
  EXPECT_EQ(Online::fromJson(R"({"tradePointDtos":null})").getTradePointDtos(), nullptr);
  EXPECT_EQ(Online::fromJson(R"({"status":"ERROR"})").getStatus(), OnlineStatus::ERROR);
  // Status names are matched with their case.
  EXPECT_THROW(Online::fromJson(R"({"status":"error"})"), DocumentReadError);

  online.getOnlineRequest()->setMakerFee(0.0002);
  auto incomplete = std::make_shared<OnlineRequest>();
  online.setOnlineRequest(incomplete);
  // One unwritable part makes the whole record fail, so no half-written text comes back.
  EXPECT_THROW(online.toJson(), DocumentWriteError);
}

}  // namespace
}  // namespace marovex::web
