// Backtests from submission to their end against a real gRPC bot on loopback, local CSV candles (or the
// loopback exchange) and the real store in a temporary HOME.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/file_util.h"
#include "common/logging.h"
#include "market/source/working_folder.h"
#include "testing/fake_exchange/fake_exchange.h"
#include "testing/support/log_capture.h"
#include "testing/support/temporary_folder.h"
#include "testing/support/temporary_home.h"
#include "testing/support/wait_until.h"
#include "testing/test_bot/test_bot.h"
#include "web/backtest/back_test_worker.h"
#include "web/store/back_test_collection.h"

namespace marovex::web {
namespace {

namespace fs = std::filesystem;
namespace pb = ::marovex::grpc::service::generated;
using testing::TestBot;
using testing::waitUntil;

// Serves as the worker's whole clock through `fastSaver` and the option lists below, so idents end
// in a known minute and two submissions of the same bot fall into the same minute and need a
// suffix.
constexpr int64_t kSubmitted = 1'719'929'100'000;  // 2024-07-02 14:05 UTC
constexpr int64_t kFirstOpen = 1'704'067'200'000;  // 2024-01-01 00:00 UTC
constexpr int64_t kHour = 3'600'000;
// 72 hourly bars fill exactly the requested dates: the last bar opens at 2024-01-03 23:00 and ends
// at 2024-01-04 00:00.
constexpr int kBars = 72;

// Sets an environment variable for one scope.
class ScopedSetting {
 public:
  // Overwrites a value already set. The destructor removes the variable instead of putting an
  // earlier value back, so after the scope the setting is absent.
  ScopedSetting(const char* name, const char* value) : name_(name) { ::setenv(name, value, 1); }
  ~ScopedSetting() { ::unsetenv(name_); }

 private:
  // Only the pointer is kept, so the name must outlive the object; the one caller passes a
  // constant of the worker.
  const char* name_;
};

// Entries every `every` bars (take profit 1 above the close of 100, stop loss 1.5 below) and one chart.
pb::GetTimeTravelResponse timeTravelAnswer(int every) {
  // Signals and trade details are matched by index, so each bar gets one of both, even bars
  // without an entry. The CSV bars reach from 99 to 102: 101 is hit on any bar and 98.5 on none,
  // which makes a closed trade a win.
  pb::GetTimeTravelResponse answer;
  for (int i = 0; i < kBars; ++i) {
    answer.add_signal()->set_isbuy(i % every == 0);
    auto* details = answer.add_trademetadata();
    details->set_amount(1);
    details->set_takeprofitprice(101);
    details->set_takestoplossprice(98.5);
    details->set_tradelog("every " + std::to_string(every));
  }
  auto* plot = answer.mutable_chartlist()->add_charts()->add_plotlist();
  plot->set_name("ema");
  // The values climb from 100 and start again after `every` bars, so the three values of `fast`
  // draw three different curves.
  for (int i = 0; i < kBars; ++i) plot->add_valuelist(static_cast<float>(100 + i % every));
  return answer;
}

// The tests share one temporary HOME and one fake exchange, so records of earlier tests stay in
// the store. Tests therefore use bot names of their own, or compare with a count taken beforehand.
// Each test has its own folder and CSV.
class BackTestWorkerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The HOME is switched first, before any worker or collection of these tests can touch the
    // store.
    testing::useTemporaryHome();
    exchange_ = std::make_unique<testing::FakeExchange>();
    ::setenv("MAROVEX_API_BASE_URL", exchange_->baseUrl().c_str(), 1);
    ::setenv("MAROVEX_ARCHIVE_BASE_URL", exchange_->baseUrl().c_str(), 1);
  }
  // Ends the exchange with the suite instead of leaving it to the destruction of statics at
  // program exit.
  static void TearDownTestSuite() { exchange_.reset(); }

  void SetUp() override {
    // The stream closes when `SetUp` returns, so the candles are fully on disk before a test body
    // submits anything.
    std::ofstream out(csv_);
    out << "openTime,open,high,low,close,volume,endTime\n";
    for (int i = 0; i < kBars; ++i) {
      const int64_t open = kFirstOpen + i * kHour;
      // A bar's end time equals the open time of the next bar, so the series has no gap.
      out << open << ",100,102,99,100,5," << open + kHour << "\n";
    }
  }

