/*
 * Builds the benchmark fixture in one constructor, then hands out the file paths. The first call
 * of the accessor switches HOME, writes the run list as one JSON line per run, and saves the
 * records through a collection. Saving a single record is a separate function, so a caller can
 * fill a store with its own idents and requests.
 */
#pragma once
// Benchmark data in a temporary HOME: one backtest with a run list of 100,000 lines and 1,000 stored
// backtest records, made once per process on first use (which points HOME at the temporary folder first).

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/file_util.h"
#include "market/source/working_folder.h"
#include "testing/support/temporary_home.h"
#include "web/store/back_test_collection.h"

namespace marovex::bench {

inline constexpr size_t kRuns = 100'000;
inline constexpr size_t kBackTests = 1'000;
inline const std::string kIdent = "bench-bot_binance_future_BTCUSDT_2023-01-01_2024-01-01_2024-05-06-07-08";

// Saves a finished backtest of 12 runs as the worker stores it, the `i`-th submitted.
inline void saveFinishedBackTest(web::BackTestCollection& store, std::string ident,
                                 std::shared_ptr<web::BackTestRequest> request, size_t i) {
  web::BackTest backTest;
  backTest.setIdent(std::move(ident));
  backTest.setBackTestRequest(std::move(request));
  backTest.setBotPath("bench-bot");
  // Priority grows by 60,000 per `i`, so distinct indexes never tie: 0 gives 1,700,000,000,000 and
  // 2 gives 1,700,000,120,000.
  backTest.setPriority(static_cast<int64_t>(1'700'000'000'000 + i * 60'000));
  backTest.setTotalBackTestRun(12);
  backTest.setTotalBackTestRunDone(12);
  store.save(backTest);
}

struct StoredBackTests {
  std::filesystem::path runList;
  std::vector<std::filesystem::path> records;

  StoredBackTests() {
    namespace fs = std::filesystem;
    using web::BackTestRun;
    // Must come before the app folder is asked for and anything is saved, or the data could land
    // in the real HOME.
    testing::useTemporaryHome();
    // The fixed seed repeats the same figures in each process; adding or reordering a draw below
    // shifts all later ones.
    std::mt19937_64 random(42);
    std::uniform_real_distribution<double> figure(-5000.0, 5000.0);
    std::string lines;
    lines.reserve(kRuns * 1400);
    for (size_t i = 0; i < kRuns; ++i) {
      // The three values count like digits, 50 by 40 by 50, so all 100,000 combinations differ: i
      // = 2051 gives fast 6, slow 21, atr 1.
      BackTestRun run(web::OrderedMap{
          {"fast", std::to_string(5 + i % 50)}, {"slow", std::to_string(20 + i / 50 % 40)}, {"atr", std::to_string(i / 2000)}});
      run.setIdent(kIdent);
      run.setId(run.getId());
      run.setDone(true);
      run.setPosition(static_cast<int64_t>(i) * 4000);
      run.setLen(4000);
      engine::RunFigures& figures = run.getRunFigures();
      figures.profit = figure(random);
      figures.fee = figure(random) / 100;
      figures.pnl = figures.profit - figures.fee;
      figures.totalTrade = static_cast<int32_t>(random() % 500);
      figures.winRate = figure(random) / 100;
      figures.profitFactor = figure(random) / 1000;
      run.getRecordFigures().drawDownVal = figure(random);
      figures.expectancy = figure(random) / 10;
      lines += run.toJson();
      // The last line needs its newline too, as the parsing benchmark counts only terminated
      // lines.
      lines += '\n';
    }
    const fs::path app = market::WorkingFolder::APP_FOLDER();
    fs::create_directories(app / "backtestrun");
    runList = app / "backtestrun" / (kIdent + ".btr");
    common::replaceFileAtomically(runList, lines);

    web::BackTestCollection store;
    for (size_t i = 0; i < kBackTests; ++i) {
      auto request = std::make_shared<web::BackTestRequest>();
      request->setCoin("BTCUSDT");
      request->setBotName("bench-bot");
      request->setIndicatorParam(web::OrderedMap{{"fast", "5,10,15,20"}, {"slow", "20,30,40"}});
      const std::string ident = kIdent + "-" + std::to_string(i);
      saveFinishedBackTest(store, ident, std::move(request), i);
      // Composed here, not returned by the save, so folder and suffix must match what the
      // collection writes.
      records.push_back(app / "backtest" / (ident + ".bt"));
    }
  }
};

// Benchmarks call this before they start measuring heap, which keeps the set-up out of their peak.
inline StoredBackTests& stored() {
  static StoredBackTests instance;
  return instance;
}

}  // namespace marovex::bench
