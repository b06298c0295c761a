// One run of a backtest against a real gRPC bot on loopback and the real store in a temporary HOME, with
// the store's files blocked where a fault must show.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/file_util.h"
#include "engine/back_test_grpc_bot.h"
#include "engine/back_test_grpc_client.h"
#include "market/source/working_folder.h"
#include "testing/support/log_capture.h"
#include "testing/support/scripted_bot.h"
#include "testing/support/temporary_home.h"
#include "testing/test_bot/test_bot.h"
#include "web/backtest/back_test_runnable.h"
#include "web/store/back_test_collection.h"

namespace marovex::web {
namespace {

namespace fs = std::filesystem;
namespace pb = ::marovex::grpc::service::generated;

constexpr int64_t kFirstOpen = 1'704'067'200'000;  // 2024-01-01 00:00 UTC
// Also the number of signals buyAtFirstBar answers, whatever the length of the series. A run over
// more bars than this runs out of signals.
constexpr int kBars = 48;

// Hourly bars at a close of 100 with highs of 102: a buy at bar 0 reaches its take profit of 101 at bar 1.
std::shared_ptr<const domain::BackTestData> hourlyData(int bars) {
  // Each row is low 99, high 102, close 100. With `bars` at 0 the series is empty, which the
  // NoBars case uses.
  auto data = std::make_shared<domain::BackTestData>();
  data->setBarSeries(testing::scripted::scriptedSeries(std::vector<testing::scripted::PriceRow>(bars, {99, 102, 100}),
                                                       common::Duration::ofHours(1), kFirstOpen));
  data->setCoinInfo(std::make_shared<const domain::CoinInfo>("BTCUSDT", 2, 3, 1));
  // The arguments follow the order BackTestWorker::dispatch uses: order type, close mode, bars
  // fetched ahead, initial balance, maker fee, taker fee. The last one, 0.0004, is the rate behind
  // the expected profit.
  data->setBotConfig(domain::BotConfig(0, true, 0, 1000, 0.0002, 0.0004));
  return data;
}

// Gives one signal and one metadata entry per bar, because a bar without a signal fails the run.
// Only bar 0 buys, so a run makes a single trade.
pb::GetTimeTravelResponse buyAtFirstBar() {
  pb::GetTimeTravelResponse answer;
  for (int i = 0; i < kBars; ++i) {
    answer.add_signal()->set_isbuy(i == 0);
    auto* details = answer.add_trademetadata();
    // The amount is the factor 2 in the expected profit. The stop of 98 lies under the bars' low
    // of 99, so only the take profit can close the trade.
    details->set_amount(2);
    details->set_takeprofitprice(101);
    details->set_takestoplossprice(98);
  }
  return answer;
}

// The temporary HOME is set up once for the whole suite, so stored files outlive a test. Each test
// and each case therefore needs an ident of its own.
class BackTestRunnableTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::useTemporaryHome(); }

  // One value for each of two parameters makes 1 x 1 = 1 combination, so a single run ends the
  // backtest. The record is not saved here: a record file found later was written by the run.
  std::shared_ptr<BackTest> record(const std::string& ident) const {
    auto request = std::make_shared<BackTestRequest>();
    request->setInitBalance(1000);
    auto job = std::make_shared<BackTest>(ident, request, "Bot", ParameterGrid({"fast", "slow"}, {{"10"}, {"20"}}), 1);
    job->setId(ident);
    return job;
  }
  // The plot cache and the stop token keep their defaults. A default token never reports a stop,
  // so a failing run counts as failed and not as cut off.
  BackTestRunnable runnable(const std::shared_ptr<BackTest>& job, int bars = kBars) {
    return BackTestRunnable(job, hourlyData(bars), job->getConfigs()->at(0),
                            std::make_shared<engine::BackTestGrpcBot>(client, "bt-1"));
  }
  static fs::path appFile(const std::string& folder, const std::string& name) {
    return fs::path(market::WorkingFolder::APP_FOLDER()) / folder / name;
  }
  // A folder where the store expects a file makes every write of that file fail.
  static void block(const std::string& folder, const std::string& name) { fs::create_directories(appFile(folder, name)); }

  testing::TestBot bot;
  // Must stay declared after `bot`: members are initialized in order, and this one needs the bot's
  // address.
  std::shared_ptr<const engine::BackTestGrpcClient> client = std::make_shared<engine::BackTestGrpcClient>(bot.target());
};