  // A grid of fast = 5, 10, 15 over the CSV, run by `bot`.
  std::shared_ptr<BackTestRequest> request(const std::string& botName, const TestBot& bot) const {
    auto request = std::make_shared<BackTestRequest>();
    request->setBotName(botName);
    // Takes the bot's address at this moment, so a test that needs the bot down stops it after
    // building the request.
    request->setBotPath(bot.target());
    request->setExchange("local");
    request->setCoin("BTCUSDT");
    request->setStarDateStr("2024-01-01");
    request->setEndDateStr("2024-01-04");
    // For the "local" exchange the main interval carries the path of the CSV file, not a length of
    // time.
    request->setMainInterval(csv_.string());
    request->setIndicatorParam(OrderedMap{{"fast", "5,10,15"}});
    request->setInitBalance(1000);
    // Two threads for three combinations: one run has to wait until a thread is free, so both
    // parallel and queued runs occur.
    request->setNumberWorker(2);
    return request;
  }

  // Gives the upload and the runs a good answer. A test that wants another outcome calls `answer`
  // again for the same request type afterwards, and that later answer takes its place; the order
  // of the two calls matters.
  static void answerEveryFast(TestBot& bot) {
    bot.answer<pb::CreateBackTestRequest>([](const pb::CreateBackTestRequest&) {
      pb::CreateBackTestResponse response;
      response.set_backtestid("bt-7");
      return testing::Reply<pb::CreateBackTestResponse>(response);
    });
    // The answer depends on the run's own "fast" value, so a run that was sent the wrong
    // configuration shows up in its figures.
    bot.answer<pb::GetTimeTravelRequest>([](const pb::GetTimeTravelRequest& request) {
      return testing::Reply<pb::GetTimeTravelResponse>(timeTravelAnswer(std::stoi(request.config().at("fast"))));
    });
  }

  static fs::path appFile(const std::string& folder, const std::string& name) {
    return fs::path(market::WorkingFolder::APP_FOLDER()) / folder / name;
  }
  // Reads the file, not the worker's object, so the checks see what was really saved. It fails if
  // the record does not exist yet, so call it only after `consume` has returned.
  static std::shared_ptr<BackTest> storedRecord(const std::string& ident) {
    return BackTest::fromJson(common::readWholeFile(appFile("backtest", ident + ".bt")));
  }
  static size_t storedRecordCount() {
    const fs::path folder = fs::path(market::WorkingFolder::APP_FOLDER()) / "backtest";
    // The store's folder may not exist before the first save, and a directory iterator throws for
    // a missing folder.
    if (!fs::exists(folder)) return 0;
    return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
  }

  // Submits and waits until the worker lets the backtest go; answers its ident.
  static std::string runToEnd(BackTestWorker& worker, std::shared_ptr<BackTestRequest> request) {
    const std::string ident = *worker.consume(std::move(request))->getIdent();
    // The worker holds a backtest from `consume` until its final save, so the record on disk is
    // final once this wait succeeds. It is an EXPECT because a fatal assertion cannot be used in a
    // function that returns a value.
    EXPECT_TRUE(waitUntil([&] { return !worker.holds(ident); })) << ident;
    return ident;
  }

  static BackTestWorker::Options fastSaver() {
    // With a pass every 20 ms the saver works beside the runs, so tests with these options cover
    // saves that overlap running backtests. Tests about who stores a backtest use an hour instead.
    return {std::chrono::milliseconds(20), [] { return kSubmitted; }};
  }

  static inline std::unique_ptr<testing::FakeExchange> exchange_;
  // Must stay above `csv_`: members are initialised in the order they are declared, and `csv_` is
  // built from the folder.
  testing::TemporaryFolder folder_;
  fs::path csv_ = folder_ / "hourly.csv";
};

