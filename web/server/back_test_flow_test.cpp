// Backtests through the real program over HTTP: submitted with a local CSV file and a real gRPC bot,
// followed until they finish, and stopped while they run.
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "common/file_util.h"
#include "market/source/working_folder.h"
#include "testing/support/wait_until.h"
#include "testing/support/workbench_fixture.h"
#include "testing/test_bot/test_bot.h"
#include "bots/starter/entry_strategy.h"
#include "web/document/back_test.h"
#include "web/document/back_test_result.h"
#include "web/document/responses.h"
#include "web/server/main.h"
#include "web/server/run_csv.h"
#include "web/store/back_test_collection.h"

namespace marovex::web {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// 2 * 1440 minutes is 2880 candles, the two days from 2024-03-01 to 2024-03-03 that
// backTestRequest asks for. The scripted bot answers and the checks on plots and candles count
// against it.
constexpr int kCandles = 2 * 1440;

// Two days of one-minute candles on a gentle wave, oldest first.
fs::path writeCandles(const fs::path& file) {
  std::string csv = "openTime,open,high,low,close,volume,endTime\n";
  const int64_t start = 1709251200000;  // 2024-03-01
  double close = 3000;
  for (int i = 0; i < kCandles; ++i) {
    // Each candle opens at the close before it, so the series has no gaps. The first opens and
    // closes at 3000, because both sines are 0 at i = 0.
    const double open = close;
    // The slow wave repeats about every 232 candles and the fast one about every 31, and the price
    // stays within 55 of 3000. Nothing is random, so every test run gets the same file.
    close = 3000 + 40 * std::sin(i / 37.0) + 15 * std::sin(i / 5.0);
    const int64_t openTime = start + int64_t{i} * 60'000;
    // High and low lie 2 beyond the open and close, so they enclose both: the first candle has
    // 3002 and 2998. Its endTime is the openTime of the next candle.
    csv += std::to_string(openTime) + "," + std::to_string(open) + "," + std::to_string(std::max(open, close) + 2) + "," +
           std::to_string(std::min(open, close) - 2) + "," + std::to_string(close) + ",12.5," + std::to_string(openTime + 60'000) + "\n";
  }
  testing::writeTestFile(file, csv);
  return file;
}

// Builds the request with its numbers as strings, as a form would send them, and with an empty
// preFetchBar so that the server has to derive it. `every` holds the candidates cut at commas:
// "15,25" makes two runs. The arguments are pasted in without JSON escaping, so they must not
// contain quotes or backslashes.
std::string backTestRequest(const fs::path& csv, const std::string& botPath, const std::string& every) {
  return R"({"exchange":"local","coin":"TESTUSDT","mainInterval":")" + csv.string() + R"(","otherIntervals":[],)"
         R"("btcDomIntervals":[],"botOrderType":"MARKET","enableCloseMode":"true","preFetchBar":"","initBalance":"1000",)"
         R"("makerFee":"0.0002","takerFee":"0.0004","indicatorParam":{"every":")" + every +
         R"("},"starDateStr":"2024-03-01","endDateStr":"2024-03-03","botPath":")" + botPath +
         R"(","botName":"flow bot","numberWorker":"2"})";
}

// Drives the program in a process of its own and looks at it from two sides: client() asks it over
// HTTP, while stored() and runLines() read its files directly and so also work once it has ended.
// The test process must therefore see the same APP_FOLDER as the program.
class BackTestFlowTest : public testing::WorkbenchTest {
 protected:
  BackTestFlowTest() : WorkbenchTest(MAROVEX_PROGRAM) {}

  // Made at first use, because the port is known only once the program serves. serveAgain drops
  // it, as the old client would still point at the earlier port.
  httplib::Client& client() {
    if (!client_) client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
    return *client_;
  }

