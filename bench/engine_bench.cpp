// One backtest run over a year of one-minute decimal bars (525,600) with a scripted bot, next to a plain
// loop over the same bars' close prices. "NoSignals" is the engine's floor (the bar loop itself);
// "EntryEvery100Bars" opens a market position every 100 bars with a stop loss and a take profit 1 % away.
// The Threads(N) variants run N independent runs at once (one per thread, shared series): their
// items_per_second over the single-thread figure is the scaling factor.

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "engine/back_test_service.h"
#include "testing/support/scripted_bot.h"

namespace {

using marovex::common::Duration;
using marovex::engine::BackTestService;
using marovex::testing::scripted::PriceRow;
using marovex::testing::scripted::ScriptedBot;

constexpr int32_t kBars = 525'600;
constexpr int64_t kStart = 1'704'067'200'000;  // 2024-01-01 00:00 UTC

const std::vector<PriceRow>& yearOfPrices() {
  static const std::vector<PriceRow> rows = [] {
    std::mt19937_64 random(7);
    std::normal_distribution<double> step(0.0, 0.0008);
    std::vector<PriceRow> out;
    out.reserve(kBars);
    double price = 40'000;
    for (int32_t i = 0; i < kBars; ++i) {
      double close = std::round(price * std::exp(step(random)) * 10) / 10;
      double high = std::round(std::max(price, close) * 1.0004 * 10) / 10;
      double low = std::round(std::min(price, close) * 0.9996 * 10) / 10;
      out.push_back({low, high, close});
      price = close;
    }
    return out;
  }();
  return rows;
}

const marovex::domain::ConstBarSeriesPtr& yearOfBars() {
  static const marovex::domain::ConstBarSeriesPtr series =
      marovex::testing::scripted::scriptedSeries(yearOfPrices(), Duration::ofMinutes(1), kStart);
  return series;
}

std::shared_ptr<ScriptedBot> botEntering(int32_t every) {
  auto bot = std::make_shared<ScriptedBot>(kBars);
  if (every <= 0) return bot;
  const auto& rows = yearOfPrices();
  for (int32_t idx = 0; idx < kBars; idx += every) {
    double close = rows[static_cast<size_t>(idx)].close;
    bot->buyAt(idx, marovex::domain::TradeMetadata(0, 0.01, close * 1.01, close * 0.99, "", 120));
  }
  return bot;
}

void runYear(benchmark::State& state, int32_t every) {
  const auto& series = yearOfBars();
  auto coin = std::make_shared<const marovex::domain::CoinInfo>("BTCUSDT", 1, 3, 1);
  marovex::domain::BotConfig config(0, false, 0, 1'000'000, 0.0002, 0.0004);
  auto bot = botEntering(every);
  size_t trades = 0;
  for (auto _ : state) {
    BackTestService service({}, series, {}, {}, coin, config, bot);
    auto data = service.runTest();
    trades = data.getTrades().size();
    benchmark::DoNotOptimize(data);
  }
  state.SetItemsProcessed(state.iterations() * kBars);
  state.counters["trades"] = static_cast<double>(trades);
}

void BM_PlainCloseLoop(benchmark::State& state) {
  const auto& bars = yearOfBars()->getBarData();
  for (auto _ : state) {
    double sum = 0;
    for (const auto& bar : bars) sum += bar.closePtr()->doubleValue();
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kBars);
}

void BM_RunNoSignals(benchmark::State& state) { runYear(state, 0); }
void BM_RunEntryEvery100Bars(benchmark::State& state) { runYear(state, 100); }

const int kCores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));

BENCHMARK(BM_PlainCloseLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunNoSignals)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunEntryEvery100Bars)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunNoSignals)->Unit(benchmark::kMillisecond)->UseRealTime()->Threads(1)->Threads(kCores);
BENCHMARK(BM_RunEntryEvery100Bars)->Unit(benchmark::kMillisecond)->UseRealTime()->Threads(1)->Threads(kCores);

}  // namespace
