// The backtest store on realistic sizes: one sorted page of 30 runs out of a run list of 100,000 lines, next
// to only reading and parsing those lines; a listing of 1,000 stored backtests, next to only reading and
// parsing their files. Peak memory is the most heap one operation holds at once beyond what was held
// before it (peak_heap_MB), next to the process's maximum resident set size, which includes the set-up.

#include <sys/resource.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/alloc_counter.h"
#include "common/file_util.h"
#include "market/source/working_folder.h"
#include "testing/support/temporary_home.h"
#include "web/store/back_test_collection.h"

namespace {

namespace fs = std::filesystem;
using marovex::web::BackTest;
using marovex::web::BackTestCollection;
using marovex::web::BackTestRun;

constexpr size_t kRuns = 100'000;
constexpr size_t kBackTests = 1'000;
const std::string kIdent = "bench-bot_binance_future_BTCUSDT_2023-01-01_2024-01-01_2024-05-06-07-08";

class NoneHeld : public marovex::web::HeldIdents {
 public:
  bool holds(std::string_view) const override { return false; }
};

struct StoredBackTests {
  fs::path runList;
  std::vector<fs::path> records;

  StoredBackTests() {
    marovex::testing::useTemporaryHome();
    std::mt19937_64 random(42);
    std::uniform_real_distribution<double> figure(-5000.0, 5000.0);
    std::string lines;
    lines.reserve(kRuns * 1400);
    for (size_t i = 0; i < kRuns; ++i) {
      BackTestRun run(marovex::web::OrderedMap{
          {"fast", std::to_string(5 + i % 50)}, {"slow", std::to_string(20 + i / 50 % 40)}, {"atr", std::to_string(i / 2000)}});
      run.setIdent(kIdent);
      run.setId(run.getId());
      run.setDone(true);
      run.setPosition(static_cast<int64_t>(i) * 4000);
      run.setLen(4000);
      run.setProfit(figure(random));
      run.setFee(figure(random) / 100);
      run.setPnl(run.getProfit() - run.getFee());
      run.setTotalTrade(static_cast<int32_t>(random() % 500));
      run.setWinRate(figure(random) / 100);
      run.setProfitFactor(figure(random) / 1000);
      run.setDrawDownVal(figure(random));
      run.setExpectancy(figure(random) / 10);
      lines += run.toJson();
      lines += '\n';
    }
    const fs::path app = marovex::market::WorkingFolder::APP_FOLDER();
    fs::create_directories(app / "backtestrun");
    runList = app / "backtestrun" / (kIdent + ".btr");
    marovex::common::replaceFileAtomically(runList, lines);

    BackTestCollection store;
    for (size_t i = 0; i < kBackTests; ++i) {
      auto request = std::make_shared<marovex::web::BackTestRequest>();
      request->setCoin("BTCUSDT");
      request->setBotName("bench-bot");
      request->setIndicatorParam(marovex::web::OrderedMap{{"fast", "5,10,15,20"}, {"slow", "20,30,40"}});
      BackTest backTest;
      backTest.setIdent(kIdent + "-" + std::to_string(i));
      backTest.setBackTestRequest(std::move(request));
      backTest.setBotPath("bench-bot");
      backTest.setPriority(static_cast<int64_t>(1'700'000'000'000 + i * 60'000));
      backTest.setTotalBackTestRun(12);
      backTest.setTotalBackTestRunDone(12);
      store.save(backTest);
      records.push_back(app / "backtest" / (*backTest.getIdent() + ".bt"));
    }
  }
};

StoredBackTests& stored() {
  static StoredBackTests instance;
  return instance;
}

void reportPeakMemory(benchmark::State& state, const marovex::bench::HeapPeak& heap) {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
  state.counters["peak_heap_MB"] = static_cast<double>(heap.bytes()) / (1024.0 * 1024.0);
}

void BM_ReadAndParseRunLines(benchmark::State& state) {
  const auto& files = stored();
  size_t runs = 0;
  const marovex::bench::HeapPeak heap;
  for (auto _ : state) {
    const std::string text = marovex::common::readWholeFile(files.runList);
    std::vector<BackTestRun> parsed;
    parsed.reserve(kRuns);
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      parsed.push_back(BackTestRun::fromJson(std::string_view(text).substr(start, end - start)));
    }
    runs = parsed.size();
    benchmark::DoNotOptimize(parsed);
  }
  if (runs != kRuns) state.SkipWithError("not every line parsed");
  reportPeakMemory(state, heap);
}

void BM_SortedPageOfThirtyByProfit(benchmark::State& state) {
  stored();
  int32_t total = 0;
  const marovex::bench::HeapPeak heap;
  for (auto _ : state) {
    const auto page = BackTestCollection().getBackTestRun(kIdent, std::string("profit-"), 1, 30);
    total = page.getTotalBackTestRun();
    benchmark::DoNotOptimize(page);
  }
  if (total != static_cast<int32_t>(kRuns)) state.SkipWithError("not every run counted");
  reportPeakMemory(state, heap);
}

void BM_ReadAndParseThousandRecords(benchmark::State& state) {
  const auto& files = stored();
  const marovex::bench::HeapPeak heap;
  for (auto _ : state) {
    std::vector<std::shared_ptr<BackTest>> parsed;
    parsed.reserve(files.records.size());
    for (const auto& file : files.records) parsed.push_back(BackTest::fromJson(marovex::common::readWholeFile(file)));
    benchmark::DoNotOptimize(parsed);
  }
  reportPeakMemory(state, heap);
}

void BM_ListThousandBackTests(benchmark::State& state) {
  stored();
  const NoneHeld none;
  const marovex::bench::HeapPeak heap;
  for (auto _ : state) {
    const auto page = BackTestCollection().getBackTests(1, 30, none);
    if (page.size() != 30) state.SkipWithError("short page");
    benchmark::DoNotOptimize(page);
  }
  reportPeakMemory(state, heap);
}

}  // namespace

BENCHMARK(BM_ReadAndParseRunLines)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SortedPageOfThirtyByProfit)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadAndParseThousandRecords)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ListThousandBackTests)->Unit(benchmark::kMillisecond)->UseRealTime();
