// The program's resident memory as people use it: the real workbench (build/web/marovex) with the real test
// bot program (marovex-starter-bot) on loopback, local CSV data in a temporary HOME, spoken to over HTTP.
//
// "MonthBacktestsInARow" submits eight month-long backtests of one-minute bars (43,200 bars, 16 runs each)
// one after another, each once its predecessor is listed FINISHED, and reads the program's resident set
// (VmRSS) 6 seconds after each (a saver period and a second); with `fees` 1 each backtest has its own maker fee. It reports the level after
// the 2nd (the baseline) and after the 8th, and their ratio (target: at most 1.5), and the seconds the eight
// took from submission to FINISHED.
//
// "ReadingLoadThenIdle" runs the same eight backtests, then 4 rounds of 50 keep-alive clients, each fetching
// 4 run results (a month's result, about 7 MB of JSON); it reports the level before the load, the highest
// level seen during it, and the level a minute after it ended, as ratios to the level after the 2nd
// backtest (target: at most 1.5 a minute after).
//
// Settings of the environment (MALLOC_ARENA_MAX, LD_PRELOAD, but no MAROVEX_* setting) reach the program,
// so runs compare allocators; MAROVEX_BENCH_PROGRAM names another build or a wrapper (a heap profiler).

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/month_csv.h"
#include "bench/program_under_test.h"
#include "common/file_util.h"
#include "testing/support/running_program.h"
#include "testing/support/temporary_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using marovex::bench::residentMB;
using marovex::testing::RunningProgram;

constexpr int kBackTests = 8;
constexpr int kRunsEach = 16;
// A level is read this long after a backtest is listed FINISHED: the job saver's period and a second.
constexpr auto kSettle = 6s;

std::unique_ptr<httplib::Client> clientOf(int port) {
  auto client = std::make_unique<httplib::Client>("127.0.0.1", port);
  client->set_keep_alive(true);
  client->set_decompress(false);
  client->set_default_headers({{"Accept-Encoding", "identity"}});
  client->set_read_timeout(300, 0);
  return client;
}

// The workbench and its bot, each its own process, in a temporary HOME.
class Workbench {
 public:
  Workbench() {
    csv_ = root_.path() / "month.csv";
    fs::create_directories(home());
    marovex::bench::writeMonthCsv(csv_);
    bot_ = std::make_unique<RunningProgram>(MAROVEX_TEST_BOT, root_.path() / "bot", std::map<std::string, std::string>{},
                                            "bot", std::vector<std::string>{"--port", "0"});
    const std::regex listening("listening on ([0-9.]+:[0-9]+)");
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    std::smatch match;
    std::string out;
    while (true) {
      out = bot_->output();
      if (std::regex_search(out, match, listening)) break;
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the bot does not listen: " + bot_->errors());
      std::this_thread::sleep_for(10ms);
    }
    botTarget_ = match[1].str();
    program_ = std::make_unique<RunningProgram>(
        marovex::bench::programUnderTest(MAROVEX_PROGRAM), root_.path() / "work",
        std::map<std::string, std::string>{{"HOME", home().string()}, {"MAROVEX_PORT", "0"},
                                           {"MAROVEX_PUBLIC_DIR", (root_.path() / "public").string()}});
    port_ = program_->waitForAddress();
    client_ = clientOf(port_);
  }

  int port() const { return port_; }
  double resident() const { return residentMB(program_->pid()); }

  // Submits a month's backtest and answers its ident.
  std::string submit(int index, bool ownFee) {
    std::string every;
    for (int i = 0; i < kRunsEach; ++i) {
      if (i > 0) every += ',';
      every += std::to_string(20 + 10 * i);
    }
    const std::string fee = ownFee ? "0.000" + std::to_string(200 + index) : "0.0002";
    const std::string request =
        R"({"exchange":"local","coin":"TESTUSDT","mainInterval":")" + csv_.string() + R"(","otherIntervals":[],)"
        R"("btcDomIntervals":[],"botOrderType":"MARKET","enableCloseMode":"true","preFetchBar":"","initBalance":"100000",)"
        R"("makerFee":")" + fee + R"(","takerFee":"0.0004","indicatorParam":{"every":")" + every +
        R"("},"starDateStr":"2024-01-01","endDateStr":"2024-01-31","botPath":")" + botTarget_ +
        R"(","botName":"memory bot )" + std::to_string(index) + R"(","numberWorker":"8"})";
    const auto res = client_->Post("/api/backtest", httplib::MultipartFormDataItems{{"backTestRequest", request, "", ""}});
    std::smatch ident;
    if (!res || res->status != 200 || !std::regex_match(res->body, ident, std::regex(R"re(\{"ident":"([^"]+)"\})re"))) {
      throw std::runtime_error("submission refused: " + (res ? res->body : std::string("no answer")));
    }
    return ident[1].str();
  }

  // Waits until the listing shows the backtest FINISHED.
  void awaitFinished(const std::string& ident) {
    const std::string key = "\"ident\":\"" + ident + "\"";
    const auto deadline = std::chrono::steady_clock::now() + 600s;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto res = client_->Get("/api/backtest?page=1&pageSize=20");
      const size_t at = res && res->status == 200 ? res->body.find(key) : std::string::npos;
      if (at != std::string::npos) {
        const size_t start = res->body.find("\"status\":\"", at) + 10;
        const std::string status = res->body.substr(start, res->body.find('"', start) - start);
        if (status == "FINISHED") return;
        if (status == "ERROR" || status == "CANCEL") throw std::runtime_error(ident + " ended " + status);
      }
      std::this_thread::sleep_for(20ms);
    }
    throw std::runtime_error(ident + " did not finish");
  }

  // The result addresses ("ident=..&position=..&len=..") of every run of the backtest.
  std::vector<std::string> resultQueries(const std::string& ident) {
    const auto res = client_->Get("/api/backtestrun?ident=" + httplib::detail::encode_query_param(ident) +
                                  "&sortBy=profit-&page=1&pageSize=100");
    if (!res || res->status != 200) throw std::runtime_error("no run list for " + ident);
    std::vector<std::string> queries;
    const std::regex block(R"re("position":([0-9]+),"len":([0-9]+))re");
    for (auto it = std::sregex_iterator(res->body.begin(), res->body.end(), block); it != std::sregex_iterator(); ++it) {
      queries.push_back("/api/backtestresult?ident=" + httplib::detail::encode_query_param(ident) +
                        "&position=" + (*it)[1].str() + "&len=" + (*it)[2].str());
    }
    return queries;
  }

 private:
  fs::path home() const { return root_.path() / "home"; }

  marovex::testing::TemporaryFolder root_{"marovex-memory"};
  fs::path csv_;
  std::unique_ptr<RunningProgram> bot_;
  std::string botTarget_;
  std::unique_ptr<RunningProgram> program_;
  int port_ = -1;
  std::unique_ptr<httplib::Client> client_;
};