  // Submits and answers the new backtest's ident.
  std::string submit(const std::string& requestJson) {
    const auto res = client().Post("/api/backtest", httplib::MultipartFormDataItems{{"backTestRequest", requestJson, "", ""}});
    // EXPECT and a plain return are used because the ASSERT macros work only in functions that
    // return void. A caller gets an empty ident when there was no answer or its body did not
    // match.
    EXPECT_TRUE(res);
    if (!res) return {};
    EXPECT_EQ(res->status, 200) << res->body;
    std::smatch ident;
    // regex_match has to cover the whole body, so an answer with more than the ident in it fails
    // too.
    EXPECT_TRUE(std::regex_match(res->body, ident, std::regex(R"re(\{"ident":"([^"]+)"\})re"))) << res->body;
    return ident.size() > 1 ? ident[1].str() : std::string();
  }

  // Parses the file afresh at each call, so a change of status shows only in a new call, not in a
  // record obtained before.
  std::shared_ptr<BackTest> stored(const std::string& ident) {
    const fs::path file = fs::path(market::WorkingFolder::APP_FOLDER()) / "backtest" / (ident + ".bt");
    return BackTest::fromJson(common::readWholeFile(file));
  }

  // The status the listing shows for `ident` once it is one of `statuses`, or none at the deadline.
  std::optional<std::string> awaitListed(const std::string& ident, const std::vector<std::string>& statuses,
                                         std::chrono::seconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    const std::string key = "\"ident\":\"" + ident + "\"";
    while (std::chrono::steady_clock::now() < deadline) {
      const auto res = client().Get("/api/backtest?page=1&pageSize=100");
      // No answer, a status other than 200 and an ident not yet listed all end up as npos and are
      // tried again until the deadline.
      const size_t at = res && res->status == 200 ? res->body.find(key) : std::string::npos;
      if (at != std::string::npos) {
        // 10 is the length of "status":" with its quotes, so start is the first letter of the
        // value. The search begins at the ident and so relies on the status being written after it
        // in the same entry.
        const size_t start = res->body.find("\"status\":\"", at) + 10;
        const std::string status = res->body.substr(start, res->body.find('"', start) - start);
        // Any other status means polling on. Callers therefore also name the end states they do
        // not want, so that a wrong outcome is returned at once instead of after the whole wait.
        if (std::find(statuses.begin(), statuses.end(), status) != statuses.end()) return status;
      }
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  }

  // Serves again after the program ended, with output files of its own; answers the new port.
  int serveAgain() {
    client_.reset();
    program_ = start({}, "restarted");
    port_ = program_->waitForAddress();
    return port_;
  }

  // Kills the program at once, as a crash or a power cut would.
  void kill() {
    // SIGKILL cannot be caught, so none of the program's shutdown code runs. Waiting for the exit
    // makes sure that the old process is gone before serveAgain starts another on the same files.
    program_->signal(SIGKILL);
    ASSERT_TRUE(program_->waitForExit(std::chrono::seconds(15)).has_value());
  }

  // The lines of the backtest's run list now.
  static size_t runLines(const std::string& ident) {
    const fs::path file = fs::path(market::WorkingFolder::APP_FOLDER()) / "backtestrun" / (ident + ".btr");
    if (!fs::exists(file)) return 0;
    const std::string text = common::readWholeFile(file);
    // Counting line ends leaves out a last line that is only partly written.
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  }

  std::unique_ptr<httplib::Client> client_;
};

// What the bot answers for each value of "every": a status, a hold, or (absent) one quiet signal per candle.
using Scripted = std::map<std::string, std::optional<::grpc::Status>>;
// Sets up the ordinary bot first and then gives GetTimeTravelRequest an answer of its own, which
// depends on the "every" of the run that asks. The script is copied into the lambda because the
// bot calls it after this function has returned.
void answerByEvery(testing::TestBot& bot, const Scripted& script) {
  bots::serveEntryStrategy(bot, {});
  bot.answer<testing::pb::GetTimeTravelRequest>(
      [script](const testing::pb::GetTimeTravelRequest& request) -> testing::Reply<testing::pb::GetTimeTravelResponse> {
        const auto it = script.find(request.config().at("every"));
        if (it != script.end()) {
          // A status makes that run fail; an entry without one holds the call open, which keeps
          // the run going until something stops it.
          if (it->second) return *it->second;
          return testing::Hold{};
        }
        testing::pb::GetTimeTravelResponse quiet;
        // Signals and trade metadata are added in step, 2880 of each, so that every candle has
        // both.
        for (int i = 0; i < kCandles; ++i) {
          quiet.add_signal();
          quiet.add_trademetadata()->set_amount(0.01);
        }
        return quiet;
      });
}

// Works on its own copy of the request and relies on the exact text that backTestRequest writes.
// If that text changes, find returns npos and replace throws std::out_of_range.
std::string withWorkers(std::string request, int workers) {
  const std::string two = R"("numberWorker":"2")";
  request.replace(request.find(two), two.size(), R"("numberWorker":")" + std::to_string(workers) + "\"");
  return request;
}

// Follows one backtest through all the routes: submit, list, run page, single result and CSV
// export. Each step takes its input from the one before, such as the ident from the submit and the
// position and length from the run page.
TEST_F(BackTestFlowTest, SubmitsRunsListsShowsAndExportsABacktest) {
  const fs::path csv = writeCandles(root_.path() / "candles" / "TESTUSDT-1m.csv");
  testing::TestBot bot;
  bots::serveEntryStrategy(bot, {});
  serve();

  const std::string ident = submit(backTestRequest(csv, bot.target(), "15,25"));
  // rfind with position 0 tests only the beginning. The rest of the ident is left open, as it is
  // not known beforehand.
  ASSERT_EQ(ident.rfind("flow bot_local_TESTUSDT_2024-03-01_2024-03-03_", 0), 0u) << ident;
  EXPECT_EQ(stored(ident)->getBackTestRequest()->getPreFetchBar(), 25);  // from the greatest parameter value
  EXPECT_EQ(awaitListed(ident, {"FINISHED", "ERROR", "CANCEL"}, 60s), "FINISHED") << stored(ident)->getNote().value_or("");
  EXPECT_EQ(stored(ident)->getTotalBackTestRunDone().load(), 2);

  // "profit-" asks for the greatest profit first. The check below allows equal profits, since two
  // runs may earn the same.
  const std::string query = "/api/backtestrun?ident=" + ident + "&sortBy=profit-&page=1&pageSize=10";
  const auto page = client().Get(query.c_str());
  ASSERT_TRUE(page);
  ASSERT_EQ(page->status, 200) << page->body;
  const auto runs = BackTestRunResponse::fromJson(page->body);
  EXPECT_EQ(runs.getTotalBackTestRun(), 2);
  ASSERT_EQ(runs.getBackTestRuns()->size(), 2u);
  const BackTestRun& best = (*runs.getBackTestRuns())[0];
  EXPECT_GE(best.getRunFigures().profit, (*runs.getBackTestRuns())[1].getRunFigures().profit);

  // The run's own position and length tell the server where its result lies, so the equal profits
  // below show that they led to the right one.
  const std::string where = "/api/backtestresult?ident=" + ident +
                            "&position=" + std::to_string(best.getPosition()) + "&len=" + std::to_string(best.getLen());
  const auto resultAnswer = client().Get(where.c_str());
  ASSERT_TRUE(resultAnswer);
  ASSERT_EQ(resultAnswer->status, 200) << resultAnswer->body.substr(0, 300);
  const BackTestResult result = BackTestResult::fromJson(resultAnswer->body);
  EXPECT_EQ(result.getRunFigures().profit, best.getRunFigures().profit);
  EXPECT_GT(result.getTradePointDtos()->size(), 0u);
  ASSERT_EQ(result.getChartDtos()->size(), 2u);
  for (const ChartDto& chart : *result.getChartDtos()) {
    ASSERT_FALSE(chart.getPlotList()->empty());
    // The first plot of each chart must hold a value for each of the 2880 candles, so the values
    // line up with the candles.
    EXPECT_EQ(chart.getPlotList()->front().getValues()->size(), static_cast<size_t>(kCandles)) << *chart.getName();
  }
  // Candles are written in the answer but not read back by the document.
  size_t candles = 0;
  // Counts the key in the raw text, starting one character past each hit. This gives 2880 only if
  // the key occurs once per candle and nowhere else in the answer.
  for (size_t at = resultAnswer->body.find("\"beginTime\":"); at != std::string::npos; at = resultAnswer->body.find("\"beginTime\":", at + 1)) {
    ++candles;
  }
  EXPECT_EQ(candles, static_cast<size_t>(kCandles));

  // The export holds the stored run lines, in the order they finished.
  const std::string exportPath = "/api/backtestrun/export?ident=" + ident;
  const auto exported = client().Get(exportPath.c_str());
  ASSERT_TRUE(exported);
  EXPECT_EQ(exported->status, 200);
  const fs::path runList = fs::path(market::WorkingFolder::APP_FOLDER()) / "backtestrun" / (ident + ".btr");
  std::vector<BackTestRun> lines;
  const std::string text = common::readWholeFile(runList);
  // Takes each line up to but without its line end; text after the last line end would be left
  // out.
  for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(BackTestRun::fromJson(std::string_view(text).substr(start, end - start)));
  }
  ASSERT_EQ(lines.size(), 2u);
  // The expected text comes from the same function the handler uses, so this proves which runs are
  // exported and in what order, not the CSV format itself.
  EXPECT_EQ(exported->body, backTestRunsToCsv(lines));
  EXPECT_EQ(stop(), 0);
}

// Stops the program with one backtest in the middle of its runs and another still in its upload,
// and expects both to be cancelled in time, with the log lines in a fixed order.
TEST_F(BackTestFlowTest, StopSignalCancelsTheHeldBacktestsWithinTheDeadline) {
  const fs::path csv = writeCandles(root_.path() / "candles" / "TESTUSDT-1m.csv");
  testing::TestBot bot;
  bots::serveEntryStrategy(bot, {});
  // The first backtest's runs and the second backtest's upload never get an answer.
  bot.answer<testing::pb::GetTimeTravelRequest>(testing::Hold{});
  serve();

  const std::string running = submit(backTestRequest(csv, bot.target(), "15,25"));
  // Both runs of the first backtest must have reached the bot before the second is submitted; then
  // it is certain that the first is past its upload.
  ASSERT_TRUE(bot.waitForRequests<testing::pb::GetTimeTravelRequest>(2, 30s));
  // Set only now, because an earlier hold would have caught the upload of the first backtest as
  // well.
  bot.answer<testing::pb::CreateBackTestRequest>(testing::Hold{});
  const std::string uploading = submit(backTestRequest(csv, bot.target(), "30"));
  // The count of 2 includes the first backtest's upload, which was answered; the second request is
  // the one being held.
  ASSERT_TRUE(bot.waitForRequests<testing::pb::CreateBackTestRequest>(2, 30s));
  ASSERT_NE(running, uploading);

  const auto sent = std::chrono::steady_clock::now();
  EXPECT_EQ(stop(30s), 0);
  // The limit is the sum of the program's two budgets. The 30 seconds given to stop only bound how
  // long the test itself waits.
  EXPECT_LT(std::chrono::steady_clock::now() - sent, Main::kShutdownBudget + Main::kWorkerStopBudget);
  for (const std::string& ident : {running, uploading}) {
    EXPECT_EQ(stored(ident)->getStatus(), BackTestStatus::CANCEL) << ident;
  }
  const std::string out = program_->output();
  // Gives the position of a line in the output, so that smaller means earlier. A missing line
  // gives npos, the greatest size_t: it fails on the left of a less-than but passes on the right,
  // which is why some lines are also checked for being there.
  const auto lineOf = [&](const std::string& text) { return out.find("marovex.web.Main: " + text); };
  ASSERT_NE(lineOf("Shutdown hook called. Exiting..."), std::string::npos) << out;
  EXPECT_LT(lineOf("Shutdown hook called. Exiting..."), lineOf("Shutting down queue, Dont force close here"));
  EXPECT_LT(lineOf("Shutting down queue, Dont force close here"), lineOf("Cancelling backtest " + running));
  EXPECT_LT(lineOf("Shutting down queue, Dont force close here"), lineOf("Cancelling backtest " + uploading));
  EXPECT_LT(lineOf("Cancelling backtest " + running), lineOf("Shutting down " + running + " workers"));
  EXPECT_NE(lineOf("Cancelling backtest " + uploading), std::string::npos) << out;
  EXPECT_TRUE(std::regex_search(out, std::regex("Main: Shutting down .* workers\n(.*\n)*.*Main: Shutdown done\n$"))) << out;
}

}  // namespace
}  // namespace marovex::web

