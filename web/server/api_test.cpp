// The JSON API of the real program: stored files laid out with the stores in the program's HOME, then
// every route asked over HTTP with good and bad input.
#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <chrono>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "common/file_util.h"
#include "market/source/working_folder.h"
#include "testing/fake_exchange/fake_exchange.h"
#include "testing/test_bot/live_bot_answers.h"
#include "testing/test_bot/test_bot.h"
#include "testing/support/full_folder.h"
#include "testing/support/wait_until.h"
#include "testing/support/workbench_fixture.h"
#include "web/document/back_test.h"
#include "web/document/back_test_result.h"
#include "web/document/online.h"
#include "web/document/responses.h"
#include "web/store/back_test_collection.h"
#include "web/store/online_collection.h"

namespace marovex::web {
namespace {

namespace fs = std::filesystem;

class ApiTest : public testing::WorkbenchTest {
 protected:
  ApiTest() : WorkbenchTest(MAROVEX_PROGRAM) {}

  // The status starts at -1, which no HTTP answer has, so a request that got no response fails the
  // status comparison instead of passing unnoticed.
  struct Answer {
    int status = -1;
    std::string body;
    std::string contentType;
  };

  // Built on first use and kept for the rest of the test. It reads port_ at that moment, so the
  // first call belongs after serve().
  httplib::Client& client() {
    if (!client_) {
      client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
      client_->set_url_encode(false);  // paths go as written, escapes and all
    }
    return *client_;
  }

  // A false Result means no response arrived at all; reading through it would be invalid, so the
  // default Answer is returned instead.
  static Answer answerOf(const httplib::Result& res) {
    if (!res) return {};
    return {res->status, res->body, res->get_header_value("Content-Type")};
  }

  Answer get(const std::string& path) { return answerOf(client().Get(path.c_str())); }
  Answer post(const std::string& path, const std::string& body) {
    return answerOf(client().Post(path.c_str(), body, "application/json"));
  }

  struct BadCase {
    std::string path;
    int status;
    std::string body;
  };
  // Sends each path as a GET and wants the exact error text, not just the status. The checks are
  // EXPECT, so one wrong case does not hide the ones after it, and the path is printed to tell
  // them apart.
  void expectRefusals(const std::vector<BadCase>& cases) {
    for (const BadCase& c : cases) {
      const Answer answer = get(c.path);
      EXPECT_EQ(answer.status, c.status) << c.path;
      EXPECT_EQ(answer.body, c.body) << c.path;
      EXPECT_EQ(answer.contentType, "text/plain; charset=utf-8") << c.path;
    }
  }

  // The priority decides the place in the list, higher first. The total of 2 runs is only a figure
  // in the record; no run is written here, which the run tests use to tell the record's figure
  // from the stored runs.
  static void storeBackTest(const std::string& ident, BackTestStatus status, int64_t priority) {
    BackTest backTest;
    backTest.setIdent(ident);
    backTest.setStatus(status);
    backTest.setPriority(priority);
    backTest.setTotalBackTestRun(2);
    BackTestCollection().save(backTest);
  }

  static BackTestRun storeRun(const std::string& ident, OrderedMap config, double profit) {
    BackTestRun run(std::move(config));
    run.setIdent(ident);
    run.setId(run.getId());
    run.setDone(true);
    run.getRunFigures().profit = profit;
    run.getRunFigures().fee = 0.0002;
    run.getRunFigures().numWin = 3;
    BackTestCollection().saveBackTestRun(run);
    return run;
  }

  std::unique_ptr<httplib::Client> client_;
};

// The values of `key` in a JSON text, in order ("ident":"x" gives x).
std::vector<std::string> textsOf(const std::string& json, const std::string& key) {
  std::vector<std::string> found;
  // The marker includes the value's opening quote, so a null or numeric value under the same key
  // is skipped.
  const std::string marker = "\"" + key + "\":\"";
  for (size_t at = json.find(marker); at != std::string::npos; at = json.find(marker, at + 1)) {
    // For {"ident":"x"} the marker is found at 1 and is 9 characters long, so the value starts at
    // 10 and ends before the quote at 11. A value must not contain an escaped quote, as the text
    // stops at the next one.
    const size_t start = at + marker.size();
    found.push_back(json.substr(start, json.find('"', start) - start));
  }
  return found;
}

TEST_F(ApiTest, ListsBacktestsNewestFirstInPages) {
  storeBackTest("old", BackTestStatus::FINISHED, 1);
  storeBackTest("abandoned", BackTestStatus::RUNNING, 2);  // no worker holds it
  storeBackTest("new", BackTestStatus::ERROR, 3);
  serve();

  const Answer first = get("/api/backtest?page=1&pageSize=2");
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.contentType, "application/json");
  EXPECT_EQ(textsOf(first.body, "ident"), (std::vector<std::string>{"new", "abandoned"}));
  EXPECT_EQ(textsOf(first.body, "status"), (std::vector<std::string>{"ERROR", "CANCEL"}));
  EXPECT_EQ(textsOf(get("/api/backtest?page=%2B2&pageSize=2").body, "ident"), std::vector<std::string>{"old"});
  EXPECT_EQ(get("/api/backtest?page=1&pageSize=0").body, "[]");
  EXPECT_EQ(get("/api/backtest?page=2&pageSize=3").body, "[]");  // starts right at the end
  EXPECT_EQ(get("/api/backtest?page=3&pageSize=2").body, "[]");  // past the end
  EXPECT_EQ(get("/api/backtest?page=2&pageSize=10").body, "[]");

