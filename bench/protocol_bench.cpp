// A year of one-minute candles in one CreateBackTestRequest: encode, decode and send to the loopback
// test bot, each next to a memcpy of the same bytes in the same run.

#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "protocol/bot_channel.h"
#include "protocol/bot_client.h"
#include "testing/test_bot/test_bot.h"

namespace {

namespace pb = ::marovex::grpc::service::generated;

constexpr int kYearOfMinutes = 525'600;

const pb::CreateBackTestRequest& yearRequest() {
  static const pb::CreateBackTestRequest request = [] {
    pb::CreateBackTestRequest r;
    auto* candles = r.mutable_candles()->mutable_candles();
    candles->Reserve(kYearOfMinutes);
    const std::int64_t start = 1'672'531'200'000;  // 2023-01-01
    for (int i = 0; i < kYearOfMinutes; ++i) {
      auto* candle = candles->Add();
      // A sawtooth that repeats every 1,000 candles: i = 999 gives 16,599.9 and i = 1,000 is back
      // at 16,500.0. The fixed offsets below keep high and low outside open and close.
      const double price = 16'500.0 + (i % 1000) * 0.1;
      candle->set_duration(1);
      // The LL suffix makes the product 64-bit: the last index, 525,599, times 60,000 is
      // 31,535,940,000, too large for a 32-bit int. Each end time equals the next candle's start.
      candle->set_starttime(start + i * 60'000LL);
      candle->set_endtime(start + (i + 1) * 60'000LL);
      candle->set_high(price + 5.5);
      candle->set_open(price);
      candle->set_close(price + 1.25);
      candle->set_low(price - 4.75);
    }
    r.set_symbol("BTCUSDT");
    r.set_priceprecision(2);
    r.set_initbalance(10'000);
    return r;
  }();
  return request;
}

const std::string& yearBytes() {
  static const std::string bytes = yearRequest().SerializeAsString();
  return bytes;
}

void BM_MemcpyBaseline(benchmark::State& state) {
  const auto& source = yearBytes();
  std::vector<char> target(source.size());
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), source.size());
    benchmark::DoNotOptimize(target.data());
    // Makes the compiler assume the copied bytes are read, so that it can't drop the memcpy as a
    // dead store.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}

void BM_Encode(benchmark::State& state) {
  const auto& request = yearRequest();
  // Kept across iterations so that its buffer is reused; growing the string is then a cost of the
  // first round only.
  std::string out;
  for (auto _ : state) {
    request.SerializeToString(&out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}

void BM_Decode(benchmark::State& state) {
  const auto& bytes = yearBytes();
  for (auto _ : state) {
    // A fresh message each time, so allocating and destroying its 525,600 candles counts as part
    // of decoding.
    pb::CreateBackTestRequest decoded;
    benchmark::DoNotOptimize(decoded.ParseFromString(bytes));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

// Encode, send, and the bot's decode and answer, end to end over loopback.
void BM_SendToTestBot(benchmark::State& state) {
  // Declared before the client and therefore destroyed after it, so the bot is there for as long
  // as the client is.
  marovex::testing::TestBot bot;
  pb::CreateBackTestResponse answer;
  answer.set_backtestid("bt");
  bot.answer<pb::CreateBackTestRequest>(answer);
  const marovex::protocol::BotClient client(
      marovex::protocol::createBotChannel(bot.target(), marovex::protocol::BotChannelKind::BackTest));
  const auto& request = yearRequest();
  for (auto _ : state) {
    benchmark::DoNotOptimize(client.createBackTest(request));
    // The clock is stopped so that clearing between two requests doesn't count as sending.
    state.PauseTiming();
    bot.clearRequests();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * yearBytes().size()));
}

BENCHMARK(BM_MemcpyBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Encode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond);
// Wall-clock time matters here because the bot's share of the work is not in the CPU time of the
// calling thread.
BENCHMARK(BM_SendToTestBot)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