TEST_F(BackTestWorkerTest, GridRunsToFinishedWithRunLinesResultsCandlesAndPlots) {
  TestBot bot;
  answerEveryFast(bot);
  // Installed before the worker exists, so that the lines of the pick and the preparation are
  // caught as well.
  testing::LogCapture log(spdlog::level::info);
  BackTestWorker worker(fastSaver());
  worker.startQueueThread();

  const std::string ident = runToEnd(worker, request("GridBot", bot));
  EXPECT_EQ(ident, "GridBot_local_BTCUSDT_2024-01-01_2024-01-04_2024-07-02-14-05");
  const auto record = storedRecord(ident);
  EXPECT_EQ(record->getStatus(), BackTestStatus::FINISHED);
  EXPECT_EQ(record->getTotalBackTestRun(), 3);
  EXPECT_EQ(record->getTotalBackTestRunDone().load(), 3);
  EXPECT_EQ(record->getBotPath(), "GridBot");
  EXPECT_EQ(record->getNumberParallelism(), 2);
  // The priority is the clock's submission time in milliseconds, while the ident keeps only the
  // minute.
  EXPECT_EQ(record->getPriority(), kSubmitted);

  // The bot got the data once and one call per combination.
  ASSERT_EQ(bot.requests<pb::CreateBackTestRequest>().size(), 1u);
  EXPECT_EQ(bot.requests<pb::CreateBackTestRequest>()[0].candles().candles_size(), kBars);
  std::vector<std::string> asked;
  for (const auto& call : bot.requests<pb::GetTimeTravelRequest>()) {
    EXPECT_EQ(call.backtestid(), "bt-7");
    asked.push_back(call.config().at("fast"));
  }
  // Two pool threads send the calls, so their order is not fixed. Sorting is by text, which puts
  // "10" and "15" before "5".
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, (std::vector<std::string>{"10", "15", "5"}));

  BackTestCollection store;
  const std::vector<BackTestRun> lines = store.exportBackTestRun(ident);
  ASSERT_EQ(lines.size(), 3u);
  std::vector<std::string> ids;
  for (const BackTestRun& line : lines) {
    ids.push_back(line.getId());
    EXPECT_TRUE(line.isDone());
    EXPECT_EQ(line.getIdent(), ident);
    // One entry every `every` bars, each closed at its take profit on the next bar.
    const int every = std::stoi(*line.getConfig()->find("fast"));
    // With `every` = 5 entries fall on bars 0, 5, ... 70: 71 / 5 + 1 = 15 wins. For 10 it is 8 and
    // for 15 it is 5. The last term takes away an entry on bar 71, which would have no next bar to
    // close on; none of the three values has one.
    EXPECT_EQ(line.getRunFigures().numWin, (kBars - 1) / every + 1 - ((kBars - 1) % every == 0 ? 1 : 0)) << every;
    EXPECT_EQ(line.getRunFigures().numLoss, 0);
    // The run line carries the position and length by which the store finds its full result. Equal
    // profit on both sides shows that they lead to this run's result and not to a neighbour's.
    const BackTestResult result = store.getBackTestResult(ident, line.getPosition(), line.getLen());
    EXPECT_EQ(result.getRunFigures().pnl, line.getRunFigures().pnl);
    // Each trade leaves two points, its entry and its exit.
    EXPECT_EQ(result.getTradePointDtos()->size(), 2 * static_cast<size_t>(line.getRunFigures().totalTrade));
    // The log text ends with what the bot sent for this `every`, so results mixed up between
    // parallel runs would be noticed here.
    EXPECT_EQ(result.getTradePointDtos()->at(0).log, "symbol=BTCUSDT,pricePrecision=-1,tradeLog=every " +
                                                         std::to_string(every));
    EXPECT_EQ(result.getCandleDtos()->size(), static_cast<size_t>(kBars));
    EXPECT_EQ(result.getBalanceDtos()->size(), 3u);
    ASSERT_EQ(result.getChartDtos()->size(), 1u);
    EXPECT_EQ(result.getChartDtos()->at(0).getPlotList()->at(0).getValues()->size(), static_cast<size_t>(kBars));
    EXPECT_TRUE(fs::exists(appFile("backtestresult", ident + "_" + result.getChartDtos()->at(0).getPlotListHash()->at(0) +
                                                         ".plot")));
  }
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{ident + "_fast=10", ident + "_fast=15", ident + "_fast=5"}));
  EXPECT_TRUE(fs::exists(appFile("backtestresult", ident + ".cndl")));

  // Log lines; each done line counts what was left after its own run (runs may log out of that order).
  const auto doneLines = [&] {
    // Collects the number right after " ms ,", five characters on from where that text starts. One
    // character is enough because at most two of the three runs can be left.
    std::vector<std::string> left;
    for (const std::string& line : log.lines()) {
      if (line.starts_with("Backtest run with config :fast=")) left.push_back(line.substr(line.find(" ms ,") + 5, 1));
    }
    std::sort(left.begin(), left.end());
    return left;
  };
  // `runToEnd` waits only until the backtest is let go, which says nothing about the log, so the
  // three lines are awaited before they are compared.
  ASSERT_TRUE(waitUntil([&] { return doneLines().size() == 3; }));
  EXPECT_EQ(doneLines(), (std::vector<std::string>{"0", "1", "2"}));
  EXPECT_TRUE(log.contains("Pick backTest : " + ident));
  EXPECT_TRUE(log.contains("Prepare data for backTest is done in 0 seconds"));
  EXPECT_TRUE(log.contains("Prepare data for backTest run"));
  EXPECT_TRUE(log.contains("Run backtest with config: {fast=5}"));
  EXPECT_TRUE(log.contains(" backtest left to run , Profit : "));
}

