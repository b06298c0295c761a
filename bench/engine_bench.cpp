// The run engine against a plain loop that follows its rules, over a year of one-minute decimal bars
// (525,600). The plain loop walks arrays of doubles (low, high, close, and the bot's plan as flags and
// levels): a long entry at the close of a signal bar; from the next bar on the stop loss before the take
// profit, each strictly crossed on the low and the high; else the close signal at the bar's close; the
// taker fee on both legs charged on the exit; the balance after every exit. It records its trades as a
// hand-written backtest would, and must make exactly the engine's trades with exactly its pnl: the run
// aborts otherwise.
//
// Three signal densities: an entry every 100 bars, every 10 and on every bar, each position closed by its
// levels (0.4 % away) or by the close signal half a period later (on every bar for the densest, which then
// trades twice a bar); "every 0" has no signal at all and is the engine's floor. Each iteration runs the
// plain loop and then the engine, both timed, so that the ratio "engine/plain" (plain time over engine
// time: the engine's speed as a fraction of the plain loop's) is taken under the same load. The
// Threads(N) variants run N such pairs at once on shared data. Counters: "ns/trade" of the engine,
// "B/trade" the memory a run's allocations take per trade (heap bytes plus the warm arena blocks it
// reused), "allocs/trade" its heap allocations per trade, "peakMB" the most memory one run held at once (the
// same way), all with one thread only.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "bench/alloc_counter.h"
#include "engine/back_test_service.h"
#include "engine/bar_signals.h"
#include "engine/trade_arena.h"
#include "testing/support/scripted_bot.h"

namespace {

using marovex::common::Duration;
using marovex::engine::BackTestService;
using marovex::engine::BarSignals;
using marovex::testing::scripted::PriceRow;

constexpr int32_t kBars = 525'600;
constexpr int64_t kStart = 1'704'067'200'000;  // 2024-01-01 00:00 UTC
constexpr double kInitBalance = 1'000'000;
constexpr double kMakerFee = 0.0002;
constexpr double kTakerFee = 0.0004;
constexpr double kLevel = 0.004;  // stop loss and take profit this far from the entry's close
constexpr double kAmount = 0.01;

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

// The bot's plan at one density: an entry on every `every`-th bar, a close signal half a period after it
// (on every bar when every is 1); none at all for 0.
bool entryAt(int32_t idx, int32_t every) { return every > 0 && idx % every == 0; }
bool closeAt(int32_t idx, int32_t every) { return every > 0 && idx % every == every / 2; }

// Answers by bar index from arrays made beforehand, as the backtest bot facade answers from the bot's one
// reply for the whole run, and hands the engine its signal flags up front, with their entries counted, as the
// facade does.
class ArrayBot : public marovex::domain::BaseBot, public BarSignals {
 public:
  explicit ArrayBot(int32_t every) : slot_(kBars, -1), flags_(kBars, 0) {
    const auto& rows = yearOfPrices();
    for (int32_t idx = 0; idx < kBars; ++idx) {
      const auto i = static_cast<size_t>(idx);
      if (closeAt(idx, every)) flags_[i] |= kCloseBuy;
      if (!entryAt(idx, every)) continue;
      const double close = rows[i].close;
      ++entrySignals_;
      slot_[i] = static_cast<int32_t>(details_.size());
      flags_[i] |= kBuy;
      details_.emplace_back(0, kAmount, close * (1 + kLevel), close * (1 - kLevel), "", 120);
    }
  }
  std::span<const uint8_t> getSignalFlags() const noexcept override { return flags_; }
  std::optional<size_t> getEntrySignalCount() const noexcept override { return entrySignals_; }
  void init(const std::map<std::string, std::string>&) override {}
  bool isBuy(int32_t idx) override { return (flag(idx) & kBuy) != 0; }
  bool isSell(int32_t idx) override { return (flag(idx) & kSell) != 0; }
  bool isCloseBuyPosition(int32_t idx) override { return (flag(idx) & kCloseBuy) != 0; }
  bool isCloseSellPosition(int32_t idx) override { return (flag(idx) & kCloseSell) != 0; }
  marovex::domain::TradeMetadata buy(int32_t idx) override {
    return details_.at(static_cast<size_t>(slot_.at(static_cast<size_t>(idx))));
  }
  marovex::domain::TradeMetadata sell(int32_t idx) override { return buy(idx); }