// Runs the eight backtests; answers their idents and the level after each.
std::vector<std::string> runEight(Workbench& bench, bool ownFees, std::vector<double>& levels, double& seconds) {
  std::vector<std::string> idents;
  seconds = 0;
  for (int i = 0; i < kBackTests; ++i) {
    const auto start = std::chrono::steady_clock::now();
    idents.push_back(bench.submit(i, ownFees));
    bench.awaitFinished(idents.back());
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::this_thread::sleep_for(kSettle);
    levels.push_back(bench.resident());
  }
  return idents;
}

void BM_MonthBacktestsInARow(benchmark::State& state) {
  const bool ownFees = state.range(0) != 0;
  for (auto _ : state) {
    try {
      Workbench bench;
      const double start = bench.resident();
      std::vector<double> levels;
      double seconds = 0;
      runEight(bench, ownFees, levels, seconds);
      state.counters["backtests_s"] = seconds;
      state.counters["rss_start_MB"] = start;
      state.counters["rss_after_2nd_MB"] = levels[1];
      state.counters["rss_after_8th_MB"] = levels[7];
      state.counters["ratio_8th_to_2nd"] = levels[7] / levels[1];
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
    }
  }
}

void BM_ReadingLoadThenIdle(benchmark::State& state) {
  constexpr int kClients = 50;
  constexpr int kRounds = 4;
  constexpr int kEach = 4;
  for (auto _ : state) {
    try {
      Workbench bench;
      std::vector<double> levels;
      std::vector<std::string> queries;
      double seconds = 0;
      for (const std::string& ident : runEight(bench, false, levels, seconds)) {
        for (std::string& query : bench.resultQueries(ident)) queries.push_back(std::move(query));
      }
      if (queries.size() != static_cast<size_t>(kBackTests * kRunsEach)) throw std::runtime_error("runs missing");
      const double before = bench.resident();
      std::atomic<bool> loading{true};
      std::atomic<bool> failed{false};
      double peak = before;
      std::thread sampler([&] {
        while (loading) {
          peak = std::max(peak, bench.resident());
          std::this_thread::sleep_for(50ms);
        }
      });
      const auto loadStart = std::chrono::steady_clock::now();
      for (int round = 0; round < kRounds; ++round) {
        std::vector<std::thread> clients;
        for (int c = 0; c < kClients; ++c) {
          clients.emplace_back([&, c, round] {
            const auto client = clientOf(bench.port());
            for (int i = 0; i < kEach; ++i) {
              const auto res = client->Get(queries[static_cast<size_t>(c * kEach + i + round) % queries.size()]);
              if (!res || res->status != 200 || res->body.size() < 1'000'000) failed = true;
            }
          });
        }
        for (auto& client : clients) client.join();
      }
      const double loadSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - loadStart).count();
      loading = false;
      sampler.join();
      if (failed) throw std::runtime_error("a result request failed");
      std::this_thread::sleep_for(60s);
      const double after = bench.resident();
      state.counters["rss_after_2nd_MB"] = levels[1];
      state.counters["rss_after_8th_MB"] = levels[7];
      state.counters["rss_before_load_MB"] = before;
      state.counters["rss_peak_MB"] = peak;
      state.counters["rss_minute_after_MB"] = after;
      state.counters["ratio_minute_after_to_2nd"] = after / levels[1];
      state.counters["ratio_minute_after_to_before"] = after / before;
      state.counters["load_s"] = loadSeconds;
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
    }
  }
}

}  // namespace

BENCHMARK(BM_MonthBacktestsInARow)->ArgName("fees")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_ReadingLoadThenIdle)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