TEST_F(BackTestWorkerTest, EveryRunAndItsBotCallCarryEveryParameterSingleValuedOnesIncluded) {
  TestBot bot;
  answerEveryFast(bot);
  BackTestWorker worker(fastSaver());
  worker.startQueueThread();
  auto submitted = request("WholeConfigs", bot);
  // One times two times one value gives two combinations. The names are deliberately not in
  // alphabetical order, so a map that sorted its keys would change the run ids and the JSON
  // checked below.
  submitted->setIndicatorParam(OrderedMap{{"slow", "20"}, {"fast", "5,10"}, {"one", "x"}});
  const std::string ident = runToEnd(worker, submitted);

  std::vector<std::string> ids;
  for (const BackTestRun& line : BackTestCollection().exportBackTestRun(ident)) {
    const std::string fast = *line.getConfig()->find("fast");
    EXPECT_EQ(line.getConfig(), (OrderedMap{{"slow", "20"}, {"fast", fast}, {"one", "x"}}));
    // Looks at the raw text because it shows the order in which the parameters are written,
    // whatever the comparison of two maps takes into account.
    EXPECT_NE(line.toJson().find(R"("config":{"slow":"20","fast":")" + fast + R"(","one":"x"})"), std::string::npos);
    ids.push_back(line.getId());
  }
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{ident + "_slow=20_fast=10_one=x", ident + "_slow=20_fast=5_one=x"}));
  std::vector<std::map<std::string, std::string>> asked;
  // A protobuf map has no fixed order. Copying it into a `std::map` makes the calls comparable and
  // lets the list of them be sorted.
  for (const auto& call : bot.requests<pb::GetTimeTravelRequest>()) asked.emplace_back(call.config().begin(), call.config().end());
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, (std::vector<std::map<std::string, std::string>>{{{"fast", "10"}, {"one", "x"}, {"slow", "20"}},
                                                                      {{"fast", "5"}, {"one", "x"}, {"slow", "20"}}}));
}