 private:
  uint8_t flag(int32_t idx) const { return flags_.at(static_cast<size_t>(idx)); }

  std::vector<int32_t> slot_;  // index into details_, -1 for no entry
  std::vector<uint8_t> flags_;
  std::vector<marovex::domain::TradeMetadata> details_;
  size_t entrySignals_ = 0;
};

// The same prices and plan as plain arrays, as a hand-written backtest would hold them.
struct PlainYear {
  std::vector<double> low, high, close;
  std::vector<uint8_t> entry, exitSignal;
  std::vector<double> stopLoss, takeProfit, amount;
};

const PlainYear& plainYear(int32_t every) {
  static const std::map<int32_t, PlainYear> years = [] {
    std::map<int32_t, PlainYear> out;
    for (int32_t density : {0, 1, 10, 100}) {
      PlainYear& year = out[density];
      // The very doubles the engine compares: the nearest doubles of the bars' decimals.
      for (const auto& bar : yearOfBars()->getBarData()) {
        year.low.push_back(bar.lowPtr()->doubleValue());
        year.high.push_back(bar.highPtr()->doubleValue());
        year.close.push_back(bar.closePtr()->doubleValue());
      }
      year.entry.assign(kBars, 0);
      year.exitSignal.assign(kBars, 0);
      year.stopLoss.assign(kBars, 0);
      year.takeProfit.assign(kBars, 0);
      year.amount.assign(kBars, 0);
      for (int32_t idx = 0; idx < kBars; ++idx) {
        const auto i = static_cast<size_t>(idx);
        year.exitSignal[i] = closeAt(idx, density) ? 1 : 0;
        if (!entryAt(idx, density)) continue;
        const double close = yearOfPrices()[i].close;
        year.entry[i] = 1;
        year.amount[i] = kAmount;
        year.takeProfit[i] = close * (1 + kLevel);
        year.stopLoss[i] = close * (1 - kLevel);
      }
    }
    return out;
  }();
  return years.at(every);
}

struct PlainTrade {
  int32_t bar;
  double price;
  double pnl;
  double fee;
};

struct PlainOutcome {
  size_t trades = 0;
  double profit = 0;
  double fee = 0;
};

PlainOutcome plainRun(const PlainYear& y, std::vector<PlainTrade>& trades) {
  trades.clear();
  PlainOutcome out;
  double balance = kInitBalance;
  bool open = false;
  double entryPrice = 0, stopLoss = 0, takeProfit = 0, amount = 0;
  for (int32_t i = 0; i < kBars; ++i) {
    const auto k = static_cast<size_t>(i);
    if (open) {  // never on the entry's own bar: the entry comes after this check
      double exitPrice = 0;
      bool exits = true;
      if (y.low[k] < stopLoss) {
        exitPrice = stopLoss;
      } else if (y.high[k] > takeProfit) {
        exitPrice = takeProfit;
      } else if (y.exitSignal[k]) {
        exitPrice = y.close[k];
      } else {
        exits = false;
      }
      if (exits) {
        const double fee = amount * (entryPrice * kTakerFee + exitPrice * kTakerFee);
        const double pnl = (exitPrice - entryPrice) * amount;
        balance = balance + pnl - fee;
        out.profit += pnl;
        out.fee += fee;
        trades.push_back({i, exitPrice, pnl, fee});
        open = false;
        if (balance < 0) break;  // the account refuses the exit
      }
    }
    if (!open && y.entry[k]) {
      open = true;
      entryPrice = y.close[k];
      stopLoss = y.stopLoss[k];
      takeProfit = y.takeProfit[k];
      amount = y.amount[k];
      trades.push_back({i, entryPrice, 0, 0});
    }
    if (balance <= 0) break;
  }
  out.trades = trades.size();
  return out;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_EngineAgainstPlainLoop(benchmark::State& state) {
  const auto every = static_cast<int32_t>(state.range(0));
  const PlainYear& year = plainYear(every);
  const auto& series = yearOfBars();
  auto coin = std::make_shared<const marovex::domain::CoinInfo>("BTCUSDT", 1, 3, 1);
  const marovex::domain::BotConfig config(0, true, 0, kInitBalance, kMakerFee, kTakerFee);
  auto bot = std::make_shared<ArrayBot>(every);
  std::vector<PlainTrade> plainTrades;
  plainTrades.reserve(2 * static_cast<size_t>(kBars) + 2);

  const bool alone = state.threads() == 1;
  // A worker runs one backtest after another: the first run, untimed, warms what the next ones reuse.
  plainRun(year, plainTrades);
  BackTestService({}, series, {}, {}, coin, config, bot).runTest();
  double plainSeconds = 0, engineSeconds = 0, bytes = 0, peakBytes = 0, allocations = 0;
  size_t trades = 0, tradesMade = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    const PlainOutcome plain = plainRun(year, plainTrades);
    benchmark::DoNotOptimize(plainTrades.data());
    plainSeconds += secondsSince(start);

    const marovex::bench::AllocationSnapshot before;
    const marovex::bench::HeapPeak peak;
    const uint64_t reusedBefore = marovex::engine::TradeArena::reusedBlockBytes();
    start = std::chrono::steady_clock::now();
    {
      BackTestService service({}, series, {}, {}, coin, config, bot);
      const auto data = service.runTest();
      trades = data.getTrades().size();
      if (trades != plain.trades || data.getPnl() != plain.profit - plain.fee) {
        std::fprintf(stderr, "every %d: the engine made %zu trades with pnl %.17g, the plain loop %zu with %.17g\n",
                     every, trades, data.getPnl(), plain.trades, plain.profit - plain.fee);
        std::abort();
      }
      // Counted while the result is held, so all of the run's memory is in use. Warm blocks the run took are
      // its memory as much as fresh ones.
      const auto reused = static_cast<double>(marovex::engine::TradeArena::reusedBlockBytes() - reusedBefore);
      bytes += static_cast<double>(before.bytesSince()) + reused;
      allocations += static_cast<double>(before.countSince());
      peakBytes = std::max(peakBytes, static_cast<double>(peak.bytes()) + reused);
    }
    engineSeconds += secondsSince(start);
    tradesMade += trades;
  }
  using Counter = benchmark::Counter;
  state.SetItemsProcessed(state.iterations() * kBars);
  state.counters["trades"] = Counter(static_cast<double>(trades), Counter::kAvgThreads);
  state.counters["engine/plain"] = Counter(engineSeconds > 0 ? plainSeconds / engineSeconds : 0, Counter::kAvgThreads);
  state.counters["ns/trade"] =
      Counter(tradesMade > 0 ? engineSeconds * 1e9 / static_cast<double>(tradesMade) : 0, Counter::kAvgThreads);
  state.counters["plain_ms"] = Counter(plainSeconds * 1e3 / static_cast<double>(state.iterations()), Counter::kAvgThreads);
  state.counters["engine_ms"] =
      Counter(engineSeconds * 1e3 / static_cast<double>(state.iterations()), Counter::kAvgThreads);
  if (alone) {  // the process-wide counters see only this run
    state.counters["B/trade"] = tradesMade > 0 ? bytes / static_cast<double>(tradesMade) : 0;
    state.counters["peakMB"] = peakBytes / 1e6;
    state.counters["allocs/trade"] = tradesMade > 0 ? allocations / static_cast<double>(tradesMade) : 0;
  }
}

const int kCores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));

BENCHMARK(BM_EngineAgainstPlainLoop)
    ->ArgName("every")
    ->Arg(100)
    ->Arg(10)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Threads(1)
    ->Threads(kCores);

}  // namespace
