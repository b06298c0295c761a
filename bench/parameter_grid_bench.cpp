// A submission's parameter grid at the size the bound allows: 17 parameters of two values and 50 of one
// (131,072 combinations of 67 parameters, 8.8 million values), expanded as a submission does, beside the
// baseline of reading the same request's text, the submission's other step. "heap_peak" is the most heap
// the expansion held at once.

#include <benchmark/benchmark.h>

#include <string>

#include "bench/alloc_counter.h"
#include "web/backtest/back_test_worker.h"
#include "web/document/back_test_request.h"

namespace {

using marovex::web::BackTestRequest;
using marovex::web::BackTestWorker;

const std::string& requestText() {
  static const std::string text = [] {
    std::string t = R"({"indicatorParam":{)";
    for (int i = 0; i < 67; ++i) {
      if (i) t += ',';
      t += "\"p" + std::to_string(i) + "\":\"" + (i < 17 ? "1,2" : "1") + "\"";
    }
    return t + "}}";
  }();
  return text;
}

void BM_ReadGridRequest(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(BackTestRequest::fromJson(requestText()));
}
BENCHMARK(BM_ReadGridRequest)->Unit(benchmark::kMillisecond);

void BM_ExpandGrid(benchmark::State& state) {
  const BackTestRequest request = BackTestRequest::fromJson(requestText());
  int64_t peak = 0;
  for (auto _ : state) {
    const marovex::bench::HeapPeak held;
    auto grid = BackTestWorker::extractIndicatorParam(*request.getIndicatorParam());
    benchmark::DoNotOptimize(grid);
    peak = std::max(peak, held.bytes());
  }
  state.counters["heap_peak"] = static_cast<double>(peak);
}
BENCHMARK(BM_ExpandGrid)->Unit(benchmark::kMillisecond);

}  // namespace