TEST_F(BackTestWorkerTest, ABacktestIsStoredAndLetGoAsSoonAsItsLastRunEnds) {
  struct Case {
    const char* name;
    const char* failingFast;  // the run whose bot call fails, if any
    BackTestStatus status;
    // Counts successful runs only: with fast=15 failing, two of three are done and the backtest
    // still ends.
    int32_t done;
  };
  const std::vector<Case> cases = {
      {"every run done", nullptr, BackTestStatus::FINISHED, 3},
      {"last runs end with a failure", "15", BackTestStatus::ERROR, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestBot bot;
    answerEveryFast(bot);
    if (c.failingFast != nullptr) {
      // The handler runs on the bot's side later on, after this block is left, so it captures a
      // string of its own.
      const std::string failing = c.failingFast;
      bot.answer<pb::GetTimeTravelRequest>([failing](const pb::GetTimeTravelRequest& request) {
        if (request.config().at("fast") == failing) {
          return testing::Reply<pb::GetTimeTravelResponse>(::grpc::Status(::grpc::StatusCode::INTERNAL, "refused"));
        }
        return testing::Reply<pb::GetTimeTravelResponse>(timeTravelAnswer(std::stoi(request.config().at("fast"))));
      });
    }
    // The saver's first pass runs before anything is submitted and the next one only in an hour.
    BackTestWorker worker({std::chrono::hours(1), [] { return kSubmitted; }});
    worker.startQueueThread();

    // Both cases submit the same bot name in the same minute. The first backtest is already
    // stored, so the second gets the suffix "_2"; the checks use the ident returned here, not one
    // built by hand.
    const std::string ident = runToEnd(worker, request("PromptBot", bot));
    const auto record = storedRecord(ident);
    EXPECT_EQ(record->getStatus(), c.status);
    EXPECT_EQ(record->getTotalBackTestRunDone().load(), c.done);
    // A failed run leaves no run line, so the stored lines match the done count and not the size
    // of the grid.
    EXPECT_EQ(BackTestCollection().exportBackTestRun(ident).size(), static_cast<size_t>(c.done));
  }
}

// Covers failures at two stages. One before the runs start is logged as "Error in queue thread"
// and leaves no candle file; one inside a run names its configuration, and the candle file is
// already there.
TEST_F(BackTestWorkerTest, FailuresEndTheBacktestInErrorWithANote) {
  struct Case {
    const char* name;
    // Applied after the request is built and before it is submitted; it changes the bot, the
    // request or both.
    std::function<void(TestBot&, BackTestRequest&)> arrange;
    const char* setting;  // MAROVEX_BOT_CALL_TIMEOUT_S, when set
    int32_t done;
    const char* note;      // part of the note after "Error:"
    const char* errorLine;  // start of an error line
    bool candleFile;
  };
  const std::vector<Case> cases = {
      {"bot down",
       [](TestBot& bot, BackTestRequest&) { bot.stop(); },
       nullptr, 0, "UNAVAILABLE", "Error in queue thread : StatusError: UNAVAILABLE", false},
      {"unknown coin",
       [](TestBot&, BackTestRequest& request) {
         // Leaves the local CSV for the loopback exchange set up for the suite, which does not
         // know the coin.
         request.setExchange("binance_future");
         request.setCoin("NOPEUSDT");
       },
       nullptr, 0, "NOPEUSDT not found", "Error in queue thread : CoinNotFoundError: NOPEUSDT not found", false},
      {"one failing run",
       [](TestBot& bot, BackTestRequest&) {
         answerEveryFast(bot);
         bot.answer<pb::GetTimeTravelRequest>([](const pb::GetTimeTravelRequest& request) {
           // Only the middle combination fails. The runs for 5 and 15 still finish, hence a done
           // count of 2: one failing run does not take the others with it.
           if (request.config().at("fast") == "10") {
             return testing::Reply<pb::GetTimeTravelResponse>(::grpc::Status(::grpc::StatusCode::INTERNAL, "no fast 10"));
           }
           return testing::Reply<pb::GetTimeTravelResponse>(timeTravelAnswer(std::stoi(request.config().at("fast"))));
         });
       },
       nullptr, 2, "StatusError: INTERNAL: no fast 10",
       "Error in backtest config fast=10 error : StatusError: INTERNAL: no fast 10", true},
      {"runs the bot never answers",
       [](TestBot& bot, BackTestRequest&) {
         // The upload must still be answered, otherwise the backtest would fail before any run
         // starts and the case would equal the next one.
         answerEveryFast(bot);
         bot.answer<pb::GetTimeTravelRequest>(testing::Hold{});
       },
       "1", 0,
       "BotCallTimeoutError: GetTimeTravel got no answer from the bot within 1 s: MAROVEX_BOT_CALL_TIMEOUT_S "
       "bounds each bot call (seconds, 600 by default); raise it for a bot that needs longer\n"
       "Caused by: marovex::protocol::StatusError: DEADLINE_EXCEEDED",
       "Error in backtest config fast=5 error : BotCallTimeoutError: GetTimeTravel got no answer from the bot within 1 s",
       true},
      {"an upload the bot never answers",
       [](TestBot& bot, BackTestRequest&) { bot.answer<pb::CreateBackTestRequest>(testing::Hold{}); },
       "1", 0,
       "BotCallTimeoutError: CreateBackTest got no answer from the bot within 1 s: MAROVEX_BOT_CALL_TIMEOUT_S "
       "bounds each bot call",
       "Error in queue thread : BotCallTimeoutError: CreateBackTest got no answer from the bot within 1 s", false},
      {"an unreadable timeout setting",
       [](TestBot& bot, BackTestRequest&) { answerEveryFast(bot); },
       "soon", 0, "MAROVEX_BOT_CALL_TIMEOUT_S", "Error in queue thread : invalid_argument: ", false},
  };
  // One worker serves all cases in turn, so each case after the first also shows that the queue
  // thread goes on after the failure before it.
  BackTestWorker worker(fastSaver());
  worker.startQueueThread();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestBot bot;
    // The index comes from the element's place in the vector, which works only while `c` is a
    // reference. It gives the names Failing0 to Failing5, so no two cases share an ident.
    auto submitted = request(std::string("Failing") + std::to_string(&c - cases.data()), bot);
    c.arrange(bot, *submitted);
    // Lives until the end of the case, so the variable stays set until `runToEnd` has returned and
    // is gone before the next case.
    std::optional<ScopedSetting> setting;
    // The worker was made before the loop, yet the setting takes effect: it is read while a
    // backtest is handled, not at start-up. Were it read once by the constructor, the timeout
    // cases would wait for the default of 600 seconds.
    if (c.setting) setting.emplace(BackTestWorker::BOT_CALL_TIMEOUT_SETTING, c.setting);
    testing::LogCapture log(spdlog::level::err);

    const std::string ident = runToEnd(worker, submitted);
    const auto record = storedRecord(ident);
    EXPECT_EQ(record->getStatus(), BackTestStatus::ERROR);
    EXPECT_EQ(record->getTotalBackTestRunDone().load(), c.done);
    ASSERT_TRUE(record->getNote());
    EXPECT_TRUE(record->getNote()->starts_with("Error:")) << *record->getNote();
    EXPECT_NE(record->getNote()->find(c.note), std::string::npos) << *record->getNote();
    // The error line is awaited separately, as the backtest being let go does not promise that the
    // line has been captured.
    EXPECT_TRUE(waitUntil([&] { return log.contains(c.errorLine); })) << c.errorLine;
    EXPECT_EQ(fs::exists(appFile("backtestresult", ident + ".cndl")), c.candleFile);
    EXPECT_EQ(BackTestCollection().exportBackTestRun(ident).size(), static_cast<size_t>(c.done));
  }
}

