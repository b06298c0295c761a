// A year of one-minute exchange data (BENCHUSDT and BTCDOMUSDT, 365 warm day-cache files each, one missing
// minute per day) prepared for a backtest with three other intervals and the twelve BTCDOMUSDT intervals,
// then uploaded to the loopback test bot. One benchmark per stage (load, repair, convert, encode, send) and
// the whole preparation, next to the candle source's own load of the same year in the same run.

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/date_time_util.h"
#include "common/expiring_cache.h"
#include "engine/back_test_data_service.h"
#include "engine/back_test_grpc_client.h"
#include "market/bar/bar_series_fixing.h"
#include "market/source/archive_csv.h"
#include "market/source/binance_extractor.h"
#include "market/source/candlestick_list_json.h"
#include "market/source/working_folder.h"
#include "testing/fake_exchange/fake_exchange.h"
#include "testing/support/temporary_home.h"
#include "testing/test_bot/test_bot.h"

namespace {

using marovex::common::Duration;
using marovex::engine::BackTestDataService;
using marovex::market::BinanceExtractor;
namespace pb = ::marovex::grpc::service::generated;

constexpr const char* kSymbol = "BENCHUSDT";
constexpr const char* kStart = "2023-01-01";
constexpr const char* kEnd = "2024-01-01";
const BackTestDataService::Intervals kOthers = {"5m", "15m", "1h"};
const marovex::domain::BotConfig kConfig(0, true, 50, 1000.0, 0.0002, 0.0004);

struct Fixture {
  marovex::testing::FakeExchange exchange;  // the symbol list only: every day comes from the cache
  marovex::testing::TestBot bot;
  marovex::engine::BackTestGrpcClient client{bot.target()};
  std::shared_ptr<marovex::common::ManualTicker> ticker = std::make_shared<marovex::common::ManualTicker>();

  Fixture() {
    marovex::testing::useTemporaryHome();
    ::setenv("MAROVEX_ARCHIVE_BASE_URL", exchange.baseUrl().c_str(), 1);
    ::setenv("MAROVEX_API_BASE_URL", exchange.baseUrl().c_str(), 1);
    exchange.setExchangeInfo(marovex::testing::FakeExchange::exchangeInfoJson({{.symbol = kSymbol}}));
    BinanceExtractor::setCacheTicker(ticker);
    BackTestDataService::setCacheTicker(ticker);
    const int64_t start = marovex::common::DateTimeUtil::parseDate(kStart);
    const int64_t end = marovex::common::DateTimeUtil::parseDate(kEnd);
    for (const std::string symbol : {kSymbol, "BTCDOMUSDT"}) {
      for (const auto& day : BinanceExtractor::splitDateRange(start, end)) {
        auto klines =
            marovex::testing::FakeExchange::minuteKlines(marovex::common::DateTimeUtil::parseDate(day), 1440);
        klines.erase(klines.begin() + 700);
        marovex::market::WorkingFolder::save("/binance-future/" + symbol + "-1m-" + day,
                                             marovex::market::readArchiveCsv(
                                                 marovex::testing::FakeExchange::csvOf(klines, false)));
      }
    }
  }

  // The source's in-memory results must not serve: every load reads the day cache.
  std::shared_ptr<const std::vector<marovex::market::Bar>> load(const std::string& symbol) {
    ticker->advance(std::chrono::minutes(61));
    return BinanceExtractor().getCandles(symbol, kStart, kEnd, Duration::ofMinutes(1));
  }
  marovex::domain::BarSeriesPtr repaired(const std::vector<marovex::market::Bar>& bars) {
    std::vector<marovex::market::Bar> copy(bars.begin(), bars.end());
    return marovex::market::BarSeriesFixing::fixMissingBar(
        std::make_shared<marovex::market::BaseBarSeries>(std::move(copy)));
  }
  BackTestDataService::BackTestDataPtr prepare() {
    ticker->advance(std::chrono::minutes(61));
    return BackTestDataService::createBackTestData(kStart, kEnd, kSymbol, "5m", "binance_future", kOthers, kConfig);
  }
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

void perIteration(benchmark::State& state) {
  state.counters["s_per_iteration"] =
      benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Baseline: the candle source's year of one-minute bars.
void BM_Load_CandleSource(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(f.load(kSymbol));
  perIteration(state);
}

void BM_Repair(benchmark::State& state) {
  auto& f = fixture();
  const auto bars = f.load(kSymbol);
  for (auto _ : state) benchmark::DoNotOptimize(f.repaired(*bars));
  perIteration(state);
}

// The three other intervals and the twelve BTCDOMUSDT intervals.
void BM_Convert(benchmark::State& state) {
  auto& f = fixture();
  const auto minutes = f.repaired(*f.load(kSymbol));
  const auto domMinutes = f.repaired(*f.load("BTCDOMUSDT"));
  for (auto _ : state) {
    benchmark::DoNotOptimize(BackTestDataService::convertIntervals(minutes, kOthers));
    benchmark::DoNotOptimize(BackTestDataService::convertIntervals(domMinutes, BackTestDataService::btcDomIntervals()));
  }
  perIteration(state);
}

void BM_Encode(benchmark::State& state) {
  auto& f = fixture();
  const auto data = f.prepare();
  size_t bytes = 0;
  for (auto _ : state) {
    const auto request = marovex::engine::BackTestGrpcClient::toCreateBackTestRequest(*data);
    bytes = request.ByteSizeLong();
  }
  state.counters["message_MB"] = static_cast<double>(bytes) / 1e6;
  perIteration(state);
}

void BM_Send(benchmark::State& state) {
  auto& f = fixture();
  const auto request = marovex::engine::BackTestGrpcClient::toCreateBackTestRequest(*f.prepare());
  for (auto _ : state) {
    benchmark::DoNotOptimize(f.client.createBackTest(request));
    state.PauseTiming();
    f.bot.clearRequests();  // the bot keeps a copy of every request
    state.ResumeTiming();
  }
  perIteration(state);
}

// Load, repair and convert of both symbols in one preparation (no cache hit).
void BM_PrepareWhole(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(f.prepare());
  perIteration(state);
}

}  // namespace

BENCHMARK(BM_Load_CandleSource)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Repair)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Convert)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Encode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Send)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_PrepareWhole)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
