// Reading exchange answers: a page of 1,500 klines and the exchange information of 300 symbols, parsed
// and converted to records, next to a plain scan of the same bytes.

#include <benchmark/benchmark.h>

#include "market/exchange-client/rest_api_request_impl.h"
#include "testing/fake_exchange/fake_exchange.h"

namespace {

using marovex::market::JsonWrapper;
using marovex::market::RestApiRequestImpl;
using marovex::testing::FakeExchange;
using marovex::testing::FakeSymbol;

// Builds two exchange answers as JSON text once, then times a comma count over the characters and
// a full parse into records. Both kinds of benchmark take the text before their loop starts and
// report bytes per second over its length, so the gap between them is what parsing and conversion
// cost. The parsing goes through JsonWrapper and the static converters of RestApiRequestImpl, with
// no request sent.
const std::string& klinePage() {
  static const std::string text = FakeExchange::klinesJson(FakeExchange::minuteKlines(1704067200000, 1500));
  return text;
}

const std::string& exchangeInfo() {
  static const std::string text = [] {
    std::vector<FakeSymbol> symbols;
    // Only the name is set, from COIN0USDT to COIN299USDT, so no two symbols are alike; the other
    // fields keep their defaults.
    for (int i = 0; i < 300; ++i) symbols.push_back(FakeSymbol{.symbol = "COIN" + std::to_string(i) + "USDT"});
    return FakeExchange::exchangeInfoJson(symbols);
  }();
  return text;
}

// The floor: touch every byte once.
void scan(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    size_t commas = 0;
    // The comparison adds 0 or 1, which makes the result depend on the whole text, so the loop
    // can't be cut short.
    for (char c : text) commas += c == ',';
    benchmark::DoNotOptimize(commas);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_ScanKlinePage(benchmark::State& state) { scan(state, klinePage()); }
void BM_ScanExchangeInfo(benchmark::State& state) { scan(state, exchangeInfo()); }

void BM_ReadKlinePage(benchmark::State& state) {
  const std::string& text = klinePage();
  for (auto _ : state) {
    // Parses afresh in each iteration; the JSON temporary is gone by the end of this statement, so
    // its release is timed too.
    auto candles = RestApiRequestImpl::toCandlesticks(JsonWrapper::parseFromString(text));
    benchmark::DoNotOptimize(candles.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_ReadExchangeInfo(benchmark::State& state) {
  const std::string& text = exchangeInfo();
  for (auto _ : state) {
    auto info = RestApiRequestImpl::toExchangeInformation(JsonWrapper::parseFromString(text));
    benchmark::DoNotOptimize(info.getSymbols()->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_ScanKlinePage);
BENCHMARK(BM_ReadKlinePage);
BENCHMARK(BM_ScanExchangeInfo);
BENCHMARK(BM_ReadExchangeInfo);

}  // namespace