TEST_F(BackTestWorkerTest, AFailedPickWhoseRecordCannotBeSavedIsSavedByTheSaverLater) {
  TestBot bot;
  bot.stop();
  testing::LogCapture log(spdlog::level::err);
  BackTestWorker worker(fastSaver());
  // The queue thread is not running yet, so the backtest stays queued while its record, stored by
  // `consume`, is swapped for a folder.
  const std::string ident = *worker.consume(request("Unsaved", bot))->getIdent();
  // The record's place is taken by a folder, so the save of the failed pick cannot replace it.
  const fs::path record = appFile("backtest", ident + ".bt");
  fs::remove(record);
  // The inner folder keeps the outer one from being empty, as an empty folder might be easier to
  // replace.
  fs::create_directories(record / "blocker");
  worker.startQueueThread();
  // The obstacle may go only once a save has failed; removed earlier, the first save could succeed
  // and the retry would go untested.
  ASSERT_TRUE(waitUntil([&] { return log.contains("Can't save backTest " + ident); }));

  fs::remove_all(record);
  // A failed save must not let the backtest go, or its error would be lost. The worker keeps it
  // until one of the passes, 20 ms apart, has saved it.
  ASSERT_TRUE(waitUntil([&] { return !worker.holds(ident); }));
  ASSERT_TRUE(fs::is_regular_file(record));
  const auto stored = storedRecord(ident);
  EXPECT_EQ(stored->getStatus(), BackTestStatus::ERROR);
  ASSERT_TRUE(stored->getNote());
  EXPECT_NE(stored->getNote()->find("UNAVAILABLE"), std::string::npos) << *stored->getNote();
}

TEST_F(BackTestWorkerTest, RefusedRequestsStoreAndQueueNothing) {
  struct Case {
    const char* name;
    std::function<void(BackTestRequest&)> change;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"no worker", [](BackTestRequest& r) { r.setNumberWorker(0); }, "The number of workers must be 1 to 256, not 0"},
      {"too many workers", [](BackTestRequest& r) { r.setNumberWorker(257); }, "not 257"},
      {"a fee that is no number",
       [](BackTestRequest& r) { r.setTakerFee(std::numeric_limits<double>::quiet_NaN()); },
       "The taker fee must be a number, not NaN"},
      {"an empty value in the grid", [](BackTestRequest& r) { r.setIndicatorParam(OrderedMap{{"fast", "5,,10"}}); },
       "Indicator parameter \"fast\" has an empty value"},
      {"a path in the bot name", [](BackTestRequest& r) { r.setBotName("../bot"); }, ""},
      {"a control character in the bot name", [](BackTestRequest& r) { r.setBotName("bot\n"); }, ""},
      {"a name too long for a file", [](BackTestRequest& r) { r.setBotName(std::string(190, 'b')); }, ""},
  };
  TestBot bot;
  BackTestWorker worker(fastSaver());
  // Earlier tests leave records in the shared HOME, so the count is compared with this one and not
  // with zero.
  const size_t before = storedRecordCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto submitted = request("Refused", bot);
    c.change(*submitted);
    // The catch takes `std::invalid_argument`, the base of both request errors and the type thrown
    // for an ident that cannot name a file, so one handler serves all cases. Another exception
    // type would escape and fail the test.
    try {
      worker.consume(submitted);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(storedRecordCount(), before);
  // A refused request must not leave its ident reserved, or a corrected one sent in the same
  // minute would get a needless suffix.
  EXPECT_FALSE(worker.holds("Refused_local_BTCUSDT_2024-01-01_2024-01-04_2024-07-02-14-05"));
}