  expectRefusals({
      {"/api/backtest?page=1", 400, "pageSize is missing"},
      {"/api/backtest?pageSize=1", 400, "page is missing"},
      {"/api/backtest?page=&pageSize=1", 400, "page must be a whole number from -2147483648 to 2147483647, not \"\""},
      {"/api/backtest?page=1.0&pageSize=1", 400, "page must be a whole number from -2147483648 to 2147483647, not \"1.0\""},
      {"/api/backtest?page=+1&pageSize=1", 400, "page must be a whole number from -2147483648 to 2147483647, not \" 1\""},
      {"/api/backtest?page=1&pageSize=2147483648", 400,
       "pageSize must be a whole number from -2147483648 to 2147483647, not \"2147483648\""},
      {"/api/backtest?page=0&pageSize=2", 400, "Page 0 is out of range: pages are counted from 1"},
      {"/api/backtest?page=-3&pageSize=0", 400, "Page -3 is out of range: pages are counted from 1"},
      {"/api/backtest?page=1&pageSize=-1", 400, "Page size -1 is out of range: it may not be negative"},
  });
  EXPECT_EQ(stop(), 0);
}

TEST_F(ApiTest, PagesSortedRunsAndExportsThemAsCsv) {
  const std::string ident = "my+bot 1_local_X_2024-01-01_2024-02-01_2024-02-02-10-11";
  const std::string query = "ident=my%2Bbot%201_local_X_2024-01-01_2024-02-01_2024-02-02-10-11";
  storeRun(ident, OrderedMap{{"a", "1"}, {"b", "2"}}, 1000);
  storeRun(ident, OrderedMap{{"a", "1"}, {"b", "3"}}, -5.5);
  storeRun(ident, OrderedMap{{"a", "2"}, {"b", "3"}}, 12.25);
  storeBackTest("no-runs", BackTestStatus::FINISHED, 1);
  serve();

  const Answer top = get("/api/backtestrun?" + query + "&sortBy=profit-&page=1&pageSize=2");
  EXPECT_EQ(top.status, 200);
  EXPECT_EQ(top.contentType, "application/json");
  const auto topPage = BackTestRunResponse::fromJson(top.body);
  EXPECT_EQ(topPage.getTotalBackTestRun(), 3);
  ASSERT_EQ(topPage.getBackTestRuns()->size(), 2u);
  EXPECT_EQ((*topPage.getBackTestRuns())[0].getRunFigures().profit, 1000);
  EXPECT_EQ((*topPage.getBackTestRuns())[1].getRunFigures().profit, 12.25);
  const auto lowest = BackTestRunResponse::fromJson(get("/api/backtestrun?" + query + "&sortBy=profit%2B&page=1&pageSize=1").body);
  EXPECT_EQ((*lowest.getBackTestRuns())[0].getRunFigures().profit, -5.5);
  EXPECT_EQ(get("/api/backtestrun?ident=no-runs&page=1&pageSize=10").body, R"({"backTestRuns":[],"totalBackTestRun":0})");
  EXPECT_EQ(get("/api/backtestrun?" + query + "&sortBy=profit-&page=3&pageSize=2").body,
            R"({"backTestRuns":[],"totalBackTestRun":3})");  // past the end

  const Answer csv = get("/api/backtestrun/export?" + query);
  EXPECT_EQ(csv.status, 200);
  EXPECT_EQ(csv.contentType, "text/csv");
  const std::string figures = ",0,3,0,0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0,0.0,0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0\n";
  EXPECT_EQ(csv.body,
            "config,Profit,Fee,Pnl,numLoss,numWin,winStreak,loseStreak,drawDownByUsd,drawDownByPercent,runUpVal,runUpPer,"
            "grossProfit,grossLoss,netProfit,avgProfit,avgLoss,profitFactor,payoffRatio,expectedPayoff,maxLossStreak,"
            "avgLossStreak,maxWinStreak,avgWinStreak,avgHoldingHours,avgHoldingWinningHours,avgHoldingLosingHours,"
            "winRate,lossRate,standardDeviationProfit,standardDeviationLoss,avgProfitability,profitToDrawdownRatio,"
            "expectancy\n"
            "a=1;b=2,1000.0,2.0E-4,0.0" + figures +
            "a=1;b=3,-5.5,2.0E-4,0.0" + figures +
            "a=2;b=3,12.25,2.0E-4,0.0" + figures);

  expectRefusals({
      {"/api/backtestrun/export?ident=no-runs", 404, "BackTestRun not found"},
      {"/api/backtestrun/export?ident=nobody", 404, "BackTestRun not found"},
      {"/api/backtestrun/export", 400, "ident is missing"},
      {"/api/backtestrun/export?ident=..%2Fbacktest%2Fno-runs", 400,
       "Invalid ident \"../backtest/no-runs\": an ident is 1 to 200 bytes without \"/\", \"\\\" or control characters, "
       "and not \".\" or \"..\""},
      {"/api/backtestrun?" + query + "&page=1&pageSize=2", 400, "sortBy must be a field name followed by + or -"},
      {"/api/backtestrun?" + query + "&sortBy=profits-&page=1&pageSize=2", 400, "Error accessing field: profits"},
      {"/api/backtestrun?" + query + "&sortBy=config-&page=1&pageSize=2", 400, "Field is not comparable: config"},
      {"/api/backtestrun?" + query + "&sortBy=profit-&page=0&pageSize=2", 400, "Page 0 is out of range: pages are counted from 1"},
      {"/api/backtestrun?ident=no-runs&sortBy=profit-&page=0&pageSize=2", 400, "Page 0 is out of range: pages are counted from 1"},
      {"/api/backtestrun?ident=no-runs&sortBy=profit-&page=1&pageSize=-2", 400,
       "Page size -2 is out of range: it may not be negative"},
      {"/api/backtestrun?" + query + "&sortBy=profit-&page=1", 400, "pageSize is missing"},
      {"/api/backtestrun?sortBy=profit-&page=1&pageSize=2", 400, "ident is missing"},
      {"/api/backtestrun?ident=.&page=1&pageSize=2", 400,
       "Invalid ident \".\": an ident is 1 to 200 bytes without \"/\", \"\\\" or control characters, and not \".\" or \"..\""},
  });
  EXPECT_EQ(stop(), 0);
}

TEST_F(ApiTest, AnswersAResultWithItsCandlesAndPlots) {
  const std::string ident = "bot_local_X_2024-01-01_2024-02-01_2024-02-02-10-11";
  BackTestCollection store;
  store.saveCandles(ident, {CandleDto(0, 59'999, 1.5, 2.5, 3.0, 1.0, 10.0), CandleDto(60'000, 119'999, 2.5, 2.0, 2.75, 1.75, 4.0)});
  BackTestResult result;
  result.getRunFigures().profit = 42.5;
  PlotDto plot;
  plot.setName("average");
  plot.setColor("#123456");
  plot.setStyle("line");
  plot.setValues(std::vector<double>{2.0, 2.25});
  ChartDto chart;
  chart.setName("price");
  chart.setPlotList(std::vector<PlotDto>{plot});
  result.setChartDtos(std::vector<ChartDto>{chart});
  const ResultBlock block = store.saveBackTestResult(ident, result);
  const auto fileSize = static_cast<int64_t>(fs::file_size(fs::path(market::WorkingFolder::APP_FOLDER()) / "backtestresult" / (ident + ".bts")));
  BackTestRun line(OrderedMap{{"a", "1"}});
  line.setIdent(ident);
  line.setPosition(block.position);
  line.setLen(block.len);
  store.saveBackTestRun(line);
  serve();

  const std::string where = "/api/backtestresult?ident=" + ident + "&position=" + std::to_string(block.position) + "&len=";
  const Answer answer = get(where + std::to_string(block.len));
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.contentType, "application/json");
  EXPECT_NE(answer.body.find(R"("candleDtos":[{"beginTime":0,"endTime":59999,"open":1.5,"close":2.5,"high":3.0,"low":1.0,"volume":10.0},{"beginTime":60000,)"),
            std::string::npos) << answer.body;
  const BackTestResult read = BackTestResult::fromJson(answer.body);
  EXPECT_EQ(read.getRunFigures().profit, 42.5);
  ASSERT_EQ(read.getChartDtos()->size(), 1u);
  const auto& plots = *(*read.getChartDtos())[0].getPlotList();
  ASSERT_EQ(plots.size(), 1u);
  EXPECT_EQ(*plots[0].getName(), "average");
  EXPECT_EQ(*plots[0].getValues(), (std::vector<double>{2.0, 2.25}));

  const std::string position = "&position=" + std::to_string(block.position);
  expectRefusals({
      {"/api/backtestresult?ident=nobody" + position + "&len=" + std::to_string(block.len), 404, "BackTestResult not found"},
      {"/api/backtestresult?ident=" + ident + "&position=0&len=" + std::to_string(fileSize + 1), 404, "BackTestResult not found"},
      {"/api/backtestresult?ident=" + ident + "&position=" + std::to_string(fileSize) + "&len=1", 404, "BackTestResult not found"},
      {"/api/backtestresult?ident=" + ident + "&position=-1&len=10", 400, "position must not be negative"},
      {where + "0", 400, "len must be positive"},
      {where + "ten", 400, "len must be a whole number from -9223372036854775808 to 9223372036854775807, not \"ten\""},
      {"/api/backtestresult?ident=" + ident + "&len=10", 400, "position is missing"},
      // Ranges that hold no block, and a len no block can have.
      {"/api/backtestresult?ident=" + ident + "&position=" + std::to_string(block.position + 1) + "&len=" +
           std::to_string(block.len),
       404, "BackTestResult not found"},
      {where + std::to_string(block.len - 10), 404, "BackTestResult not found"},
      {where + "1", 404, "BackTestResult not found"},
      {"/api/backtestresult?ident=unknown-ident" + position + "&len=" + std::to_string(block.len), 404,
       "BackTestResult not found"},
      {where + "9999999999", 400, "len must be at most 2147483647"},
  });
  EXPECT_EQ(stop(), 0);
  EXPECT_EQ(program_->output().find(" ERROR "), std::string::npos) << program_->output();
}

TEST_F(ApiTest, ListsAndShowsLiveRuns) {
  for (const auto& [ident, start] : std::map<std::string, int64_t>{{"bot-BTCUSDT-binance_future-1", 1}, {"bot-ETHUSDT-binance_future-2", 2}}) {
    auto request = std::make_shared<OnlineRequest>();
    request->setBotName("bot");
    request->setPreFetchBar(10);
    request->setInitBalance(1000);
    request->setMakerFee(0.0002);
    request->setTakerFee(0.0004);
    Online online;
    online.setIdent(ident);
    online.setOnlineRequest(request);
    online.setStatus(OnlineStatus::RUNNING);
    online.setStartTime(start);
    OnlineCollection().save(online);
  }
  serve();

  const Answer list = get("/api/online?page=1&pageSize=10");
  EXPECT_EQ(list.status, 200);
  EXPECT_EQ(textsOf(list.body, "ident"), (std::vector<std::string>{"bot-ETHUSDT-binance_future-2", "bot-BTCUSDT-binance_future-1"}));
  // Left RUNNING, and no worker holds them: an earlier start did not see them to their end.
  EXPECT_EQ(textsOf(list.body, "status"), (std::vector<std::string>{"ERROR", "ERROR"}));

  const Answer one = get("/api/getOnlineById?ident=bot-BTCUSDT-binance_future-1");
  EXPECT_EQ(one.status, 200);
  EXPECT_EQ(one.contentType, "application/json");
  const fs::path file = fs::path(market::WorkingFolder::APP_FOLDER()) / "online" / "bot-BTCUSDT-binance_future-1.ol";
  EXPECT_EQ(one.body, common::readWholeFile(file));  // as stored, status included

  expectRefusals({
      {"/api/getOnlineById?ident=bot-XRPUSDT-binance_future-3", 404, "Online not found"},
      {"/api/getOnlineById", 400, "ident is missing"},
      {"/api/online?page=1&pageSize=x", 400, "pageSize must be a whole number from -2147483648 to 2147483647, not \"x\""},
      {"/api/online?page=0&pageSize=10", 400, "Page 0 is out of range: pages are counted from 1"},
      {"/api/online?page=1&pageSize=-1", 400, "Page size -1 is out of range: it may not be negative"},
  });
  EXPECT_EQ(get("/api/online?page=2&pageSize=10").body, "[]");  // past the end
  EXPECT_EQ(get("/api/online?page=3&pageSize=1").body, "[]");
  EXPECT_EQ(stop(), 0);
}

TEST_F(ApiTest, RefusesAndServesPagesAlikeWithNothingStored) {
  serve();
  EXPECT_EQ(get("/api/backtest?page=2&pageSize=10").body, "[]");
  EXPECT_EQ(get("/api/online?page=2&pageSize=10").body, "[]");
  expectRefusals({
      {"/api/backtest?page=0&pageSize=10", 400, "Page 0 is out of range: pages are counted from 1"},
      {"/api/backtest?page=1&pageSize=-1", 400, "Page size -1 is out of range: it may not be negative"},
      {"/api/online?page=0&pageSize=10", 400, "Page 0 is out of range: pages are counted from 1"},
      {"/api/online?page=-1&pageSize=-1", 400, "Page -1 is out of range: pages are counted from 1"},
      {"/api/backtestrun?ident=nothing&sortBy=profit-&page=0&pageSize=10", 400,
       "Page 0 is out of range: pages are counted from 1"},
  });
  EXPECT_EQ(stop(), 0);
}

// The program is pointed at the fake exchange through an environment variable, so the test decides
// what the exchange says and can change it while the program runs.
TEST_F(ApiTest, ListsTheExchangesCoinsOnlyForItsExactName) {
  testing::FakeExchange exchange;
  // The exchange fails first. The client must see only the fixed 500 text, without the exchange's
  // "busy", and the same request must succeed once the exchange recovers, so a failure is not
  // remembered.
  exchange.setError("/fapi/v1/exchangeInfo", 503, -1, "busy");
  serve({{"MAROVEX_API_BASE_URL", exchange.baseUrl()}});

  const Answer failing = get("/api/coininfo?exchange=binance_future");
  EXPECT_EQ(failing.status, 500);
  EXPECT_EQ(failing.body, "Internal server error");

  // Left at the fake's defaults apart from the name; those defaults are the dates and precisions
  // expected for BTCUSDT below.
  testing::FakeSymbol btc;
  btc.symbol = "BTCUSDT";
  testing::FakeSymbol halted;
  halted.symbol = "OLDUSDT";
  // A symbol in this state must be missing from the answer, although the exchange lists it between
  // the other two.
  halted.status = "SETTLING";
  testing::FakeSymbol eth;
  eth.symbol = "ETHUSDT";
  // Values unlike the defaults show that each field is taken from the exchange's answer for this
  // symbol, including a precision of 0.
  eth.deliveryDate = 7;
  eth.onboardDate = 8;
  eth.pricePrecision = 4;
  eth.quantityPrecision = 0;
  exchange.setResponse("/fapi/v1/exchangeInfo", 200, testing::FakeExchange::exchangeInfoJson({btc, halted, eth}));
  const Answer coins = get("/api/coininfo?exchange=binance_future");
  EXPECT_EQ(coins.status, 200);
  EXPECT_EQ(coins.contentType, "application/json");
  EXPECT_EQ(coins.body,
            R"([{"coin":"BTCUSDT","deliveryDate":4133404800000,"onboardDate":1569398400000,"zones":null,"pricePrecision":2,"quantityPrecision":3},)"
            R"({"coin":"ETHUSDT","deliveryDate":7,"onboardDate":8,"zones":null,"pricePrecision":4,"quantityPrecision":0}])");
  // The name is matched with its case. A different name, or none at all, is no error and gives an
  // empty list with status 200.
  for (const std::string path : {"/api/coininfo?exchange=BINANCE_FUTURE", "/api/coininfo?exchange=local", "/api/coininfo"}) {
    const Answer none = get(path);
    EXPECT_EQ(none.status, 200) << path;
    EXPECT_EQ(none.body, "[]") << path;
  }
  EXPECT_EQ(stop(), 0);
}

std::string backTestRequest(const std::string& preFetchBar, const std::string& indicatorParam, const std::string& more = "") {
  return R"({"exchange":"local","coin":"X","mainInterval":"/no/such/candles.csv","botPath":"127.0.0.1:1","botName":"bot",)"
         R"("initBalance":"1000","preFetchBar":)" + preFetchBar + R"(,"indicatorParam":)" + indicatorParam + more + "}";
}

// The records stored in one folder of the application folder (temporary files of a save under way aside).
size_t storedFiles(const std::string& folderName, const std::string& ending) {
  const fs::path folder = fs::path(market::WorkingFolder::APP_FOLDER()) / folderName;
  // directory_iterator throws on a folder that does not exist, and the folder may not have been
  // made yet, so that counts as no records.
  if (!fs::exists(folder)) return 0;
  return static_cast<size_t>(std::count_if(fs::directory_iterator(folder), fs::directory_iterator(),
                                           [&](const auto& entry) { return entry.path().extension() == ending; }));
}

TEST_F(ApiTest, ChecksBacktestSubmissionsBeforeStoringThem) {
  serve();
  const auto submit = [&](const std::string& field) {
    return answerOf(client().Post("/api/backtest", httplib::MultipartFormDataItems{{"backTestRequest", field, "", ""}}));
  };
  const struct {
    std::string preFetchBar;
    std::string indicatorParam;
    int32_t stored;
  } accepted[] = {
      {R"("")", R"({"rsi":"14,36,48","sma":"34,55,89"})", 89},
      {R"("150")", R"({"rsi":"14,36,48","sma":"34,55,89"})", 150},
      {"0", R"({"x":"5,7,"})", 7},
  };
  for (const auto& a : accepted) {
    const Answer answer = submit(backTestRequest(a.preFetchBar, a.indicatorParam));
    ASSERT_EQ(answer.status, 200) << answer.body;
    const std::string ident = textsOf(answer.body, "ident").at(0);
    const fs::path record = fs::path(market::WorkingFolder::APP_FOLDER()) / "backtest" / (ident + ".bt");
    EXPECT_EQ(BackTest::fromJson(common::readWholeFile(record))->getBackTestRequest()->getPreFetchBar(), a.stored) << a.preFetchBar;
  }
  // A plain form carries the field too.
  const auto plainForm = client().Post("/api/backtest", "backTestRequest=" + std::string(R"({"preFetchBar":1,"initBalance":1,"indicatorParam":{"x":"1"}})"),
                                       "application/x-www-form-urlencoded");
  ASSERT_TRUE(plainForm);
  EXPECT_EQ(plainForm->status, 200) << plainForm->body;

  const struct {
    std::string field;
    std::string answerStart;
  } refused[] = {
      {backTestRequest("0", "{}"), "preFetchBar is not given and there is no bot parameter value to take it from"},
      {backTestRequest(R"("")", R"({"x":"5,,7"})"), "preFetchBar is not given and \"\" of the bot parameter x is no number"},
      {backTestRequest(R"("")", R"({"x":"1e10"})"), "preFetchBar out of range"},
      {backTestRequest(R"("99999999999")", R"({"x":"5"})"), "backTestRequest is not a backtest request: "},
      {backTestRequest("5", R"({"x":"5"})", R"(,"botOrderType":"SOMETIMES")"), "backTestRequest is not a backtest request: "},
      {backTestRequest("5", R"({"x":"5"})", R"(,"numberWorker":"0")"), "The number of workers must be 1 to 256, not 0"},
      {backTestRequest("5", R"({"x":"5,,6"})"), "Indicator parameter \"x\" has an empty value in \"5,,6\""},
      {backTestRequest("5", R"({"x":"5"})", R"(,"botName":"a/b")"), "Invalid ident"},
      {"{", "backTestRequest is not a backtest request: "},
      {backTestRequest("-3", R"({"x":"5"})"), "preFetchBar must not be negative, not -3"},
      {backTestRequest(R"("")", R"({"x":"-10,-20"})"), "preFetchBar must not be negative, not -10"},
      {backTestRequest("5", R"({"x":"5"})", R"(,"initBalance":"0")"), "The initial balance must be a number above 0, not 0.0"},
      {backTestRequest("5", R"({"x":"5"})", R"(,"initBalance":-100)"), "The initial balance must be a number above 0, not -100.0"},
      {backTestRequest("5", R"({"x":"5"})", R"(,"initBalance":"NaN")"), "The initial balance must be a number above 0, not NaN"},
      {backTestRequest("5", R"({"x":"5"})", R"(,"makerFee":"-0.0002")"), "The maker fee must not be negative, not -2.0E-4"},
      {backTestRequest("5", R"({"x":"5"})", R"(,"takerFee":-1)"), "The taker fee must not be negative, not -1.0"},
      {backTestRequest("5", R"({"x":"5"})", R"(,"starDateStr":"junk")"), "starDateStr \"junk\" is not a date as yyyy-MM-dd"},
      {backTestRequest("5", R"({"x":"5"})", R"(,"endDateStr":"2024-13-01")"), "endDateStr \"2024-13-01\" is not a date as yyyy-MM-dd"},
      {backTestRequest("5", R"({"x":"5"})", R"(,"starDateStr":null)"), "starDateStr is missing: a date as yyyy-MM-dd is needed"},
      {backTestRequest("5", R"({"x":"5"})", R"(,"starDateStr":"2024-03-02","endDateStr":"2024-03-01")"),
       "The end date 2024-03-01 is before the start date 2024-03-02"},
      {backTestRequest("5", R"({"x":"5"})", R"(,"exchange":"binance_future","starDateStr":"2024-03-02","endDateStr":"2023-03-01")"),
       "The end date 2023-03-01 is before the start date 2024-03-02"},
  };
  for (const auto& r : refused) {
    const Answer answer = submit(r.field);
    EXPECT_EQ(answer.status, 400) << r.field;
    EXPECT_EQ(answer.body.rfind(r.answerStart, 0), 0u) << answer.body;
  }
  const Answer noField = answerOf(client().Post("/api/backtest", "{}", "application/json"));
  EXPECT_EQ(noField.status, 400);
  EXPECT_EQ(noField.body, "The form field backTestRequest is missing");
  EXPECT_EQ(storedFiles("backtest", ".bt"), 4u);
  EXPECT_EQ(stop(), 0);
}

// A complete request that is accepted unchanged. `changes` starts with a comma and goes last, so a
// key repeated there overrides the one above it, and a test can spoil a single field.
std::string liveRunRequest(const std::string& botPath, const std::string& changes = "") {
  return R"({"botOrderType":"MARKET","enableCloseMode":"false","preFetchBar":"10","initBalance":"1000",)"
         R"("makerFee":"0.0002","takerFee":"0.0004","indicatorParam":{"rsi":"14"},"coin":"BTCUSDT","mainInterval":"5m",)"
         R"("exchange":"binance_future","otherIntervals":[],"btcDomIntervals":[],"botPath":")" +
         botPath + R"(","botName":"bot")" + changes + "}";
}

