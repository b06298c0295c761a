// A year of one-minute candles (365 day-cache files, 525,600 candles) turned into bars from a warm day
// cache, next to only reading the same files' bytes. Peak memory is reported as the process's maximum
// resident set size.

#include <sys/resource.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/date_time_util.h"
#include "common/expiring_cache.h"
#include "common/file_util.h"
#include "common/utc_time.h"
#include "market/source/archive_csv.h"
#include "market/source/binance_extractor.h"
#include "market/source/candlestick_list_json.h"
#include "market/source/working_folder.h"
#include "testing/fake_exchange/fake_exchange.h"
#include "testing/support/temporary_home.h"

namespace {

using marovex::market::BinanceExtractor;
using marovex::market::WorkingFolder;

// Times two ways of going over a year of cached day files: reading their bytes whole, and having
// BinanceExtractor turn them into bars. Both share one lazily built cache, which generates the
// klines, saves a file per day and keeps the paths. Its manual ticker is also the extractor's
// clock, so the bar benchmark can move time on between iterations.
constexpr const char* kSymbol = "BENCHUSDT";
constexpr const char* kStart = "2023-01-01";
// Exclusive: 2023 alone has 365 days, and 365 × 1,440 minutes gives the 525,600 bars checked
// below.
constexpr const char* kEnd = "2024-01-01";

struct WarmCache {
  std::vector<std::string> files;
  std::shared_ptr<marovex::common::ManualTicker> ticker = std::make_shared<marovex::common::ManualTicker>();

  WarmCache() {
    marovex::testing::useTemporaryHome();
    ::setenv("MAROVEX_ARCHIVE_BASE_URL", "http://127.0.0.1:9", 1);  // every day must come from the cache
    ::setenv("MAROVEX_API_BASE_URL", "http://127.0.0.1:9", 1);
    BinanceExtractor::setCacheTicker(ticker);
    const int64_t start = marovex::common::DateTimeUtil::parseDate(kStart);
    const int64_t end = marovex::common::DateTimeUtil::parseDate(kEnd);
    // Gives the day strings that become part of the file keys; 1,440 klines fill one day of
    // minutes.
    for (const auto& day : BinanceExtractor::splitDateRange(start, end)) {
      const auto klines = marovex::testing::FakeExchange::minuteKlines(marovex::common::DateTimeUtil::parseDate(day), 1440);
      const auto candles = marovex::market::readArchiveCsv(marovex::testing::FakeExchange::csvOf(klines, false));
      // Must match the key the extractor looks up, or the day would count as not cached and be
      // requested from the base URL set above.
      const std::string key = std::string("/binance-future/") + kSymbol + "-1m-" + day;
      WorkingFolder::save(key, candles);
      files.push_back(WorkingFolder::pathOf(key));
    }
  }
};

// Built on the first call and reused afterwards. Both benchmarks call it before their loops, so
// generating the files is not timed.
WarmCache& warmCache() {
  static WarmCache cache;
  return cache;
}

void reportPeakMemory(benchmark::State& state) {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  // Linux gives ru_maxrss in kilobytes, so 1,024 makes megabytes. It is a high-water mark that
  // never falls, so it includes the setup and benchmarks run earlier in the process.
  state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_ReadCacheFileBytes(benchmark::State& state) {
  auto& cache = warmCache();
  size_t bytes = 0;
  for (auto _ : state) {
    // Reset so that it holds one pass over the files; the total below multiplies it by the
    // iterations.
    bytes = 0;
    for (const auto& file : cache.files) bytes += marovex::common::readWholeFile(file).size();
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  reportPeakMemory(state);
}

void BM_YearOfMinuteBarsFromWarmDayCache(benchmark::State& state) {
  auto& cache = warmCache();
  size_t bars = 0;
  for (auto _ : state) {
    cache.ticker->advance(std::chrono::minutes(61));  // the in-memory result must not serve
    const auto result = BinanceExtractor().getCandles(kSymbol, kStart, kEnd, marovex::common::Duration::ofMinutes(1));
    bars = result->size();
    benchmark::DoNotOptimize(result);
  }
  // Tests the count from the last iteration; a missing day would leave 1,440 bars fewer.
  if (bars != 525'600) state.SkipWithError("the year did not load whole");
  state.counters["candles_per_s"] =
      benchmark::Counter(static_cast<double>(bars), benchmark::Counter::kIsIterationInvariantRate);
  reportPeakMemory(state);
}

}  // namespace

BENCHMARK(BM_ReadCacheFileBytes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_YearOfMinuteBarsFromWarmDayCache)->Unit(benchmark::kMillisecond)->UseRealTime();
