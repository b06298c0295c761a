// One streamed candle through the live-run service (series update, signal call, order check, entry step,
// trade consumer) next to the one signal call it cannot do without, on the loopback test bot, in the same
// run: the ratio is the service's own cost per candle.

#include <chrono>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include "engine/candle_conversion.h"
#include "online/online_service.h"
#include "testing/test_bot/test_bot.h"

namespace {

namespace pb = ::marovex::grpc::service::generated;
using namespace std::chrono_literals;
using marovex::online::ExchangeGrpcConnector;
using marovex::online::LiveCallTimeouts;
using marovex::online::OnlineBot;
using marovex::online::OnlineGrpcClient;

constexpr int64_t kT0 = 1'700'006'400'000;
constexpr int64_t kMinute = 60'000;

marovex::testing::TestBot& signalBot() {
  static marovex::testing::TestBot bot;  // every signal answers "no entry"
  return bot;
}

pb::Candle candleEnding(int64_t endTime) {
  pb::Candle c;
  c.set_symbol("BTCUSDT");
  c.set_duration(1);
  c.set_endtime(endTime);
  c.set_starttime(endTime - kMinute);
  c.set_open(100);
  c.set_high(101);
  c.set_low(99);
  c.set_close(100.5);
  c.set_volume(7);
  return c;
}

std::shared_ptr<OnlineBot> newBot() {
  return std::make_shared<OnlineBot>(std::make_unique<OnlineGrpcClient>(signalBot().target(), "bench", 60s));
}

void BM_BareSignalCall(benchmark::State& state) {
  spdlog::set_level(spdlog::level::off);
  const auto bot = newBot();
  int32_t idx = 0;
  for (auto _ : state) bot->updateSignal(idx++);
}

void BM_CandleHandled(benchmark::State& state) {
  spdlog::set_level(spdlog::level::off);
  std::vector<pb::Candle> history;
  for (int i = 1; i <= 500; ++i) history.push_back(candleEnding(kT0 + i * kMinute));
  const auto mainSeries = marovex::engine::CandleConversion::fromCandles(history);
  marovex::online::OnlineService service(
      {}, mainSeries, {}, {}, std::make_shared<const marovex::domain::CoinInfo>("BTCUSDT", 2, 3, 1),
      marovex::domain::BotConfig(0, false, 0, 1000, 0.0002, 0.0004), newBot(),
      std::make_shared<ExchangeGrpcConnector>(signalBot().target(), LiveCallTimeouts{60s, 60s}));
  size_t seen = 0;
  service.setTradeConsumer([&](const auto& trades) { seen += trades.size(); });
  int64_t end = kT0 + 500 * kMinute;
  for (auto _ : state) {
    end += kMinute;  // each candle appends a bar
    service.accept(candleEnding(end));
  }
  benchmark::DoNotOptimize(seen);
  if (mainSeries->getBarCount() != 500 + static_cast<int32_t>(state.iterations())) state.SkipWithError("bars lost");
}

BENCHMARK(BM_BareSignalCall)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_CandleHandled)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