TEST_F(BackTestRunnableTest, StoresItsResultAndItsLineThenCountsItselfDone) {
  bot.answer<pb::GetTimeTravelRequest>(buyAtFirstBar());
  testing::LogCapture log(spdlog::level::info);
  const auto job = record("RunnableOk");
  runnable(job).run();

  EXPECT_EQ(job->getTotalBackTestRunDone().load(), 1);
  EXPECT_EQ(job->getTotalBackTestRunFailed().load(), 0);
  EXPECT_EQ(job->getStatus(), BackTestStatus::FINISHED);
  // The one call covers all 48 bars; the bot is not asked bar by bar.
  ASSERT_EQ(bot.requests<pb::GetTimeTravelRequest>().size(), 1u);
  EXPECT_EQ(bot.requests<pb::GetTimeTravelRequest>()[0].config().at("slow"), "20");

  // Read back through a new collection, so the checks below see what reached the disk.
  const auto lines = BackTestCollection().exportBackTestRun("RunnableOk");
  ASSERT_EQ(lines.size(), 1u);
  const BackTestRun& line = lines[0];
  EXPECT_EQ(line.getStoredId(), "RunnableOk_fast=10_slow=20");
  EXPECT_EQ(line.getConfig(), (OrderedMap{{"fast", "10"}, {"slow", "20"}}));
  EXPECT_TRUE(line.isDone());
  EXPECT_EQ(line.getPath(), "");
  EXPECT_EQ(line.getPosition(), 0);
  // The first block starts at position 0, and as the only one it is as long as the file.
  EXPECT_EQ(static_cast<uintmax_t>(line.getLen()), fs::file_size(appFile("backtestresult", "RunnableOk.bts")));
  EXPECT_EQ(line.getRunFigures().numWin, 1);
  EXPECT_EQ(line.getRecordFigures().winStreak, line.getRunFigures().maxWinStreak);  // both the count of the longest streak
  // Entry fee and exit fee at the taker rate: 2 x (100 + 101) x 0.0004.
  EXPECT_DOUBLE_EQ(line.getRunFigures().pnl, 2.0 - 2 * (100 * 0.0004 + 101 * 0.0004));
  EXPECT_GT(line.getRecordFigures().runUpVal, 0);

  EXPECT_TRUE(log.contains("Run backtest with config: {fast=10, slow=20}"));
  EXPECT_TRUE(log.contains("Backtest run with config :fast=10_slow=20 Done in "));
  // The profit is 2 x (101 - 100) less fees of 2 x (0.04 + 0.0404) = 0.1608, so 1.8392, logged as
  // 1.84.
  EXPECT_TRUE(log.contains(" ms ,0 backtest left to run , Profit : 1.84"));
}

TEST_F(BackTestRunnableTest, AFailureMarksTheBacktestErrorAndLeavesWhatWasStored) {
  // `errorLine` and `note` need only hold the part that is certain. `blockStored` tells whether
  // the result block was appended before the failure.
  struct Case {
    const char* ident;
    std::function<void()> arrange;
    int bars;
    const char* errorLine;
    bool blockStored;
    const char* note = "Error:";  // the note's first line starts so
  };
  // The first case fails at the run line, after the result block is written, so the block stays.
  // The others fail before there is a result. In the last, 48 signals cover bars 0 to 47 of 60, so
  // bar 48 is the first without one.
  const std::vector<Case> cases = {
      {"RunListBlocked", [] { block("backtestrun", "RunListBlocked.btr"); }, kBars,
       "Error in backtest config fast=10_slow=20 error : StoreError: ", true},
      {"NoBars", [] {}, 0, "Error in backtest config fast=10_slow=20 error : ", false},
      {"TooFewSignals", [] {}, kBars + 12,
       "Error in backtest config fast=10_slow=20 error : out_of_range: The bot answered 48 signals, too few: none for "
       "bar 48 of the main series (it must answer one per bar, from bar 0)",
       false, "Error:std::out_of_range: The bot answered 48 signals, too few: none for bar 48 of the main series"},
  };
  // Set once, this answer serves the runs of all the cases.
  bot.answer<pb::GetTimeTravelRequest>(buyAtFirstBar());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ident);
    c.arrange();
    testing::LogCapture log(spdlog::level::err);
    const auto job = record(c.ident);
    runnable(job, c.bars).run();
    EXPECT_EQ(job->getTotalBackTestRunDone().load(), 0);
    EXPECT_EQ(job->getTotalBackTestRunFailed().load(), 1);
    EXPECT_EQ(job->getStatus(), BackTestStatus::ERROR);
    EXPECT_TRUE(job->getNote()->starts_with(c.note)) << *job->getNote();
    EXPECT_TRUE(log.contains(c.errorLine));
    // Only the run list is blocked in the first case, not the record's own file, so the failing
    // run can still save its ERROR and note.
    const auto stored = BackTest::fromJson(common::readWholeFile(appFile("backtest", std::string(c.ident) + ".bt")));
    EXPECT_EQ(stored->getStatus(), BackTestStatus::ERROR);
    EXPECT_EQ(stored->getNote(), job->getNote());
    EXPECT_EQ(fs::exists(appFile("backtestresult", std::string(c.ident) + ".bts")), c.blockStored);
  }
}

TEST_F(BackTestRunnableTest, AnUnsavableRecordIsLoggedBeforeTheRunsError) {
  bot.answer<pb::GetTimeTravelRequest>(::grpc::Status(::grpc::StatusCode::UNAVAILABLE, "bot restarting"));
  block("backtest", "RecordBlocked.bt");
  testing::LogCapture log(spdlog::level::info);
  const auto job = record("RecordBlocked");
  runnable(job).run();

  const auto lines = log.lines();
  // Captured from info level up, so exactly two lines also shows that the "Run backtest with
  // config" line is not logged when the bot call fails. The count is asserted because the lines
  // are indexed next.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Can't save backTest RecordBlocked");
  EXPECT_EQ(lines[1], "Error in backtest config fast=10_slow=20 error : StatusError: UNAVAILABLE: bot restarting");
  EXPECT_EQ(job->getStatus(), BackTestStatus::ERROR);  // in memory all the same
  // Counted even though the save failed. The worker adds done and failed runs to tell that a
  // backtest has ended, so an uncounted failure would keep it held.
  EXPECT_EQ(job->getTotalBackTestRunFailed().load(), 1);
}

}  // namespace
}  // namespace marovex::web