TEST_F(ApiTest, TakesALiveRunAndStartsItOnceServing) {
  testing::FakeExchange exchange;
  testing::TestBot bot;
  bot.answer<testing::pb::CreateOnlineRunRequest>(::grpc::Status(::grpc::StatusCode::UNAVAILABLE, "the bot is down"));
  serve({{"MAROVEX_API_BASE_URL", exchange.baseUrl()}});

  const Answer created = post("/api/online", liveRunRequest(bot.target()));
  ASSERT_EQ(created.status, 200) << created.body;
  EXPECT_EQ(created.contentType, "application/json");
  std::smatch ident;
  ASSERT_TRUE(std::regex_match(created.body, ident, std::regex(R"re(\{"ident":"(bot-BTCUSDT-binance_future-\d+)","onlineId":null\})re")))
      << created.body;
  EXPECT_TRUE(bot.waitForRequests<testing::pb::CreateOnlineRunRequest>(1, std::chrono::seconds(20)));
  const Answer stored = get("/api/getOnlineById?ident=" + ident[1].str());
  EXPECT_EQ(stored.status, 200);
  EXPECT_NE(stored.body.find(R"("botPath":")" + bot.target() + "\""), std::string::npos) << stored.body;

  const struct {
    std::string body;
    std::string answerStart;
  } refused[] = {
      {"not json", "The body is not a live-run request: "},
      {"", "The body is not a live-run request: "},
      {R"({"botName":"bot","coin":"BTCUSDT","preFetchBar":"ten"})", "The body is not a live-run request: "},
      {liveRunRequest(bot.target(), R"(,"botOrderType":"SOMETIMES")"), "The body is not a live-run request: "},
      {R"({"botName":"bot","coin":"BTCUSDT","exchange":"binance_future"})", "A live run needs preFetchBar: the request has none"},
      {liveRunRequest(bot.target(), R"(,"botOrderType":"LIMIT_ORDER")"), "A live run places market entries only"},
      {liveRunRequest(bot.target(), R"(,"botName":"../bot")"), "The bot name, coin and exchange must make a plain file name"},
      {liveRunRequest(bot.target(), R"(,"preFetchBar":null)"), "A live run needs preFetchBar: the request has none"},
      {liveRunRequest(bot.target(), R"(,"preFetchBar":-10)"), "preFetchBar must not be negative, not -10"},
      {liveRunRequest(bot.target(), R"(,"initBalance":0)"), "The initial balance must be a number above 0, not 0.0"},
      {liveRunRequest(bot.target(), R"(,"initBalance":null)"), "The initial balance must be a number above 0, not 0.0"},
      {liveRunRequest(bot.target(), R"(,"initBalance":"-5")"), "The initial balance must be a number above 0, not -5.0"},
      {liveRunRequest(bot.target(), R"(,"makerFee":-0.0002)"), "The maker fee must be a number of 0 or more, not -2.0E-4"},
      {liveRunRequest(bot.target(), R"(,"takerFee":"Infinity")"), "The taker fee must be a number of 0 or more, not Infinity"},
  };
  for (const auto& r : refused) {
    const Answer answer = post("/api/online", r.body);
    EXPECT_EQ(answer.status, 400) << r.body;
    EXPECT_EQ(answer.body.rfind(r.answerStart, 0), 0u) << answer.body;
  }
  EXPECT_EQ(storedFiles("online", ".ol"), 1u);
  EXPECT_EQ(stop(), 0);
}

