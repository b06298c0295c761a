// Decimal Num against plain double arithmetic on exchange-like prices: parse, plus, compareTo, toString,
// doubleValue. Each pair reports ns per operation and heap allocations per operation ("allocs/op").
// The "18" group works on decimals of 18 digits at scales far enough apart that their aligned sums pass
// 64 bits, rounded to 18 digits as an exchange number's sum is; the pipeline parses, adds and writes text.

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

// Times decimal operations and their double counterparts over two fixed lists of sixteen texts,
// one of everyday prices and one of values with up to eighteen digits. The benchmarks convert the
// texts before timing, except where parsing is itself measured, and hand one operation to measure,
// which calls it with a rising index and counts allocations. Masking that index cycles through the
// list, so a decimal benchmark and its baseline meet the same values in the same order.
const std::vector<std::string>& priceTexts() {
  static const std::vector<std::string> texts = {
      "43251.10", "0.00012345", "1.5",       "27.6540",   "0.0795",   "1999.99",  "123456.789", "0.000001",
      "65000.0",  "3.14159265", "100",       "0.10",      "42.42",    "7.000",    "98765.4321", "0.5",
  };
  return texts;
}

// Keeps the order of the texts, as doubles() does, so one index picks the same price in both
// lists.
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

// Sixteen entries less one, so i & kMask wraps like i % 16 without a division: 17 gives 1. Both
// text lists must keep sixteen entries; a shorter one would be read past its end.
constexpr size_t kMask = 15;

// Runs `op(i)` for i = 0, 1, ... and reports the heap allocations per operation.
template <typename Op>
void measure(benchmark::State& state, Op&& op) {
  size_t i = 0;
  // Taken after the caller has prepared its values, so that setup stays out of the count.
  // kAvgIterations then divides the allocations by the number of operations.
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
  // The explicit string_view selects the overload that takes text, so parsing is part of the timed
  // operation.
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
  // The total restarts at i = 0, 1024, 2048 and so on. Between restarts the sixteen prices are
  // added 64 times, which takes the total to about 21.3 million at most.
  measure(state, [&](size_t i) {
    // Restart now and then so that the total stays an exchange-sized value.
    total = ((i & 1023) == 0 ? zero : total).plus(values[i & kMask]);
    // Returns a small value to keep, so that copying the total doesn't add to the cost of the
    // addition.
    return total.kind();
  });
}
BENCHMARK(BM_DecimalPlus);

void BM_DoubleNumPlus(benchmark::State& state) {
  const auto values = doubleNums();
  // Needs no restart, since a double keeps its width however large the sum grows.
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
  // Pairs a value with the one five places on, wrapping at the end: 12 meets 1. As 5 is not a
  // multiple of 16, no value is compared with itself.
  measure(state, [&](size_t i) { return values[i & kMask].compareTo(values[(i + 5) & kMask]); });
}
BENCHMARK(BM_DecimalCompareTo);

void BM_DoubleCompareBaseline(benchmark::State& state) {
  const auto values = doubles();
  measure(state, [&](size_t i) {
    const double a = values[i & kMask], b = values[(i + 5) & kMask];
    // Gives the same three-way answer as a compareTo, so the baseline does more than a single
    // less-than test.
    return a < b ? -1 : (a > b ? 1 : 0);
  });
}
BENCHMARK(BM_DoubleCompareBaseline);

