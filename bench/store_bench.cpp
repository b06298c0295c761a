// The backtest store on realistic sizes: one sorted page of 30 runs out of a run list of 100,000 lines, asked
// first (its sort order not kept yet), the same page asked again, and the next pages in turn, next to only
// reading and parsing those lines; a listing of 1,000 stored backtests, warm (records kept parsed) and cold,
// next to only reading and parsing their files. Peak memory is the most heap one operation holds at once
// beyond what was held before it (peak_heap_MB), next to the process's maximum resident set size, which
// includes the set-up. A result page's candle file, a month of one-minute candles, decompressed with its
// decode cap, next to the library decompressing into a buffer of the known size.

#include <bzlib.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/alloc_counter.h"
#include "bench/stored_back_tests.h"
#include "common/bzip2.h"
#include "common/file_util.h"
#include "web/store/back_test_collection.h"
#include "web/store/record_listing.h"
#include "web/store/run_order_cache.h"

namespace {

namespace fs = std::filesystem;
using marovex::web::BackTest;
using marovex::web::BackTestCollection;
using marovex::web::BackTestRun;

using marovex::bench::kIdent;
using marovex::bench::kRuns;
using marovex::bench::stored;

class NoneHeld : public marovex::web::HeldIdents {
 public:
  bool holds(std::string_view) const override { return false; }
};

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

// Pages of 30 by profit, descending: the first each time, or one after another round the list; `cold`
// forgets the kept sort orders before each request.
void sortedPages(benchmark::State& state, bool cold, bool nextPage) {
  stored();
  int32_t total = 0;
  int32_t page = 1;
  BackTestCollection().getBackTestRun(kIdent, std::string("profit-"), 1, 30);
  const marovex::bench::HeapPeak heap;
  for (auto _ : state) {
    if (cold) marovex::web::RunOrderCache::shared().clear();
    const auto answer = BackTestCollection().getBackTestRun(kIdent, std::string("profit-"), page, 30);
    total = answer.getTotalBackTestRun();
    if (answer.getBackTestRuns()->size() != 30) state.SkipWithError("short page");
    benchmark::DoNotOptimize(answer);
    if (nextPage) page = page % static_cast<int32_t>(kRuns / 30) + 1;
  }
  if (total != static_cast<int32_t>(kRuns)) state.SkipWithError("not every run counted");
  reportPeakMemory(state, heap);
}

void BM_SortedPageOfThirtyByProfit(benchmark::State& state) { sortedPages(state, true, false); }
void BM_SameSortedPageAgain(benchmark::State& state) { sortedPages(state, false, false); }
void BM_NextSortedPage(benchmark::State& state) { sortedPages(state, false, true); }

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

// Warm: the records are kept parsed between listings; `cold` forgets them before each.
void listThousand(benchmark::State& state, bool cold) {
  stored();
  const NoneHeld none;
  BackTestCollection().getBackTests(1, 30, none);
  const marovex::bench::HeapPeak heap;
  for (auto _ : state) {
    if (cold) marovex::web::RecordListing::shared().clear();
    const auto page = BackTestCollection().getBackTests(1, 30, none);
    if (page.size() != 30) state.SkipWithError("short page");
    benchmark::DoNotOptimize(page);
  }
  reportPeakMemory(state, heap);
}

void BM_ListThousandBackTests(benchmark::State& state) { listThousand(state, false); }
void BM_ListThousandBackTestsCold(benchmark::State& state) { listThousand(state, true); }

}  // namespace

// A month of one-minute candles as the store writes them, compressed.
const std::string& monthOfCandles() {
  static const std::string text = [] {
    std::string json = "[";
    double close = 42000;
    for (int i = 0; i < 30 * 1440; ++i) {
      const int64_t open = 1704067200000 + int64_t{i} * 60000;
      close += ((i * 7919) % 101 - 50) * 0.1;
      if (i > 0) json += ',';
      json += "{\"openTime\":" + std::to_string(open) + ",\"open\":" + std::to_string(close) +
              ",\"high\":" + std::to_string(close + 3.5) + ",\"low\":" + std::to_string(close - 2.5) +
              ",\"close\":" + std::to_string(close + 1) + ",\"volume\":" + std::to_string(i % 997) + "}";
    }
    return json + "]";
  }();
  return text;
}

void BM_DecompressCandleFile(benchmark::State& state) {
  const std::string packed = marovex::common::bzip2Compress(monthOfCandles());
  for (auto _ : state) benchmark::DoNotOptimize(marovex::common::bzip2DecompressFirstStream(packed));
  state.counters["MB"] = static_cast<double>(monthOfCandles().size()) / 1e6;
}

void BM_DecompressCandleFileLibraryOnly(benchmark::State& state) {
  const std::string packed = marovex::common::bzip2Compress(monthOfCandles());
  std::string out(monthOfCandles().size(), '\0');
  for (auto _ : state) {
    auto length = static_cast<unsigned int>(out.size());
    BZ2_bzBuffToBuffDecompress(out.data(), &length, const_cast<char*>(packed.data()),
                               static_cast<unsigned int>(packed.size()), 0, 0);
    benchmark::DoNotOptimize(out.data());
  }
}

BENCHMARK(BM_ReadAndParseRunLines)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecompressCandleFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecompressCandleFileLibraryOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SortedPageOfThirtyByProfit)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SameSortedPageAgain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NextSortedPage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadAndParseThousandRecords)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ListThousandBackTests)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ListThousandBackTestsCold)->Unit(benchmark::kMillisecond)->UseRealTime();
