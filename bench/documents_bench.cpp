// Writing and reading back the largest documents: a backtest result with 10,000 trade rows and a chart of
// three plots over a year of minutes (525,600 values each), and the candle file text of a year of minute
// candles, each next to a plain copy of the same bytes.

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "web/document/back_test_request.h"
#include "web/document/back_test_result.h"
#include "web/document/candle_dto.h"

namespace {

using marovex::web::BackTestResult;
using marovex::web::BalanceDto;
using marovex::web::CandleDto;
using marovex::web::ChartDto;
using marovex::web::PlotDto;
using marovex::web::TradePointDto;

// 365 days of 1,440 minutes. Counted from kStart in the leap year 2024, the last minute is 23:59
// on December 30.
constexpr int kMinutesPerYear = 525'600;
constexpr int64_t kStart = 1'704'067'200'000;  // 2024-01-01

// A random walk of prices with two decimals, as exchanges quote them.
std::vector<double> prices(int n, uint64_t seed) {
  // Each call seeds its own generator, so with one standard library the same n and seed give the
  // same walk, and runs work on texts of equal size.
  std::mt19937_64 random(seed);
  std::normal_distribution<double> step(0.0, 8.0);
  std::vector<double> out;
  out.reserve(n);
  double price = 42000.0;
  for (int i = 0; i < n; ++i) {
    // The walk goes on from the unrounded price and rounds just the stored value, so rounding
    // errors do not build up. The floor of 100 keeps prices positive.
    price = std::max(100.0, price + step(random));
    out.push_back(std::round(price * 100.0) / 100.0);
  }
  return out;
}

// Built on the first call and shared from then on; callers get a const reference and must not
// change it.
const BackTestResult& result() {
  static const BackTestResult r = [] {
    BackTestResult result;
    const std::vector<double> closes = prices(kMinutesPerYear, 7);
    ChartDto chart;
    chart.setName("bands");
    // The three plots scale the closes by 0.98, 1.00 and 1.02, so a close of 42000 gives 41160,
    // 42000 and 42840. Narrowing to float lengthens the decimals to be written: 42000.1 becomes
    // 42000.1015625.
    for (int p = 0; p < 3; ++p) {
      PlotDto plot;
      plot.setName("band " + std::to_string(p));
      plot.setColor("#2962FF");
      std::vector<double> values;
      values.reserve(kMinutesPerYear);
      // Bot values arrive as 32-bit floats widened to doubles.
      for (double c : closes) values.push_back(static_cast<double>(static_cast<float>(c * (0.98 + 0.02 * p))));
      plot.setValues(std::move(values));
      plot.setStyle("line");
      chart.getPlotList()->push_back(std::move(plot));
    }
    result.getChartDtos()->push_back(std::move(chart));
    std::mt19937_64 random(11);
    std::uniform_real_distribution<double> pnl(-50.0, 60.0);
    // Rows come in pairs, entry then exit, with the side alternating by pair: rows 0 and 1 buy, 2
    // and 3 sell. They lie 50 minutes apart, so the last falls 499,950 minutes after kStart,
    // within the plotted year. The LL factor is needed because the offset in milliseconds outgrows
    // 32 bits. Entry rows draw no random number, so the loop takes 5,000 values from pnl.
    for (int i = 0; i < 10'000; ++i) {
      const bool entry = i % 2 == 0;
      result.getTradePointDtos()->emplace_back(kStart + i * 3'000'000LL, std::to_string(42000 + i % 997) + ".25",
                                               entry ? "entry" : "exit", i % 4 < 2 ? "buy" : "sell",
                                               entry ? 0.0 : std::round(pnl(random) * 100) / 100, 0.4208,
                                               0.0125, entry ? "" : "reason=take profit,rsi=71.2");
    }
    double balance = 1000.0;
    // Continues the random sequence where the trade rows stopped, so changing the number of trades
    // also changes these balances.
    for (int d = 0; d < 366; ++d) {
      balance += std::round(pnl(random) * 100) / 100;
      result.getBalanceDtos()->emplace_back(kStart + d * 86'400'000LL, balance);
    }
    return result;
  }();
  return r;
}

const std::vector<CandleDto>& candles() {
  static const std::vector<CandleDto> list = [] {
    // One price more than there are candles: candle i runs from closes[i] to closes[i + 1], so
    // each candle opens at the previous close and the last index stays in range.
    const std::vector<double> closes = prices(kMinutesPerYear + 1, 3);
    std::vector<CandleDto> out;
    out.reserve(kMinutesPerYear);
    for (int i = 0; i < kMinutesPerYear; ++i) {
      const double open = closes[i];
      const double close = closes[i + 1];
      const int64_t begin = kStart + i * 60'000LL;
      // The end is inclusive, one millisecond before the next begin. Opening at 42000.00 and
      // closing at 42003.20 gives a high of 42004.70, a low of 41998.75 and a volume of about
      // 15.545.
      out.emplace_back(begin, begin + 59'999, open, close, std::max(open, close) + 1.5, std::min(open, close) - 1.25,
                       std::round(std::abs(close - open) * 1000.0) / 1000.0 + 12.345);
    }
    return out;
  }();
  return list;
}

const std::string& resultText() {
  static const std::string text = result().toJson();
  return text;
}

const std::string& candleText() {
  static const std::string text = marovex::web::listToJson(candles());
  return text;
}

// Call this after the timing loop, when the iteration count is final. Reading and writing are both
// rated by the length of the JSON text, which makes their bytes per second comparable with the
// copy's.
void bytes(benchmark::State& state, const std::string& text) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["bytes"] = static_cast<double>(text.size());
}