void BM_DecimalToString(benchmark::State& state) {
  const auto values = decimals();
  // The returned string is created and destroyed within the operation, so any heap buffer it needs
  // counts towards allocs/op.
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
    // The shortest form of a double takes at most 24 characters, so 32 always suffice and the
    // error code needs no check. Subtracting the start from the returned end gives the length.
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

// Scales run from 0 to 24 and signs are mixed. Adding entries 0 and 5 means aligning
// 123456789012345678 to seven decimals, which makes 25 digits, while 64 bits hold at most 20.
const std::vector<std::string>& eighteenDigitTexts() {
  static const std::vector<std::string> texts = {
      "123456789012345678",    "98765432109876.5432",  "1234567.89012345678",   "0.123456789012345678",
      "-876543210987654.321",  "55555555555.5555555",  "-0.000000999999999999999999", "314159265358979323",
      "-271828182845904.523",  "0.000161803398874989", "99999999999999999.9",   "-1.00000000000000001",
      "4242424242424242.42",   "-7777777.77777777777", "100000000000000000",    "0.000000000000000001",
  };
  return texts;
}

// Yields bare Decimal values instead of Num, because the benchmarks below pass the digit limit
// themselves to addRounded and subtractRounded.
std::vector<market::Decimal> eighteenDigitDecimals() {
  std::vector<market::Decimal> out;
  for (const auto& t : eighteenDigitTexts()) out.push_back(market::Decimal::parse(t));
  return out;
}

std::vector<double> eighteenDigitDoubles() {
  std::vector<double> out;
  for (const auto& t : eighteenDigitTexts()) out.push_back(common::parseDouble(t));
  return out;
}

void BM_Decimal18Plus(benchmark::State& state) {
  const auto values = eighteenDigitDecimals();
  // The second argument limits the sum to 18 digits. Returning the scale gives the benchmark a
  // small result that depends on the sum.
  measure(state, [&](size_t i) { return values[i & kMask].addRounded(values[(i + 5) & kMask], 18).scale(); });
}
BENCHMARK(BM_Decimal18Plus);

void BM_Decimal18Subtract(benchmark::State& state) {
  const auto values = eighteenDigitDecimals();
  // A distance of 3 forms other pairs than the addition does. Entry 0 less entry 3 joins scales 0
  // and 18, so the aligned number has 36 digits; entry 1 less entry 4 subtracts a negative, so the
  // magnitudes add up.
  measure(state, [&](size_t i) {
    return values[i & kMask].subtractRounded(values[(i + 3) & kMask], 18).scale();
  });
}
BENCHMARK(BM_Decimal18Subtract);

void BM_Double18PlusBaseline(benchmark::State& state) {
  const auto values = eighteenDigitDoubles();
  measure(state, [&](size_t i) { return values[i & kMask] + values[(i + 5) & kMask]; });
}
BENCHMARK(BM_Double18PlusBaseline);

void BM_Decimal18CompareTo(benchmark::State& state) {
  const auto values = eighteenDigitDecimals();
  measure(state, [&](size_t i) { return values[i & kMask].compareTo(values[(i + 5) & kMask]); });
}
BENCHMARK(BM_Decimal18CompareTo);

void BM_Double18CompareBaseline(benchmark::State& state) {
  const auto values = eighteenDigitDoubles();
  measure(state, [&](size_t i) {
    const double a = values[i & kMask], b = values[(i + 5) & kMask];
    return a < b ? -1 : (a > b ? 1 : 0);
  });
}
BENCHMARK(BM_Double18CompareBaseline);

// Text into a buffer the caller keeps, as a writer of many numbers does.
void BM_Decimal18AppendText(benchmark::State& state) {
  const auto values = eighteenDigitDecimals();
  std::string out;
  // Reserved before the snapshot in measure, so this buffer is not counted. The longest text here
  // has 26 characters, and clear keeps the capacity, so the buffer never has to grow.
  out.reserve(64);
  measure(state, [&](size_t i) {
    out.clear();
    values[i & kMask].appendTo(out);
    return out.size();
  });
}
BENCHMARK(BM_Decimal18AppendText);

void BM_Double18AppendTextBaseline(benchmark::State& state) {
  const auto values = eighteenDigitDoubles();
  std::string out;
  out.reserve(64);
  measure(state, [&](size_t i) {
    // Clears first, as the call appends; without it the text would grow with each operation and
    // the buffer would reallocate.
    out.clear();
    common::appendShortestText(out, values[i & kMask]);
    return out.size();
  });
}
BENCHMARK(BM_Double18AppendTextBaseline);

// Parse two prices, add them, write the sum.
void BM_DecimalPipeline(benchmark::State& state) {
  const auto& texts = priceTexts();
  measure(state, [&](size_t i) {
    const Num a = DecimalNum::valueOf(std::string_view(texts[i & kMask]));
    const Num b = DecimalNum::valueOf(std::string_view(texts[(i + 5) & kMask]));
    // For i = 0 this adds 43251.10 and 1999.99 and writes 45251.09. Only the length leaves the
    // lambda, so the string is freed inside the timed operation.
    return a.plus(b).toString().size();
  });
}
BENCHMARK(BM_DecimalPipeline);

void BM_DoublePipelineBaseline(benchmark::State& state) {
  const auto& texts = priceTexts();
  measure(state, [&](size_t i) {
    const double a = common::parseDouble(texts[i & kMask]);
    const double b = common::parseDouble(texts[(i + 5) & kMask]);
    // A sum of two doubles can carry a binary rounding error, and its shortest text may then need
    // up to 17 digits, more than the decimal sum has.
    return common::shortestText(a + b).size();
  });
}
BENCHMARK(BM_DoublePipelineBaseline);

// A 30-digit value: the big-integer fallback, for contrast.
void BM_BigDecimalPlus(benchmark::State& state) {
  const Num step = DecimalNum::valueOf(std::string_view("0.000001"));
  // With 24 digits before the point and 6 after, the unscaled value is far beyond 64 bits. The
  // step has the same six decimals and adds one to the last, so the total keeps its 30 digits
  // however long the benchmark runs.
  Num total = DecimalNum::valueOf(std::string_view("123456789012345678901234.567890"));
  measure(state, [&](size_t) {
    total = total.plus(step);
    return total.kind();
  });
}
BENCHMARK(BM_BigDecimalPlus);

}  // namespace
}  // namespace marovex::bench