TEST_F(BackTestWorkerTest, IdentsAreMadeUniqueAndQueuedBacktestsCountAsHeld) {
  TestBot bot;
  BackTestWorker worker(fastSaver());  // no queue thread: everything stays queued
  const std::string base = "Twin_local_BTCUSDT_2024-01-01_2024-01-04_2024-07-02-14-05";
  BackTest stored(base + "_3", nullptr, "Twin", {}, 1);  // a stored backtest of an earlier run of the program
  // Saved straight through the collection, so the worker neither queues nor holds it and can learn
  // of the ident only from the store.
  BackTestCollection().save(stored);

  std::vector<std::string> idents;
  for (int i = 0; i < 3; ++i) idents.push_back(*worker.consume(request("Twin", bot))->getIdent());
  // The base is free, then "_2" is the first free suffix; for the third request "_2" is queued and
  // "_3" is stored, so it gets "_4".
  EXPECT_EQ(idents, (std::vector<std::string>{base, base + "_2", base + "_4"}));
  for (const std::string& ident : idents) {
    EXPECT_TRUE(worker.holds(ident));
    EXPECT_EQ(storedRecord(ident)->getStatus(), BackTestStatus::WAITING);
    EXPECT_FALSE(worker.getHistoryBackTest(ident));  // not picked
  }
  // The listing takes queued backtests for live ones.
  for (const auto& listed : BackTestCollection().getBackTests(1, 100, worker)) {
    // Skips records of other tests and the "_3" one, which no worker holds and to which the rule
    // for live backtests does not apply.
    if (listed->getIdent()->starts_with("Twin_") && *listed->getIdent() != base + "_3") {
      EXPECT_EQ(listed->getStatus(), BackTestStatus::WAITING) << *listed->getIdent();
    }
  }
}

TEST_F(BackTestWorkerTest, ShutDownCancelsUnfinishedBacktestsAndSavesFinishedOnesAsTheyAre) {
  TestBot finishedBot;
  answerEveryFast(finishedBot);
  TestBot heldBot;
  answerEveryFast(heldBot);
  // Replaces only the answer to the runs; the upload still succeeds, so the backtest gets as far
  // as a run waiting at the bot.
  heldBot.answer<pb::GetTimeTravelRequest>(testing::Hold{});
  // The saver's first pass runs at once, the next only after the test: the unfinished backtest stays held,
  // the finished one is stored and let go by its last run.
  BackTestWorker worker({std::chrono::hours(1), [] { return kSubmitted; }});
  worker.startQueueThread();

  const std::string finished = *worker.consume(request("Done", finishedBot))->getIdent();
  auto slow = request("Slow", heldBot);
  // With a single thread exactly one of the three runs is under way and two wait in the pool,
  // which fixes both the "2 runs" in the log and the one request the bot sees.
  slow->setNumberWorker(1);
  const std::string held = *worker.consume(slow)->getIdent();
  ASSERT_TRUE(waitUntil([&] { return !worker.holds(finished); }));
  // Without this wait the stop could come before the first run had started, and three runs would
  // be dropped instead of two.
  ASSERT_TRUE(heldBot.waitForRequests<pb::GetTimeTravelRequest>(1, std::chrono::seconds(60)));

  testing::LogCapture log(spdlog::level::info, "test.shutdown");
  // Returns long before the 30 seconds if the held call is cancelled; a stop that merely waited
  // for the bot would reach the deadline and log "did not end in time".
  worker.shutDown(*common::getLogger("test.shutdown"), std::chrono::steady_clock::now() + std::chrono::seconds(30));
  EXPECT_EQ(storedRecord(finished)->getStatus(), BackTestStatus::FINISHED);
  EXPECT_EQ(storedRecord(held)->getStatus(), BackTestStatus::CANCEL);
  EXPECT_TRUE(log.contains("Cancelling backtest " + held));
  EXPECT_FALSE(log.contains("Cancelling backtest " + finished));
  EXPECT_TRUE(log.contains("Shutting down " + held + " workers"));
  EXPECT_TRUE(log.contains("2 runs of " + held + " not started are dropped"));
  EXPECT_FALSE(log.contains("did not end in time"));
  // Nothing is taken any more.
  EXPECT_EQ(heldBot.requests<pb::GetTimeTravelRequest>().size(), 1u);
  // The held run failed when its call was cancelled; the backtest stays cancelled.
  EXPECT_EQ(worker.getHistoryBackTest(held)->getStatus(), BackTestStatus::CANCEL);
}

