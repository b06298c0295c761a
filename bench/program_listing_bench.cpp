// The backtest listing of the real program (build/web/marovex) over HTTP on loopback, with 1,000 and 10,000
// stored backtests in a temporary HOME: one keep-alive client asks page 1 of 30 again and again
// ("ListingFirstPage", warm: asked once before), or pages 1, 2, 3, ... round the list ("ListingNextPage"),
// next to the same client fetching a static file of the public folder of exactly the size of page 1's
// answer ("StaticFileOfThePageSize", the baseline: target within 10x once warm). Each run reports the
// program's resident set after it (rss_MB): it should not grow with the number of stored backtests beyond
// what a page needs. MAROVEX_BENCH_PROGRAM runs another build instead.

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/program_under_test.h"
#include "bench/stored_back_tests.h"
#include "common/file_util.h"
#include "market/source/working_folder.h"
#include "testing/support/running_program.h"
#include "testing/support/temporary_folder.h"
#include "testing/support/temporary_home.h"
#include "web/store/back_test_collection.h"

namespace {

namespace fs = std::filesystem;
using marovex::bench::residentMB;
using marovex::testing::RunningProgram;

// Finished backtests as the worker stores them, newest last.
void storeBackTests(size_t from, size_t to) {
  marovex::web::BackTestCollection store;
  for (size_t i = from; i < to; ++i) {
    auto request = std::make_shared<marovex::web::BackTestRequest>();
    request->setBotName("bench-bot");
    request->setExchange("binance_future");
    request->setCoin("BTCUSDT");
    request->setStarDateStr("2024-01-01");
    request->setEndDateStr("2024-02-01");
    request->setMainInterval("5m");
    request->setOtherIntervals(std::vector<std::string>{"15m", "1h"});
    request->setBotPath("127.0.0.1:50051");
    request->setIndicatorParam(marovex::web::OrderedMap{{"fast", "5,10,15,20"}, {"slow", "20,30,40"}});
    request->setInitBalance(1000);
    request->setNumberWorker(8);
    marovex::bench::saveFinishedBackTest(
        store, "bench-bot_binance_future_BTCUSDT_2024-01-01_2024-02-01_2024-05-06-07-08-" + std::to_string(i),
        std::move(request), i);
  }
}

// The program over `count` stored backtests (made once per process, growing), its page 1 warm.
struct Listing {
  marovex::testing::TemporaryFolder root{"marovex-listing"};
  std::unique_ptr<RunningProgram> program;
  std::unique_ptr<httplib::Client> client;
  size_t pageBytes = 0;

  explicit Listing(size_t count) {
    static size_t stored = 0;
    marovex::testing::useTemporaryHome();
    storeBackTests(stored, count);
    stored = count;
    fs::create_directories(root.path() / "public");
    program = std::make_unique<RunningProgram>(
        marovex::bench::programUnderTest(MAROVEX_PROGRAM), root.path() / "work",
        std::map<std::string, std::string>{{"HOME", marovex::testing::useTemporaryHome().string()},
                                           {"MAROVEX_PORT", "0"},
                                           {"MAROVEX_PUBLIC_DIR", (root.path() / "public").string()}});
    client = std::make_unique<httplib::Client>("127.0.0.1", program->waitForAddress());
    client->set_keep_alive(true);
    client->set_decompress(false);
    client->set_default_headers({{"Accept-Encoding", "identity"}});
    const auto page = client->Get("/api/backtest?page=1&pageSize=30");
    if (!page || page->status != 200) throw std::runtime_error("no listing");
    pageBytes = page->body.size();
    marovex::common::replaceFileAtomically(root.path() / "public" / "page.json", page->body);
  }
  double resident() const { return residentMB(program->pid()); }
};

Listing& listing(size_t count) {
  static std::map<size_t, std::unique_ptr<Listing>> programs;
  auto& slot = programs[count];
  if (!slot) {
    programs.clear();  // one program at a time
    programs[count] = std::make_unique<Listing>(count);
    return *programs[count];
  }
  return *slot;
}

void get(benchmark::State& state, Listing& at, const std::string& path, size_t bytes) {
  const auto res = at.client->Get(path);
  if (!res || res->status != 200 || (bytes != 0 && res->body.size() != bytes)) state.SkipWithError(("failed: " + path).c_str());
}

void BM_ListingFirstPage(benchmark::State& state) {
  Listing& at = listing(static_cast<size_t>(state.range(0)));
  for (auto _ : state) get(state, at, "/api/backtest?page=1&pageSize=30", at.pageBytes);
  state.counters["page_bytes"] = static_cast<double>(at.pageBytes);
  state.counters["rss_MB"] = at.resident();
}

void BM_ListingNextPage(benchmark::State& state) {
  const auto count = static_cast<size_t>(state.range(0));
  Listing& at = listing(count);
  const size_t pages = count / 30;
  size_t page = 0;
  for (auto _ : state) {
    get(state, at, "/api/backtest?page=" + std::to_string(page + 1) + "&pageSize=30", 0);
    page = (page + 1) % pages;
  }
  state.counters["rss_MB"] = at.resident();
}

void BM_StaticFileOfThePageSize(benchmark::State& state) {
  Listing& at = listing(static_cast<size_t>(state.range(0)));
  for (auto _ : state) get(state, at, "/page.json", at.pageBytes);
  state.counters["rss_MB"] = at.resident();
}

}  // namespace

BENCHMARK(BM_StaticFileOfThePageSize)->Arg(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ListingFirstPage)->Arg(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ListingNextPage)->Arg(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_StaticFileOfThePageSize)->Arg(10000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ListingFirstPage)->Arg(10000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ListingNextPage)->Arg(10000)->Unit(benchmark::kMicrosecond)->UseRealTime();