namespace marovex::web {
namespace {

// A failure must outlast a later stop: run 15 fails while 25 and 35 are held, and neither stopping
// those two nor the next start may turn the ERROR into another status.
TEST_F(BackTestFlowTest, AFailedBacktestStoppedWhileItsOtherRunsGoStaysErrorAfterTheRestart) {
  const fs::path csv = writeCandles(root_.path() / "candles" / "TESTUSDT-1m.csv");
  testing::TestBot bot;
  answerByEvery(bot, {{"15", ::grpc::Status(::grpc::StatusCode::INTERNAL, "no every 15")}, {"25", std::nullopt}, {"35", std::nullopt}});
  serve();
  // With three workers each run has its own. With two, the held runs could take both, run 15 would
  // never start and the wait for three requests could not end.
  const std::string ident = submit(withWorkers(backTestRequest(csv, bot.target(), "15,25,35"), 3));
  ASSERT_TRUE(bot.waitForRequests<testing::pb::GetTimeTravelRequest>(3, 30s));
  // The stop may come only after the failure is on disk; otherwise the test would not show that an
  // existing ERROR is kept.
  ASSERT_TRUE(testing::waitUntil([&] { return stored(ident)->getStatus() == BackTestStatus::ERROR; }));

  EXPECT_EQ(stop(30s), 0);
  const auto record = stored(ident);
  EXPECT_EQ(record->getStatus(), BackTestStatus::ERROR);
  ASSERT_TRUE(record->getNote());
  EXPECT_NE(record->getNote()->find("INTERNAL: no every 15"), std::string::npos) << *record->getNote();
  // Interrupting the held runs must leave no trace in the note, which keeps the real cause, nor an
  // error line in the log.
  EXPECT_EQ(record->getNote()->find("Thread interrupted"), std::string::npos) << *record->getNote();
  EXPECT_EQ(program_->output().find("Error in backtest config every=25"), std::string::npos) << program_->output();

  serveAgain();
  // Names every status the test expects could appear, so the first one listed comes back whatever
  // it is, and a wrong one fails at once.
  EXPECT_EQ(awaitListed(ident, {"ERROR", "CANCEL", "FINISHED", "RUNNING", "WAITING"}, 30s), "ERROR") << program_->output();
  EXPECT_EQ(stop(), 0);
}

// Kills the program when run lines are already stored and expects the next start to settle each
// record by its number of lines: 2 of 2 is FINISHED, 2 of 3 is CANCEL.
TEST_F(BackTestFlowTest, ABacktestKilledWithItsRunsStoredIsSettledFromThemAtTheNextStart) {
  const fs::path csv = writeCandles(root_.path() / "candles" / "TESTUSDT-1m.csv");
  testing::TestBot bot;
  answerByEvery(bot, {{"35", std::nullopt}});  // 15 and 25 are answered, 35 never
  serve();
  const std::string allStored = submit(withWorkers(backTestRequest(csv, bot.target(), "15,25"), 2));
  const std::string runsLeft = submit(withWorkers(backTestRequest(csv, bot.target(), "15,25,35"), 3));
  // Watches the run files rather than the records, as the kill has to follow the last line
  // closely.
  ASSERT_TRUE(testing::waitUntil([&] { return runLines(allStored) == 2 && runLines(runsLeft) == 2; })) << program_->output();
  kill();  // right after the last run lines, before the records say so

  serveAgain();
  // Read as soon as the new program has given its address, so the records must be settled before
  // it begins to serve.
  EXPECT_EQ(stored(allStored)->getStatus(), BackTestStatus::FINISHED);
  EXPECT_EQ(stored(allStored)->getTotalBackTestRunDone().load(), 2);
  EXPECT_EQ(stored(runsLeft)->getStatus(), BackTestStatus::CANCEL);
  EXPECT_EQ(stored(runsLeft)->getTotalBackTestRunDone().load(), 2);
  EXPECT_EQ(awaitListed(allStored, {"FINISHED", "CANCEL"}, 30s), "FINISHED");
  EXPECT_EQ(awaitListed(runsLeft, {"FINISHED", "CANCEL"}, 30s), "CANCEL");
  EXPECT_EQ(stop(), 0);
}

// Builds the remains of a crash by hand, with no program running, and checks what the start makes
// of them.
TEST_F(BackTestFlowTest, TheStartSettlesRecordsAndRemovesTemporariesLeftByACrash) {
  const fs::path app = market::WorkingFolder::APP_FOLDER();
  BackTestCollection store;
  // `total` is the number of runs planned, `done` the number the record claims, and `lines` the
  // number of runs really stored. The last two may differ, as after a crash.
  const auto prepare = [&](const std::string& ident, int32_t total, int32_t done, int lines) {
    BackTest record;
    record.setIdent(ident);
    record.setTotalBackTestRun(total);
    record.setTotalBackTestRunDone(done);
    store.save(record);
    for (int i = 0; i < lines; ++i) {
      BackTestRun run(OrderedMap{{"every", std::to_string(i)}});
      run.setIdent(ident);
      run.setDone(true);
      store.saveBackTestRun(run);
    }
  };
  // All 5 runs are stored though the record says 3, so the start must correct the count to 5 and
  // set FINISHED.
  prepare("all-stored", 5, 3, 5);
  // With 28 of 30 runs stored the backtest is incomplete: it becomes CANCEL, and its count goes
  // from 0 to 28.
  prepare("waiting-with-runs", 30, 0, 28);
  // A process that has ended, whose temporaries are left.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // _exit ends the child without running exit handlers or flushing buffers copied from the test
  // process.
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  // The child has been waited for, so its number no longer belongs to it. The temporary names
  // below carry this number as their writer's.
  const std::string gone = std::to_string(child);
  const std::vector<fs::path> temporaries = {
      app / "backtest" / ("all-stored.bt." + gone + "-3.tmp"),
      app / "backtestresult" / ("all-stored.cndl." + gone + "-4.tmp"),
      app / "online" / ("bot-X-y-1.ol." + gone + "-9.tmp"),
  };
  for (const fs::path& file : temporaries) testing::writeTestFile(file, "half a record");
  // Ends in .tmp too, but carries no process number, so the cleanup must leave it alone.
  testing::writeTestFile(app / "backtest" / "my-notes.tmp", "the user's");

  serve();
  for (const fs::path& file : temporaries) EXPECT_FALSE(fs::exists(file)) << file;
  EXPECT_TRUE(fs::exists(app / "backtest" / "my-notes.tmp"));
  EXPECT_EQ(stored("all-stored")->getStatus(), BackTestStatus::FINISHED);
  EXPECT_EQ(stored("all-stored")->getTotalBackTestRunDone().load(), 5);
  EXPECT_EQ(stored("waiting-with-runs")->getStatus(), BackTestStatus::CANCEL);
  EXPECT_EQ(stored("waiting-with-runs")->getTotalBackTestRunDone().load(), 28);
  EXPECT_EQ(awaitListed("waiting-with-runs", {"CANCEL"}, 30s), "CANCEL");
  EXPECT_EQ(stop(), 0);
}

}  // namespace
}  // namespace marovex::web
