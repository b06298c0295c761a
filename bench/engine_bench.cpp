// One backtest run over a year of one-minute decimal bars (525,600) with a scripted bot, next to two plain
// loops over std::vector<double> copies of the same prices: "PlainCloseLoop" sums the closes, and
// "PlainTradingLoop" makes the very same trades as "EntryEvery100Bars" (entry at the close, exit at the stop
// loss or take profit, fees, balance) with no engine at all. "NoSignals" is the engine's floor (the bar loop
// itself); "EntryEvery100Bars" opens a market position every 100 bars with a stop loss and a take profit 1 %
// away. The Threads(N) variants run N independent runs at once (one per thread, shared data): their
// items_per_second over the Threads(1) figure is the scaling factor, to be set against the plain loops' own.

#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <random>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "bench/alloc_counter.h"
#include "engine/back_test_service.h"
#include "engine/bar_signals.h"
#include "testing/support/scripted_bot.h"

namespace {

using marovex::common::Duration;
using marovex::engine::BackTestService;
using marovex::testing::scripted::PriceRow;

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

// Answers by bar index from arrays made beforehand, as the backtest bot facade answers from the bot's one
// reply for the whole run, and hands the engine its signal flags up front as the facade does.
class ArrayBot : public marovex::domain::BaseBot, public marovex::engine::BarSignals {
 public:
  explicit ArrayBot(int32_t every) : buy_(kBars, -1), flags_(kBars, 0) {
    if (every <= 0) return;
    const auto& rows = yearOfPrices();
    for (int32_t idx = 0; idx < kBars; idx += every) {
      const double close = rows[static_cast<size_t>(idx)].close;
      buy_[static_cast<size_t>(idx)] = static_cast<int32_t>(details_.size());
      flags_[static_cast<size_t>(idx)] = kBuy;
      details_.emplace_back(0, 0.01, close * 1.01, close * 0.99, "", 120);
    }
  }
  std::span<const uint8_t> getSignalFlags() const noexcept override { return flags_; }
  void init(const std::map<std::string, std::string>&) override {}
  bool isBuy(int32_t idx) override { return slot(idx) >= 0; }
  bool isSell(int32_t idx) override { return slot(idx) < -1; }
  bool isCloseBuyPosition(int32_t idx) override { return slot(idx) < -1; }
  bool isCloseSellPosition(int32_t idx) override { return slot(idx) < -1; }
  marovex::domain::TradeMetadata buy(int32_t idx) override { return details_.at(static_cast<size_t>(slot(idx))); }
  marovex::domain::TradeMetadata sell(int32_t idx) override { return buy(idx); }

 private:
  int32_t slot(int32_t idx) const { return buy_.at(static_cast<size_t>(idx)); }

