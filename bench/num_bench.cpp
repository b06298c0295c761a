// Decimal Num against plain double arithmetic on exchange-like prices: parse, plus, compareTo, toString,
// doubleValue. Each pair reports ns per operation and heap allocations per operation ("allocs/op").

#include <benchmark/benchmark.h>

#include <charconv>
#include <string>
#include <vector>

#include "bench/alloc_counter.h"
#include "common/number_text.h"
#include "market/num/num.h"

namespace marovex::bench {
namespace {

using market::DecimalNum;
using market::DoubleNum;
using market::Num;

const std::vector<std::string>& priceTexts() {
  static const std::vector<std::string> texts = {
      "43251.10", "0.00012345", "1.5",       "27.6540",   "0.0795",   "1999.99",  "123456.789", "0.000001",
      "65000.0",  "3.14159265", "100",       "0.10",      "42.42",    "7.000",    "98765.4321", "0.5",
  };
  return texts;
}

std::vector<Num> decimals() {
  std::vector<Num> out;
  for (const auto& t : priceTexts()) out.push_back(DecimalNum::valueOf(market::Decimal::parse(t)));
  return out;
}

std::vector<double> doubles() {
  std::vector<double> out;
  for (const auto& t : priceTexts()) out.push_back(common::parseDouble(t));
  return out;
}

constexpr size_t kMask = 15;

// Runs `op(i)` for i = 0, 1, ... and reports the heap allocations per operation.
template <typename Op>
void measure(benchmark::State& state, Op&& op) {
  size_t i = 0;
  const AllocationSnapshot before;
  for (auto _ : state) benchmark::DoNotOptimize(op(i++));
  state.counters["allocs/op"] =
      benchmark::Counter(static_cast<double>(before.countSince()), benchmark::Counter::kAvgIterations);
}

std::vector<Num> doubleNums() {
  std::vector<Num> out;
  for (double d : doubles()) out.push_back(DoubleNum::valueOf(d));
  return out;
}

void BM_DecimalParse(benchmark::State& state) {
  const auto& texts = priceTexts();
  measure(state, [&](size_t i) { return DecimalNum::valueOf(std::string_view(texts[i & kMask])); });
}
BENCHMARK(BM_DecimalParse);

void BM_DoubleParseBaseline(benchmark::State& state) {
  const auto& texts = priceTexts();
  measure(state, [&](size_t i) { return common::parseDouble(texts[i & kMask]); });
}
BENCHMARK(BM_DoubleParseBaseline);

void BM_DecimalPlus(benchmark::State& state) {
  const auto values = decimals();
  const Num zero = DecimalNum::valueOf(int32_t{0});
  Num total = zero;
  measure(state, [&](size_t i) {
    // Restart now and then so that the total stays an exchange-sized value.
    total = ((i & 1023) == 0 ? zero : total).plus(values[i & kMask]);
    return total.kind();
  });
}
BENCHMARK(BM_DecimalPlus);

void BM_DoubleNumPlus(benchmark::State& state) {
  const auto values = doubleNums();
  Num total = DoubleNum::valueOf(0.0);
  measure(state, [&](size_t i) {
    total = total.plus(values[i & kMask]);
    return total.kind();
  });
}
BENCHMARK(BM_DoubleNumPlus);

void BM_DoublePlusBaseline(benchmark::State& state) {
  const auto values = doubles();
  double total = 0.0;
  measure(state, [&](size_t i) { return total += values[i & kMask]; });
}
BENCHMARK(BM_DoublePlusBaseline);

void BM_DecimalCompareTo(benchmark::State& state) {
  const auto values = decimals();
  measure(state, [&](size_t i) { return values[i & kMask].compareTo(values[(i + 5) & kMask]); });
}
BENCHMARK(BM_DecimalCompareTo);

void BM_DoubleCompareBaseline(benchmark::State& state) {
  const auto values = doubles();
  measure(state, [&](size_t i) {
    const double a = values[i & kMask], b = values[(i + 5) & kMask];
    return a < b ? -1 : (a > b ? 1 : 0);
  });
}
BENCHMARK(BM_DoubleCompareBaseline);

void BM_DecimalToString(benchmark::State& state) {
  const auto values = decimals();
  measure(state, [&](size_t i) { return values[i & kMask].toString(); });
}
BENCHMARK(BM_DecimalToString);

void BM_DoubleShortestTextBaseline(benchmark::State& state) {
  const auto values = doubles();
  measure(state, [&](size_t i) { return common::shortestText(values[i & kMask]); });
}
BENCHMARK(BM_DoubleShortestTextBaseline);

// The library's shortest conversion alone, the floor that shortestText is measured against.
void BM_ToCharsShortestBaseline(benchmark::State& state) {
  const auto values = doubles();
  measure(state, [&](size_t i) {
    char text[32];
    return std::to_chars(text, text + sizeof(text), values[i & kMask]).ptr - text;
  });
}
BENCHMARK(BM_ToCharsShortestBaseline);

void BM_DecimalDoubleValue(benchmark::State& state) {
  const auto values = decimals();
  measure(state, [&](size_t i) { return values[i & kMask].doubleValue(); });
}
BENCHMARK(BM_DecimalDoubleValue);

void BM_DoubleNumDoubleValueBaseline(benchmark::State& state) {
  const auto values = doubleNums();
  measure(state, [&](size_t i) { return values[i & kMask].doubleValue(); });
}
BENCHMARK(BM_DoubleNumDoubleValueBaseline);

// A 30-digit value: the big-integer fallback, for contrast.
void BM_BigDecimalPlus(benchmark::State& state) {
  const Num step = DecimalNum::valueOf(std::string_view("0.000001"));
  Num total = DecimalNum::valueOf(std::string_view("123456789012345678901234.567890"));
  measure(state, [&](size_t) {
    total = total.plus(step);
    return total.kind();
  });
}
BENCHMARK(BM_BigDecimalPlus);

}  // namespace
}  // namespace marovex::bench