// The baseline: a plain copy of the same bytes.
void BM_CopyResultText(benchmark::State& state) {
  for (auto _ : state) {
    std::string copy = resultText();
    benchmark::DoNotOptimize(copy.data());
  }
  bytes(state, resultText());
}

void BM_WriteResult(benchmark::State& state) {
  // Fetched before the loop so that building the document is not timed.
  const BackTestResult& doc = result();
  for (auto _ : state) {
    std::string text = doc.toJson();
    benchmark::DoNotOptimize(text.data());
  }
  bytes(state, resultText());
}

void BM_ReadResult(benchmark::State& state) {
  const std::string& text = resultText();
  for (auto _ : state) {
    // The document is also destroyed within the iteration, so its release counts towards the time.
    BackTestResult doc = BackTestResult::fromJson(text);
    benchmark::DoNotOptimize(doc.getChartDtos()->data());
  }
  bytes(state, text);
}

void BM_CopyCandleText(benchmark::State& state) {
  for (auto _ : state) {
    std::string copy = candleText();
    benchmark::DoNotOptimize(copy.data());
  }
  bytes(state, candleText());
}

void BM_WriteCandles(benchmark::State& state) {
  for (auto _ : state) {
    // Passes the length of the finished text, which candleText() cannot do while it is still
    // producing that text.
    std::string text = marovex::web::listToJson(candles(), candleText().size());
    benchmark::DoNotOptimize(text.data());
  }
  bytes(state, candleText());
}

void BM_ReadCandles(benchmark::State& state) {
  const std::string& text = candleText();
  for (auto _ : state) {
    std::vector<CandleDto> list = marovex::web::listFromJson<CandleDto>(text);
    benchmark::DoNotOptimize(list.data());
  }
  bytes(state, text);
}

}  // namespace

// A request whose bot parameters hold n keys, read whole, beside reading a list of the same n texts.
std::string parameterText(int keys, bool asMap) {
  // Two keys give {"indicatorParam":{"p0":"1,2","p1":"1,2"}} as a map and
  // {"otherIntervals":["p0","p1"]} as a list. The numbering keeps the keys distinct.
  std::string text = asMap ? R"({"indicatorParam":{)" : R"({"otherIntervals":[)";
  for (int i = 0; i < keys; ++i) {
    if (i) text += ',';
    text += asMap ? "\"p" + std::to_string(i) + "\":\"1,2\"" : "\"p" + std::to_string(i) + "\"";
  }
  text += asMap ? "}}" : "]}";
  return text;
}

void BM_ReadParameterList(benchmark::State& state) {
  const std::string text = parameterText(static_cast<int>(state.range(0)), false);
  for (auto _ : state) benchmark::DoNotOptimize(marovex::web::BackTestRequest::fromJson(text));
}

void BM_ReadIndicatorParam(benchmark::State& state) {
  const std::string text = parameterText(static_cast<int>(state.range(0)), true);
  for (auto _ : state) benchmark::DoNotOptimize(marovex::web::BackTestRequest::fromJson(text));
}

// The sizes differ by a factor of 16: linear reading takes about 16 times as long for the larger
// one, quadratic key handling about 256 times.
BENCHMARK(BM_ReadParameterList)->Arg(10'000)->Arg(160'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadIndicatorParam)->Arg(10'000)->Arg(160'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyResultText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteResult)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadResult)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyCandleText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteCandles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadCandles)->Unit(benchmark::kMillisecond);