  std::vector<int32_t> buy_;  // index into details_, -1 for no signal
  std::vector<uint8_t> flags_;
  std::vector<marovex::domain::TradeMetadata> details_;
};

void runYear(benchmark::State& state, int32_t every) {
  const auto& series = yearOfBars();
  auto coin = std::make_shared<const marovex::domain::CoinInfo>("BTCUSDT", 1, 3, 1);
  marovex::domain::BotConfig config(0, false, 0, 1'000'000, 0.0002, 0.0004);
  auto bot = std::make_shared<ArrayBot>(every);
  size_t trades = 0;
  const marovex::bench::AllocationSnapshot before;
  for (auto _ : state) {
    BackTestService service({}, series, {}, {}, coin, config, bot);
    auto data = service.runTest();
    trades = data.getTrades().size();
    benchmark::DoNotOptimize(data);
  }
  state.SetItemsProcessed(state.iterations() * kBars);
  state.counters["trades"] = static_cast<double>(trades);
  // Heap allocations of the whole process per run (all threads' runs counted).
  state.counters["allocs/run"] =
      benchmark::Counter(static_cast<double>(before.countSince()), benchmark::Counter::kAvgIterations);
}

// The same prices and entry plan as plain arrays, as a hand-written backtest would hold them.
struct PlainYear {
  std::vector<double> low, high, close;
  std::vector<uint8_t> entry;
  std::vector<double> stopLoss, takeProfit, amount;
};

const PlainYear& plainYear() {
  static const PlainYear year = [] {
    PlainYear out;
    // The very doubles the engine compares: the nearest doubles of the bars' decimals.
    for (const auto& bar : yearOfBars()->getBarData()) {
      out.low.push_back(bar.lowPtr()->doubleValue());
      out.high.push_back(bar.highPtr()->doubleValue());
      out.close.push_back(bar.closePtr()->doubleValue());
    }
    out.entry.assign(kBars, 0);
    out.stopLoss.assign(kBars, 0);
    out.takeProfit.assign(kBars, 0);
    out.amount.assign(kBars, 0);
    for (int32_t idx = 0; idx < kBars; idx += 100) {
      const auto i = static_cast<size_t>(idx);
      const double close = yearOfPrices()[i].close;
      out.entry[i] = 1;
      out.amount[i] = 0.01;
      out.takeProfit[i] = close * 1.01;
      out.stopLoss[i] = close * 0.99;
    }
    return out;
  }();
  return year;
}

struct PlainTrade {
  int32_t bar;
  double price;
  double pnl;
  double fee;
};

// Long entries at the close of a signal bar; exits from the next bar on at the stop loss (checked first) or
// the take profit, strictly crossed; taker fee on both sides charged on the exit.
size_t plainTradingRun(const PlainYear& y, std::vector<PlainTrade>& trades) {
  constexpr double kTakerFee = 0.0004;
  trades.clear();
  double balance = 1'000'000;
  bool open = false;
  int32_t entryBar = 0;
  double entryPrice = 0, stopLoss = 0, takeProfit = 0, amount = 0;
  for (int32_t i = 0; i < kBars; ++i) {
    const auto k = static_cast<size_t>(i);
    if (open && i != entryBar) {
      double exitPrice = 0;
      if (y.low[k] < stopLoss) {
        exitPrice = stopLoss;
      } else if (y.high[k] > takeProfit) {
        exitPrice = takeProfit;
      }
      if (exitPrice != 0) {
        const double fee = amount * (entryPrice * kTakerFee + exitPrice * kTakerFee);
        const double pnl = (exitPrice - entryPrice) * amount;
        balance = balance + pnl - fee;
        trades.push_back({i, exitPrice, pnl, fee});
        open = false;
      }
    }
    if (!open && y.entry[k]) {
      open = true;
      entryBar = i;
      entryPrice = y.close[k];
      stopLoss = y.stopLoss[k];
      takeProfit = y.takeProfit[k];
      amount = y.amount[k];
      trades.push_back({i, entryPrice, 0, 0});
    }
    if (balance <= 0) break;
  }
  return trades.size();
}

void BM_PlainCloseLoop(benchmark::State& state) {
  const std::vector<double>& closes = plainYear().close;
  for (auto _ : state) {
    double sum = 0;
    for (double close : closes) sum += close;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kBars);
}

void BM_PlainTradingLoop(benchmark::State& state) {
  const PlainYear& year = plainYear();
  std::vector<PlainTrade> trades;
  trades.reserve(kBars / 50);
  size_t count = 0;
  for (auto _ : state) {
    count = plainTradingRun(year, trades);
    benchmark::DoNotOptimize(trades.data());
  }
  state.SetItemsProcessed(state.iterations() * kBars);
  state.counters["trades"] = static_cast<double>(count);
}

void BM_RunNoSignals(benchmark::State& state) { runYear(state, 0); }
void BM_RunEntryEvery100Bars(benchmark::State& state) { runYear(state, 100); }

const int kCores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));

BENCHMARK(BM_PlainCloseLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainTradingLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunNoSignals)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunEntryEvery100Bars)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainCloseLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Threads(1)->Threads(kCores);
BENCHMARK(BM_PlainTradingLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Threads(1)->Threads(kCores);
BENCHMARK(BM_RunNoSignals)->Unit(benchmark::kMillisecond)->UseRealTime()->Threads(1)->Threads(kCores);
BENCHMARK(BM_RunEntryEvery100Bars)->Unit(benchmark::kMillisecond)->UseRealTime()->Threads(1)->Threads(kCores);

}  // namespace
