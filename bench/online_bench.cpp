// Live trading on the loopback test bot: an entry with its two protective orders next to three bare order
// calls, and the candle stream read on its own thread next to the callback-driven stream, in the same run.

#include <chrono>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include "online/exchange_grpc_connector.h"
#include "online/exchange_trader.h"
#include "protocol/bot_channel.h"
#include "protocol/bot_client.h"
#include "protocol/candle_stream.h"
#include "testing/support/scripted_bot.h"
#include "testing/test_bot/test_bot.h"

namespace {

namespace pb = ::marovex::grpc::service::generated;
using namespace std::chrono_literals;
using marovex::online::ExchangeGrpcConnector;
using marovex::online::ExchangeTrader;
using marovex::online::LiveCallTimeouts;

constexpr int kCandles = 2'000;

// One bot serves every benchmark here. The lambda fills in its script while `scripted` is
// initialised, which happens once, on the first call and after `bot` exists, so each caller gets a
// bot that is already scripted.
marovex::testing::TestBot& orderBot() {
  static marovex::testing::TestBot bot;
  static const bool scripted = [] {
    auto& b = bot;
    b.answer<pb::CreateOrderRequest>(
        [](const pb::CreateOrderRequest& r) -> marovex::testing::Reply<pb::CreateOrderResponse> {
          pb::CreateOrderResponse answer;
          answer.set_orderid(r.orderid());
          answer.set_issuccess(true);
          answer.set_executedprice("0.5712");
          return answer;
        });
    std::vector<marovex::testing::StreamItem> items;
    for (int i = 0; i < kCandles; ++i) {
      pb::StreamCandleResponse item;
      // The start times are just the index, so one full stream adds up to 0 + 1 + ... + 1,999 =
      // 1,999,000 in `CountingObserver::sum`.
      item.mutable_candle()->set_starttime(i);
      item.mutable_candle()->set_symbol("ADAUSDT");
      items.emplace_back(item);
    }
    b.streamCandles(marovex::testing::StreamScript{items});
    return true;
  }();
  static_cast<void>(scripted);
  return bot;
}

// Both order benchmarks go through this one connector, so a difference between them doesn't come
// from the connection. The log level is set for the whole process and stays off for the benchmarks
// that run later.
std::shared_ptr<ExchangeGrpcConnector> connector() {
  spdlog::set_level(spdlog::level::off);  // one info line per order: console output is not what is measured
  static const auto shared = std::make_shared<ExchangeGrpcConnector>(orderBot().target(), LiveCallTimeouts{60s, 60s});
  return shared;
}

void BM_ThreeBareOrderCalls(benchmark::State& state) {
  const auto gateway = connector();
  for (auto _ : state) {
    // These strings are the figures of `BM_ProtectedEntry` already rounded: 0.56789 is 0.5679
    // here, 0.512345 is 0.5123 and 100.04 is 100.0.
    benchmark::DoNotOptimize(gateway->createOrder("a", "ADAUSDT", 0, 0, "0.5679", "100.0"));
    benchmark::DoNotOptimize(gateway->createOrder("b", "ADAUSDT", 1, 2, "0.5123", "100.0"));
    benchmark::DoNotOptimize(gateway->createOrder("c", "ADAUSDT", 1, 3, "0.6100", "100.0"));
  }
  orderBot().clearRequests();
}

void BM_ProtectedEntry(benchmark::State& state) {
  // The last argument returns at once, so a pause asked for through it adds no time. The trader is
  // built before the loop and takes the entries of every iteration.
  ExchangeTrader trader(1e9, connector(), 0.0004, [](std::chrono::milliseconds) {});
  const auto coin = std::make_shared<const marovex::domain::CoinInfo>("ADAUSDT", 4, 1, 4);
  const auto bar = marovex::testing::scripted::scriptedBar(1'700'000'000'000);
  for (auto _ : state) {
    // Building the trade is inside the timed loop, so its cost counts towards the protected entry,
    // whereas the bare calls pass ready literals.
    auto entry = marovex::engine::Trade::TradeBuilder::createTrade()
                     .withStatus("entry")
                     .withType("buy")
                     .withSymbol("ADAUSDT")
                     .withPrice(0.56789)
                     .withAmount(100.04)
                     .withStoplossPrice(0.512345)
                     .withTakeProfitPrice(0.61)
                     .withTradeBar(bar)
                     .build();
    if (!trader.addTrade(entry, coin)) state.SkipWithError("entry refused");
  }
  orderBot().clearRequests();
}

// Counts the candles of one stream and says when it is over.
class CountingObserver : public marovex::protocol::CandleStreamObserver {
 public:
  void onNext(const pb::StreamCandleResponse& response) override { sum += response.candle().starttime(); }
  void onError(const marovex::protocol::StatusError&) override { failed = true; }
  void onCompleted() override {}
  long long sum = 0;
  bool failed = false;
};

void BM_StreamCallbackDriven(benchmark::State& state) {
  const marovex::protocol::BotClient client(
      marovex::protocol::createBotChannel(orderBot().target(), marovex::protocol::BotChannelKind::Live));
  for (auto _ : state) {
    auto observer = std::make_shared<CountingObserver>();
    const auto stream = client.streamCandle(pb::StreamCandleRequest(), observer);
    // The order of the two tests matters: `failed` is read only when the wait has returned true.
    if (!stream->waitUntilDone(60s) || observer->failed) state.SkipWithError("stream failed");
    benchmark::DoNotOptimize(observer->sum);
  }
  // One iteration is one whole stream, so 10 iterations count as 20,000 items and the reported
  // rate is candles per second.
  state.SetItemsProcessed(state.iterations() * kCandles);
  orderBot().clearRequests();
}

void BM_StreamReadOnItsThread(benchmark::State& state) {
  const marovex::protocol::BotClient client(
      marovex::protocol::createBotChannel(orderBot().target(), marovex::protocol::BotChannelKind::Live));
  for (auto _ : state) {
    // Lives on the stack and is read right after the call, so `readCandleStream` must be done with
    // it by the time it returns.
    CountingObserver observer;
    client.readCandleStream(pb::StreamCandleRequest(), observer);
    if (observer.failed) state.SkipWithError("stream failed");
    benchmark::DoNotOptimize(observer.sum);
  }
  state.SetItemsProcessed(state.iterations() * kCandles);
  orderBot().clearRequests();
}

// Wall-clock time is used because the calls wait for the bot; the CPU time of the calling thread
// would leave that waiting out.
BENCHMARK(BM_ThreeBareOrderCalls)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ProtectedEntry)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_StreamCallbackDriven)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StreamReadOnItsThread)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