TEST_F(ApiTest, EndsWithinItsDeadlineWhileALiveRunWaitsForItsBot) {
  testing::FakeExchange exchange;
  testing::TestBot bot;
  // The bot receives the start request but gives no answer, which leaves the start-up pending for
  // as long as the test needs.
  bot.answer<testing::pb::CreateOnlineRunRequest>(testing::Hold{});
  serve({{"MAROVEX_API_BASE_URL", exchange.baseUrl()}});
  const Answer submitted = post("/api/online", liveRunRequest(bot.target()));
  ASSERT_EQ(submitted.status, 200);
  std::smatch found;
  ASSERT_TRUE(std::regex_match(submitted.body, found, std::regex(R"re(\{"ident":"([^"]+)","onlineId":null\})re")));
  const std::string ident = found[1].str();
  // Stopping before the bot has been called would test an idle program, so this wait makes sure
  // the start-up is really under way.
  ASSERT_TRUE(bot.waitForRequests<testing::pb::CreateOnlineRunRequest>(1, std::chrono::seconds(20)));

  // A steady clock is used since a change of the system time must not bend the measured span.
  const auto sent = std::chrono::steady_clock::now();
  EXPECT_EQ(stop(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(10));
  EXPECT_NE(program_->output().find("Main: Shutdown done\n"), std::string::npos) << program_->output();
  // The start-up was cancelled, and its record says the run never started.
  const auto record = OnlineCollection().getOnlineById(ident);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->getStatus(), OnlineStatus::ERROR);
  EXPECT_EQ(record->getNote().value_or("").rfind("Not started: the workbench stopped", 0), 0u)
      << record->getNote().value_or("");
}

// Drives a run into a half-protected position and asks the program to end right then. The bot
// reports a buy signal, the entry is placed, and the stop-loss order is held back while SIGTERM
// arrives. The program must wait, place the remaining order, write the trade to the record and
// only then exit.
TEST_F(ApiTest, AStopWhileAnEntryIsProtectedEndsOnlyOnceItsOrdersArePlacedWithTheTradeOnDisk) {
  namespace pb = testing::pb;
  testing::FakeExchange exchange;
  testing::TestBot bot;
  // A multiple of 300,000 ms, so the candle ends computed from it fall on five-minute bounds,
  // matching the request's mainInterval of 5m.
  const int64_t t0 = 1'700'006'400'000;
  const auto candle = [](int64_t endTime, double close) { return testing::liveCandle(5, endTime, close); };
  pb::CreateOnlineResponse created;
  created.set_onlineid("run-1");
  // Three past candles closing at 91, 92 and 93, the last ending at t0 + 900,000.
  for (int i = 1; i <= 3; ++i) *created.mutable_candles()->add_candles() = candle(t0 + i * 300'000, 90 + i);
  bot.answer<pb::CreateOnlineRunRequest>(created);
  // The stream starts without candles and is held open, so that the test can push one at the
  // moment it chooses.
  bot.streamCandles(testing::StreamScript{{}, ::grpc::Status::OK, /*holdOpen=*/true});
  pb::GetSignalResponse buy;
  buy.mutable_signal()->set_isbuy(true);
  bot.answer<pb::GetSignalRequest>(buy);
  pb::GetTradeMetadataResponse details;
  // For a buy at 95, the take profit of 110 lies above the entry and the stop loss of 85 below it.
  details.mutable_trademetadata()->set_amount(0.5);
  details.mutable_trademetadata()->set_takeprofitprice(110);
  details.mutable_trademetadata()->set_takestoplossprice(85);
  bot.answer<pb::GetTradeMetadataRequest>(details);
  // The bot holds its answer to the stop-loss order until the test lets it go.
  std::mutex gate;
  std::condition_variable opened;
  bool released = false;
  bot.answer<pb::CreateOrderRequest>([&](const pb::CreateOrderRequest& r) -> testing::Reply<pb::CreateOrderResponse> {
    // Only the stop loss is held. The entry is answered at once, so the position is open at the
    // exchange but has no protection yet.
    if (r.type() == pb::SL_MARKET) {
      std::unique_lock lock(gate);
      // The flag is tested before sleeping as well, so a release that comes first is not missed.
      // The limit of 30 seconds keeps a failing test from blocking the bot for good.
      opened.wait_for(lock, std::chrono::seconds(30), [&] { return released; });
    }
    pb::CreateOrderResponse answer;
    // Order id and payload are made from the order type's name, so the log line and the record
    // checked at the end show which order each value came from.
    answer.set_orderid(pb::OrderType_Name(r.type()));
    answer.set_executedprice(r.price());
    answer.set_payload(pb::OrderType_Name(r.type()) + " placed");
    answer.set_issuccess(true);
    return answer;
  });
  serve({{"MAROVEX_API_BASE_URL", exchange.baseUrl()}});
  const Answer submitted = post("/api/online", liveRunRequest(bot.target()));
  std::smatch found;
  ASSERT_TRUE(std::regex_match(submitted.body, found, std::regex(R"re(\{"ident":"([^"]+)","onlineId":null\})re")))
      << submitted.body;
  const std::string ident = found[1].str();
  // The candle is pushed to streams that are open, so the program must have connected first.
  ASSERT_TRUE(bot.waitForRequests<pb::StreamCandleRequest>(1, std::chrono::seconds(20)));
  pb::StreamCandleResponse item;
  *item.mutable_candle() = candle(t0 + 3 * 300'000, 95);
  // This candle ends when the last past candle does, but closes at 95 instead of 93. That 95 is
  // the entry price found in the log later.
  bot.pushToOpenStreams({item});
  ASSERT_TRUE(bot.waitForRequests<pb::CreateOrderRequest>(2, std::chrono::seconds(20)));  // the entry, the stop loss

  // The signal is sent directly because stop() gives back the exit code and so lasts until the
  // end, while the test still has to release the order in between.
  program_->signal(SIGTERM);
  // The log line proves that the shutdown has reached the waiting step. Releasing the order
  // earlier could let the program finish without ever having waited.
  EXPECT_TRUE(testing::waitUntil(
      [&] { return program_->output().find("Waiting for " + ident + " to finish placing its orders") != std::string::npos; },
      std::chrono::seconds(20)))
      << program_->output();
  // A wait of zero only looks whether the program has ended; no value means that it is still
  // running.
  EXPECT_FALSE(program_->waitForExit(std::chrono::milliseconds(0)).has_value()) << "ended with the entry unprotected";
  {
    // The flag is changed under the mutex the bot's handler waits with, so the change cannot slip
    // between its test and its sleep.
    std::lock_guard lock(gate);
    released = true;
  }
  opened.notify_all();
  EXPECT_EQ(program_->waitForExit(std::chrono::seconds(20)), 0);

  std::vector<pb::OrderType> types;
  for (const auto& r : bot.requests<pb::CreateOrderRequest>()) types.push_back(r.type());
  // When the signal was sent, the bot had seen only the first two orders. The take profit in third
  // place shows that the shutdown let the whole set be placed.
  EXPECT_EQ(types, (std::vector<pb::OrderType>{pb::MARKET, pb::SL_MARKET, pb::TP_MARKET}));
  const std::string out = program_->output();
  EXPECT_NE(out.find("Live run " + ident + " stopped with a position open at the exchange: buy 0.5 BTCUSDT entered at "
                     "95.0 by order MARKET, stop-loss order SL_MARKET, take-profit order TP_MARKET"),
            std::string::npos)
      << out;
  // The closing line is expected at the end of the output, so the report about the open position
  // has to come before it.
  EXPECT_TRUE(std::regex_search(out, std::regex("Main: Shutdown done\n$"))) << out;
  const auto record = OnlineCollection().getOnlineById(ident);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->getStatus(), OnlineStatus::FINISHED);
  ASSERT_TRUE(record->getTradePointDtos());
  ASSERT_EQ(record->getTradePointDtos()->size(), 1u);
  // One trade point, still in its entry state since nothing closed the position. The two payloads
  // are the bot's replies to the protecting orders, so the record was saved after both had been
  // answered.
  const TradePointDto& entry = record->getTradePointDtos()->at(0);
  EXPECT_EQ(entry.getStatus(), "entry");
  EXPECT_EQ(entry.getStoplossOrderPayload(), "SL_MARKET placed");
  EXPECT_EQ(entry.getTakeProfitOrderPayload(), "TP_MARKET placed");
  EXPECT_NE(record->getNote().value_or("").find("position open at the exchange"), std::string::npos)
      << record->getNote().value_or("");
}

TEST_F(ApiTest, ASubmissionOnAFullDiskAnswersTheCauseAndStoresNothing) {
  testing::TestBot bot;
  serve();
  const fs::path app(market::WorkingFolder::APP_FOLDER());
  const struct {
    const char* folder;
    std::function<Answer()> submit;
  } cases[] = {
      {"backtest",
       [&] {
         return answerOf(client().Post(
             "/api/backtest",
             httplib::MultipartFormDataItems{{"backTestRequest", backTestRequest("5", R"({"x":"5"})"), "", ""}}));
       }},
      {"online", [&] { return post("/api/online", liveRunRequest(bot.target())); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    const testing::FullFolder full(app / c.folder);
    if (!full.mounted()) GTEST_SKIP() << "no right to mount a full filesystem here";
    const Answer answer = c.submit();
    EXPECT_EQ(answer.status, 507) << answer.body;
    EXPECT_EQ(answer.body.rfind("No space left on device: ", 0), 0u) << answer.body;
    EXPECT_NE(answer.body.find(app.string() + "/" + c.folder + "/"), std::string::npos) << answer.body;
    EXPECT_EQ(answer.contentType, "text/plain; charset=utf-8");
    EXPECT_EQ(storedFiles(c.folder, c.folder == std::string("online") ? ".ol" : ".bt"), 0u);
    EXPECT_EQ(std::distance(fs::directory_iterator(app / c.folder), fs::directory_iterator()), 1) << "a file left";
  }
  EXPECT_EQ(stop(), 0);
}

// A request that misses a route by method or by path gets 404.
TEST_F(ApiTest, RoutesOnlyTheirMethodAndExactPath) {
  serve();
  httplib::Client client("127.0.0.1", port_);
  // The path exists for GET and POST, yet DELETE is answered with 404 and not 405.
  const auto wrongMethod = client.Delete("/api/backtest");
  ASSERT_TRUE(wrongMethod);
  EXPECT_EQ(wrongMethod->status, 404);
  // The query is a valid one, so the extra slash alone makes the difference: paths are compared
  // exactly.
  const auto trailingSlash = client.Get("/api/backtest/?page=1&pageSize=1", {{"Accept", "application/json"}});
  ASSERT_TRUE(trailingSlash);
  EXPECT_EQ(trailingSlash->status, 404);
  EXPECT_EQ(stop(), 0);
}

}  // namespace
}  // namespace marovex::web
