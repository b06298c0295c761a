// A whole backtest job of 1,000 combinations over a month of one-minute bars (43,200) read from a local CSV
// file, against the loopback test bot answering an entry every 100 bars, with the real store in a temporary
// HOME, on all cores: "WholeJob" times submission to the last stored run. Two baselines run the same 1,000
// runs of the run engine on the same pool size over the same prepared series, with no result and no store:
// "EngineWithBot" is the engine as a backtest runs it, its bot facade making the run's one GetTimeTravel
// call to the bot (the engine alone that the job is judged against: the job adds result building,
// compression and appending); "EngineOnly" answers every run from the bot's reply fetched once, without
// the call. Their items_per_second (runs per second) give the job's rate as a share of each.
//
// The bot's own work is not ours (a real bot is another program): after one answer built by the entry
// strategy, the test bot sends that answer's bytes, encoded once, to every GetTimeTravel call (the config's
// "run" does not change what the strategy answers).
//
// "RunSteps" follows single runs through the job's steps one after another (the bot call, the engine run,
// result building, and the store: the block's JSON, its bzip2 compression, and the plot files and appends
// of block and run line, with the job's plot cache) and reports each step's share of a run.

#include <benchmark/benchmark.h>
#include <google/protobuf/arena.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iomanip>
#include <map>
#include <mutex>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/month_csv.h"
#include "common/bzip2.h"
#include "common/file_util.h"
#include "common/thread_pool.h"
#include "engine/back_test_data_service.h"
#include "engine/back_test_grpc_bot.h"
#include "engine/back_test_grpc_client.h"
#include "engine/back_test_service.h"
#include "market/source/working_folder.h"
#include "testing/support/temporary_home.h"
#include "testing/support/wait_until.h"
#include "testing/test_bot/test_bot.h"
#include "bots/starter/entry_strategy.h"
#include "web/backtest/back_test_worker.h"
#include "web/document/back_test_result.h"
#include "web/document/back_test_run.h"
#include "web/document/plot_digest_cache.h"
#include "web/store/back_test_collection.h"

namespace {

namespace pb = ::marovex::grpc::service::generated;
using marovex::web::BackTestRequest;
using marovex::web::BackTestWorker;
using marovex::web::OrderedMap;

constexpr int kBars = marovex::bench::kMonthBars;
constexpr int kRuns = 1000;

size_t threads() { return std::max(2u, std::thread::hardware_concurrency()); }

// The machine's shared pieces: HOME, the CSV month, the bot.
struct Setup {
  std::filesystem::path csv;
  marovex::testing::TestBot bot;

