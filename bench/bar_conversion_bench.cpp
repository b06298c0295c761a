// A year of one-minute bars: conversion to longer frames, gap repair and CSV reading, each next to a
// baseline of the same run (copying the bars, reading the file into memory).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "market/bar/bar_series_fixing.h"
#include "market/bar/construct_bar_series.h"
#include "market/source/local_extractor.h"
#include "testing/support/temporary_folder.h"

namespace marovex::market {
namespace {

// Times bar conversion, gap repair and CSV parsing over one synthetic, fully deterministic data
// set. One price formula feeds both the bars in memory and the rows of the CSV file, so the cases
// work on the same values. The data sets are function-local statics, built on first use and then
// shared read-only; each benchmark fetches its input before its timing loop, which keeps the
// building out of the measurement. Rates are counted in input bars, so a case compares directly
// with its baseline.
constexpr int64_t kYearOfMinutes = 525'600;
// 525,600 minutes are 365 days, so in this leap year the last bar ends at 2024-12-31 00:00 UTC.
constexpr int64_t kStart = 1'704'067'200'000;  // 2024-01-01 00:00 UTC
constexpr int64_t kMinute = 60'000;

struct Prices {
  std::string open, high, low, close, volume;
};

Prices pricesOf(int64_t i) {
  // Opens stay within 40000.00 to 40199.99; 7919 shares no factor with 20,000, so they repeat only
  // after 20,000 bars. For i = 1 the base is 4,007,919: open 40079.19, high 40079.76, low
  // 40078.76, close 40079.30.
  const int64_t base = 4'000'000 + (i * 7919) % 20'000;  // cents
  // The zero padding keeps the cents right: a remainder of 5 must print as .05, not .5. The
  // offsets keep low below, and high above, both open and close.
  return {fmt::format("{}.{:02}", base / 100, base % 100), fmt::format("{}.{:02}", (base + 57) / 100, (base + 57) % 100),
          fmt::format("{}.{:02}", (base - 43) / 100, (base - 43) % 100),
          fmt::format("{}.{:02}", (base + 11) / 100, (base + 11) % 100), fmt::format("{}.{:03}", i % 977, i % 1000)};
}

const std::vector<Bar>& yearOfMinutes() {
  static const std::vector<Bar> bars = [] {
    std::vector<Bar> out;
    out.reserve(kYearOfMinutes);
    for (int64_t i = 0; i < kYearOfMinutes; ++i) {
      const Prices p = pricesOf(i);
      // A bar is stamped with its end, hence i + 1: bar 0 ends at 00:01.
      out.emplace_back(Duration::ofMinutes(1), ZonedDateTime::ofEpochMilliUtc(kStart + (i + 1) * kMinute),
                       DecimalNum::valueOf(std::string_view(p.open)), DecimalNum::valueOf(std::string_view(p.high)),
                       DecimalNum::valueOf(std::string_view(p.low)), DecimalNum::valueOf(std::string_view(p.close)),
                       DecimalNum::valueOf(std::string_view(p.volume)), DecimalNum::valueOf(int32_t{0}), i % 50);
    }
    return out;
  }();
  return bars;
}

// The year with every hundredth bar missing.
const std::vector<Bar>& yearWithHoles() {
  static const std::vector<Bar> bars = [] {
    std::vector<Bar> out;
    const std::vector<Bar>& all = yearOfMinutes();
    for (size_t i = 0; i < all.size(); ++i) {
      // Drops bars 50, 150, 250 and so on: 5,256 single-minute gaps, leaving 520,344 bars. The
      // first and last bars stay, so each gap has a neighbour on both sides.
      if (i % 100 != 50) out.push_back(all[i]);
    }
    return out;
  }();
  return bars;
}

// Written once per run, in a folder removed at exit.
const std::string& csvFile() {
  // Declared before the path because the file is written into it; it must live as long as the path
  // is in use.
  static const marovex::testing::TemporaryFolder folder("marovex-bar-bench");
  static const std::string path = [] {
    const std::string file = (folder / "year.csv").string();
    // The stream closes when the lambda returns, so the rows are flushed before a caller asks for
    // the file size.
    std::ofstream out(file, std::ios::binary);
    out << "openTime,open,high,low,close,volume,endTime\n";
    for (int64_t i = 0; i < kYearOfMinutes; ++i) {
      const Prices p = pricesOf(i);
      out << (kStart + i * kMinute) << ',' << p.open << ',' << p.high << ',' << p.low << ',' << p.close << ','
          << p.volume << ',' << (kStart + (i + 1) * kMinute) << '\n';
    }
    return file;
  }();
  return path;
}

void BM_CopyBars(benchmark::State& state) {
  const std::vector<Bar>& bars = yearOfMinutes();
  for (auto _ : state) {
    // Freeing the copy falls inside the loop too, so its cost is part of the baseline.
    std::vector<Bar> copy(bars);
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetItemsProcessed(state.iterations() * kYearOfMinutes);
}
BENCHMARK(BM_CopyBars)->Unit(benchmark::kMillisecond);

void BM_Convert(benchmark::State& state) {
  const std::vector<Bar>& bars = yearOfMinutes();
  const Duration target = Duration::ofMinutes(state.range(0));
  for (auto _ : state) {
    std::vector<Bar> out = ConstructBarSeries::covertToBarsWithNewDuration(bars, target);
    benchmark::DoNotOptimize(out.data());
  }
  // Counts the minutes read, not the longer bars produced, so the three targets share one scale.
  state.SetItemsProcessed(state.iterations() * kYearOfMinutes);
}
BENCHMARK(BM_Convert)->Arg(5)->Arg(60)->Arg(240)->Unit(benchmark::kMillisecond);

void BM_SeriesOfCopiedBars(benchmark::State& state) {
  const std::vector<Bar>& bars = yearWithHoles();
  for (auto _ : state) {
    auto series = std::make_shared<BaseBarSeries>(bars);
    benchmark::DoNotOptimize(series.get());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(bars.size()));
}
BENCHMARK(BM_SeriesOfCopiedBars)->Unit(benchmark::kMillisecond);

void BM_FixMissingBar(benchmark::State& state) {
  const auto input = std::make_shared<BaseBarSeries>(yearWithHoles());
  // Keeps log output out of the timing. The level is process-wide and is not restored here, so it
  // also holds for benchmarks run afterwards.
  spdlog::set_level(spdlog::level::off);
  for (auto _ : state) {
    // Every iteration gets the same series, so equal work per iteration depends on the call
    // leaving its input unchanged.
    auto fixed = BarSeriesFixing::fixMissingBar(input);
    benchmark::DoNotOptimize(fixed.get());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(input->getBarCount()));
}
BENCHMARK(BM_FixMissingBar)->Unit(benchmark::kMillisecond);

void BM_ReadFileIntoMemory(benchmark::State& state) {
  const std::string& path = csvFile();
  const auto size = static_cast<int64_t>(std::filesystem::file_size(path));
  for (auto _ : state) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // str() returns a copy of the buffer, so this baseline includes one extra in-memory copy of
    // the text.
    benchmark::DoNotOptimize(text.str().data());
  }
  state.SetBytesProcessed(state.iterations() * size);
  state.SetItemsProcessed(state.iterations() * kYearOfMinutes);
}
BENCHMARK(BM_ReadFileIntoMemory)->Unit(benchmark::kMillisecond);

void BM_ReadBarsFromCSV(benchmark::State& state) {
  const std::string& path = csvFile();
  const auto size = static_cast<int64_t>(std::filesystem::file_size(path));
  for (auto _ : state) {
    std::vector<Bar> bars = LocalExtractor::readBarsFromCSV(path);
    benchmark::DoNotOptimize(bars.data());
  }
  state.SetBytesProcessed(state.iterations() * size);
  state.SetItemsProcessed(state.iterations() * kYearOfMinutes);
}
BENCHMARK(BM_ReadBarsFromCSV)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace marovex::market