TEST_F(BackTestWorkerTest, AFailedBacktestStoppedWhileItsOtherRunsGoStaysErrorWithItsFirstFailure) {
  TestBot bot;
  answerEveryFast(bot);
  // The return type is spelled out because the two branches return different types, a status and a
  // hold, which both convert to `Reply`.
  bot.answer<pb::GetTimeTravelRequest>([](const pb::GetTimeTravelRequest& request) -> testing::Reply<pb::GetTimeTravelResponse> {
    if (request.config().at("fast") == "10") return ::grpc::Status(::grpc::StatusCode::INTERNAL, "no fast 10");
    return testing::Hold{};
  });
  BackTestWorker worker({std::chrono::hours(1), [] { return kSubmitted; }});
  worker.startQueueThread();
  auto failing = request("HalfFailed", bot);
  // One thread per combination puts all three runs at the bot together: 10 fails while 5 and 15
  // are still waiting.
  failing->setNumberWorker(3);
  const std::string ident = *worker.consume(failing)->getIdent();
  // The saver's next pass is an hour away and two runs are still open, so the failure must reach
  // the disk without either the saver or the last run.
  ASSERT_TRUE(waitUntil([&] {
    const auto stored = storedRecord(ident);
    return stored->getStatus() == BackTestStatus::ERROR;
  }));
  // The failure may be stored before the other two calls arrive. Both must be at the bot, or the
  // stop would drop them unstarted and there would be no run to cut off.
  ASSERT_TRUE(bot.waitForRequests<pb::GetTimeTravelRequest>(3, std::chrono::seconds(60)));

  testing::LogCapture log(spdlog::level::info);
  // Two captures keep the worker's own lines apart from those written to the logger handed to
  // `shutDown`.
  testing::LogCapture shutdownLog(spdlog::level::info, "test.shutdown");
  worker.shutDown(*common::getLogger("test.shutdown"), std::chrono::steady_clock::now() + std::chrono::seconds(30));
  const auto stored = storedRecord(ident);
  EXPECT_EQ(stored->getStatus(), BackTestStatus::ERROR);
  ASSERT_TRUE(stored->getNote());
  EXPECT_NE(stored->getNote()->find("INTERNAL: no fast 10"), std::string::npos) << *stored->getNote();
  // The runs that are cut off end after the first failure; their end must not replace or extend
  // the note that explains it.
  EXPECT_EQ(stored->getNote()->find("Thread interrupted"), std::string::npos) << *stored->getNote();
  EXPECT_EQ(worker.getHistoryBackTest(ident)->getStatus(), BackTestStatus::ERROR);
  EXPECT_FALSE(shutdownLog.contains("Cancelling backtest " + ident));
  // The two runs the stop cut off are no failures.
  EXPECT_FALSE(log.contains("Error in backtest config fast=5"));
  EXPECT_FALSE(log.contains("Error in backtest config fast=15"));
  EXPECT_TRUE(log.contains("Backtest run with config :fast=5 cut off by the stop"));
}

TEST_F(BackTestWorkerTest, ShutDownCancelsABacktestWhoseLastRunsItCutOff) {
  // Every run still waits for the bot when the program stops: the runs end only because the stop cancels
  // their calls, and the backtest was stopped, not failed.
  TestBot heldBot;
  answerEveryFast(heldBot);
  heldBot.answer<pb::GetTimeTravelRequest>(testing::Hold{});
  BackTestWorker worker({std::chrono::hours(1), [] { return kSubmitted; }});
  worker.startQueueThread();
  // Backtests are saved in ident order, so the later one's runs have long ended when its turn comes.
  std::vector<std::string> idents;
  // The names make A, B and C the order of saving as well as of submission.
  for (const char* bot : {"ACutOff", "BCutOff", "CCutOff"}) {
    auto cutOff = request(bot, heldBot);
    // Two combinations on two threads: no run is left waiting in a pool, so nothing is dropped and
    // the stop has only calls in flight to end.
    cutOff->setIndicatorParam(OrderedMap{{"fast", "5,10"}});
    idents.push_back(*worker.consume(cutOff)->getIdent());
  }
  // Three backtests with two runs each. All six calls can be open together because each backtest
  // has its own pool and the queue thread moves on once the runs are submitted, without waiting
  // for their end.
  ASSERT_TRUE(heldBot.waitForRequests<pb::GetTimeTravelRequest>(6, std::chrono::seconds(60)));

  worker.shutDown(*common::getLogger("test.shutdown"), std::chrono::steady_clock::now() + std::chrono::seconds(30));
  for (const std::string& ident : idents) {
    // By the time the last one is saved its runs are over, so "all runs ended" must be judged as
    // of the call to `shutDown`; judged at the save, it would not be cancelled.
    EXPECT_EQ(storedRecord(ident)->getStatus(), BackTestStatus::CANCEL) << ident;
    EXPECT_EQ(worker.getHistoryBackTest(ident)->getStatus(), BackTestStatus::CANCEL) << ident;
  }
}

}  // namespace
}  // namespace marovex::web