  Setup() {
    csv = marovex::testing::useTemporaryHome() / "month.csv";
    marovex::bench::writeMonthCsv(csv);
    marovex::bots::serveEntryStrategy(bot, {100, 0.01, 0.01, 0.01});
  }
};

Setup& setup() {
  static Setup instance;
  return instance;
}

std::string gridText() {
  std::string text;
  for (int i = 1; i <= kRuns; ++i) {
    if (i > 1) text += ',';
    text += std::to_string(i);
  }
  return text;
}

std::shared_ptr<BackTestRequest> jobRequest() {
  auto request = std::make_shared<BackTestRequest>();
  request->setBotName("BenchBot");
  request->setBotPath(setup().bot.target());
  request->setExchange("local");
  request->setCoin("BTCUSDT");
  request->setStarDateStr("2024-01-01");
  request->setEndDateStr("2024-01-31");
  request->setMainInterval(setup().csv.string());
  request->setIndicatorParam(OrderedMap{{"run", gridText()}});
  request->setInitBalance(100'000);
  request->setNumberWorker(static_cast<int32_t>(threads()));
  return request;
}

marovex::engine::BackTestDataService::BackTestDataPtr monthData() {
  const auto request = jobRequest();
  const marovex::domain::BotConfig config(0, request->isEnableCloseMode(), 0, request->getInitBalance(),
                                          request->getMakerFee(), request->getTakerFee());
  return marovex::engine::BackTestDataService::BackTestDataFrom("2024-01-01", "2024-01-31", "BTCUSDT",
                                                                setup().csv.string(), "local", {}, config);
}

// Once per process: the bot answers GetTimeTravel from the strategy's reply encoded beforehand.
void answerPreEncoded() {
  static std::once_flag once;
  std::call_once(once, [] {
    const marovex::engine::BackTestGrpcClient client(setup().bot.target());
    const std::string wire = client.getTimeTravel(client.createBackTest(*monthData()), {{"run", "1"}}).SerializeAsString();
    setup().bot.answer<pb::GetTimeTravelRequest>(
        marovex::testing::Reply<pb::GetTimeTravelResponse>(marovex::testing::RawBytes{wire}));
  });
}

// Answers the engine from a bot reply fetched beforehand, as the backtest facade does after its one call.
class AnswerBot : public marovex::domain::BaseBot {
 public:
  explicit AnswerBot(std::shared_ptr<const pb::GetTimeTravelResponse> answer) : answer_(std::move(answer)) {}
  void init(const std::map<std::string, std::string>&) override {}
  bool isBuy(int32_t idx) override { return answer_->signal(idx).isbuy(); }
  bool isSell(int32_t idx) override { return answer_->signal(idx).issell(); }
  bool isCloseBuyPosition(int32_t idx) override { return answer_->signal(idx).isclosebuy(); }
  bool isCloseSellPosition(int32_t idx) override { return answer_->signal(idx).isclosesell(); }
  marovex::domain::TradeMetadata buy(int32_t idx) override { return details(idx); }
  marovex::domain::TradeMetadata sell(int32_t idx) override { return details(idx); }

 private:
  marovex::domain::TradeMetadata details(int32_t idx) const {
    const pb::TradeMetadata& m = answer_->trademetadata(idx);
    return marovex::domain::TradeMetadata(m.price(), m.amount(), m.takeprofitprice(), m.takestoplossprice(),
                                          m.tradelog(), m.waitingminutes());
  }
  std::shared_ptr<const pb::GetTimeTravelResponse> answer_;
};

marovex::engine::BackTestService engineFor(const marovex::domain::BackTestData& data,
                                           std::shared_ptr<marovex::domain::BaseBot> bot, int run) {
  return marovex::engine::BackTestService({{"run", std::to_string(run)}}, data.getBarSeries(), data.getOtherBarSeries(),
                                          data.getBtcDomBarSeries(), data.getCoinInfo(), *data.getBotConfig(),
                                          std::move(bot));
}

// The 1,000 runs of the engine on a pool of the job's size, each with the bot `botFor` makes.
void runEngines(benchmark::State& state, const marovex::domain::BackTestData& data,
                const std::function<std::shared_ptr<marovex::domain::BaseBot>()>& botFor) {
  size_t trades = 0;
  for (auto _ : state) {
    marovex::common::ThreadPool pool(threads());
    std::vector<std::future<size_t>> runs;
    runs.reserve(kRuns);
    for (int run = 1; run <= kRuns; ++run) {
      runs.push_back(pool.submit([&, run] { return engineFor(data, botFor(), run).runTest().getTrades().size(); }));
    }
    for (auto& run : runs) trades = run.get();
  }
  state.SetItemsProcessed(state.iterations() * kRuns);
  state.counters["trades/run"] = static_cast<double>(trades);
}

void BM_EngineOnly(benchmark::State& state) {
  answerPreEncoded();
  const auto data = monthData();
  const marovex::engine::BackTestGrpcClient client(setup().bot.target());
  const auto answer = std::make_shared<const pb::GetTimeTravelResponse>(
      client.getTimeTravel(client.createBackTest(*data), {{"run", "1"}}));
  runEngines(state, *data, [&] { return std::make_shared<AnswerBot>(answer); });
}
BENCHMARK(BM_EngineOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_EngineWithBot(benchmark::State& state) {
  answerPreEncoded();
  const auto data = monthData();
  const auto client = std::make_shared<const marovex::engine::BackTestGrpcClient>(setup().bot.target());
  const std::string backTestId = client->createBackTest(*data);
  runEngines(state, *data, [&] { return std::make_shared<marovex::engine::BackTestGrpcBot>(client, backTestId); });
}
BENCHMARK(BM_EngineWithBot)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_WholeJob(benchmark::State& state) {
  answerPreEncoded();
  BackTestWorker worker({std::chrono::milliseconds(10), {}});
  worker.startQueueThread();
  monthData();  // the data service's cache holds the month, as for any repeated job
  for (auto _ : state) {
    const std::string ident = *worker.consume(jobRequest())->getIdent();
    const bool ended = marovex::testing::waitUntil([&] { return !worker.holds(ident); }, std::chrono::minutes(30));
    if (!ended) state.SkipWithError("the job did not end");
    const auto record = marovex::web::BackTest::fromJson(marovex::common::readWholeFile(
        std::filesystem::path(marovex::market::WorkingFolder::APP_FOLDER()) / "backtest" / (ident + ".bt")));
    if (record->getStatus() != marovex::web::BackTestStatus::FINISHED) state.SkipWithError("the job did not finish");
  }
  state.SetItemsProcessed(state.iterations() * kRuns);
}
BENCHMARK(BM_WholeJob)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_RunSteps(benchmark::State& state) {
  answerPreEncoded();
  using Clock = std::chrono::steady_clock;
  const auto data = monthData();
  const auto client = std::make_shared<const marovex::engine::BackTestGrpcClient>(setup().bot.target());
  const std::string backTestId = client->createBackTest(*data);
  marovex::web::BackTestRequest request;
  request.setInitBalance(100'000);
  marovex::web::BackTestCollection store;
  marovex::web::PlotDigestCache plotDigests;  // the job's, as the backtest runs share it
  const std::string ident = "RunSteps_" + std::to_string(Clock::now().time_since_epoch().count());
  Clock::duration call{}, engine{}, building{}, storing{}, json{}, compression{};
  size_t blockBytes = 0;
  int run = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto service = engineFor(*data, std::make_shared<marovex::engine::BackTestGrpcBot>(client, backTestId), ++run);
    const auto t1 = Clock::now();
    const auto figures = service.runTest();
    const auto t2 = Clock::now();
    auto result = marovex::web::BackTestResult::from(figures, request);
    const auto t3 = Clock::now();
    const auto block = store.saveBackTestResult(ident, result, &plotDigests);
    marovex::web::BackTestRun line(OrderedMap{{"run", std::to_string(run)}});
    line.setRunFigures(result.getRunFigures());
    line.setIdent(ident);
    line.setPosition(block.position);
    line.setLen(block.len);
    store.saveBackTestRun(line);
    const auto t4 = Clock::now();
    // The block as the store wrote it (its plots moved to plot files), written and compressed once more.
    const std::string text = result.toJson();
    const auto t5 = Clock::now();
    blockBytes = text.size();
    benchmark::DoNotOptimize(marovex::common::bzip2Compress(text));
    const auto t6 = Clock::now();
    call += t1 - t0;
    engine += t2 - t1;
    building += t3 - t2;
    storing += t4 - t3;
    json += t5 - t4;
    compression += t6 - t5;
  }
  const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
  const double total = seconds(call + engine + building + storing);
  // Of the bot call, what decoding the answer takes on this side (on an arena, as the bot facade does).
  const std::string wire = client->getTimeTravel(backTestId, {{"run", "1"}}).SerializeAsString();
  const auto d0 = Clock::now();
  for (int i = 0; i < run; ++i) {
    google::protobuf::Arena arena;
    auto* decoded = google::protobuf::Arena::CreateMessage<pb::GetTimeTravelResponse>(&arena);
    decoded->ParseFromString(wire);
    benchmark::DoNotOptimize(decoded);
  }
  state.counters["answer_MB"] = static_cast<double>(wire.size()) / 1e6;
  state.counters["block_KB"] = static_cast<double>(blockBytes) / 1e3;
  state.counters["decode_share"] = seconds(Clock::now() - d0) / total;
  state.counters["bot_call_share"] = seconds(call) / total;
  state.counters["engine_share"] = seconds(engine) / total;
  state.counters["building_share"] = seconds(building) / total;
  state.counters["block_json_share"] = seconds(json) / total;
  state.counters["bzip2_share"] = seconds(compression) / total;
  // Plot files, the append of block and line, locks.
  state.counters["files_share"] = seconds(storing - json - compression) / total;
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RunSteps)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(40);

}  // namespace
