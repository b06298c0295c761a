// Building a year of one-minute bars (525,600) as a decimal BaseBarSeries, against the same candles in a
// plain struct of doubles. Reports ns per bar, heap allocations per bar and bytes per bar.

#include <benchmark/benchmark.h>

#include <vector>

#include "bench/alloc_counter.h"
#include "market/bar/base_bar_series.h"

namespace marovex::bench {
namespace {

using market::Bar;
using market::BaseBarSeries;
using market::Decimal;
using market::DecimalNum;
using market::Duration;
using market::Num;
using market::ZonedDateTime;

constexpr int64_t kBars = 525'600;
constexpr int64_t kStartMillis = 1704067200000;  // 2024-01-01T00:00Z

struct PlainCandle {
  int64_t endMillis;
  double open, high, low, close, volume;
};

// An exchange-like price path in cents, and volumes in thousandths.
int64_t priceCents(int64_t i) { return 4'300'000 + (i * 7919) % 20'000 - 10'000; }
int64_t volumeMilli(int64_t i) { return 1000 + (i * 104729) % 5'000'000; }

// Runs `build()` (which makes one year of bars and returns something to keep) and reports ns, heap
// allocations and bytes allocated per bar.
template <typename Build>
void measureBuild(benchmark::State& state, Build&& build) {
  size_t bytes = 0;
  const AllocationSnapshot before;
  for (auto _ : state) {
    const AllocationSnapshot one;
    benchmark::DoNotOptimize(build());
    bytes = one.bytesSince();
  }
  const double bars = static_cast<double>(kBars) * static_cast<double>(state.iterations());
  state.counters["ns/bar"] = benchmark::Counter(bars, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["allocs/bar"] = static_cast<double>(before.countSince()) / bars;
  state.counters["bytes/bar"] = static_cast<double>(bytes) / static_cast<double>(kBars);
}

ZonedDateTime endOf(int64_t i) { return ZonedDateTime::ofEpochMilliUtc(kStartMillis + (i + 1) * 60'000); }
Num cents(int64_t v) { return DecimalNum::valueOf(Decimal::of(v, 2)); }
Num volumeOf(int64_t i) { return DecimalNum::valueOf(Decimal::of(volumeMilli(i), 3)); }

void BM_BuildDecimalSeries(benchmark::State& state) {
  const Duration minute = Duration::ofMinutes(1);
  measureBuild(state, [&] {
    std::vector<Bar> bars;
    bars.reserve(kBars);
    for (int64_t i = 0; i < kBars; ++i) {
      const int64_t p = priceCents(i);
      bars.emplace_back(minute, endOf(i), cents(p), cents(p + 150), cents(p - 120), cents(priceCents(i + 1)),
                        volumeOf(i), std::nullopt);
    }
    return BaseBarSeries(std::move(bars)).getBarCount();
  });
}
BENCHMARK(BM_BuildDecimalSeries)->Unit(benchmark::kMillisecond);

void BM_GrowDecimalSeriesByAddBar(benchmark::State& state) {
  const Duration minute = Duration::ofMinutes(1);
  measureBuild(state, [&] {
    std::vector<Bar> storage;
    storage.reserve(kBars);
    BaseBarSeries series(std::move(storage));
    for (int64_t i = 0; i < kBars; ++i) {
      const Num price = cents(priceCents(i));
      series.addBar(Bar(minute, endOf(i), price, price, price, price, volumeOf(i), std::nullopt));
    }
    return series.getBarCount();
  });
}
BENCHMARK(BM_GrowDecimalSeriesByAddBar)->Unit(benchmark::kMillisecond);

void BM_BuildPlainDoublesBaseline(benchmark::State& state) {
  measureBuild(state, [] {
    std::vector<PlainCandle> candles;
    candles.reserve(kBars);
    for (int64_t i = 0; i < kBars; ++i) {
      const double p = static_cast<double>(priceCents(i)) / 100.0;
      candles.push_back({kStartMillis + (i + 1) * 60'000, p, p + 1.5, p - 1.2,
                         static_cast<double>(priceCents(i + 1)) / 100.0,
                         static_cast<double>(volumeMilli(i)) / 1000.0});
    }
    return candles.size();
  });
}
BENCHMARK(BM_BuildPlainDoublesBaseline)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace marovex::bench
