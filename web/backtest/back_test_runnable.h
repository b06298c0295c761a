#pragma once
// One run of a backtest: one parameter combination, run once on its backtest's pool. It builds the run
// engine (whose bot facade makes the run's one call to the bot), runs the bars, turns the figures into the
// result document, appends the result block and then the run line to the backtest's files, and counts
// itself done. A run that fails marks the whole backtest ERROR with the failure in its note, saves the
// record, counts itself failed and leaves the other runs going; `run` itself never throws. A run that
// ends once `stop` is requested was cut off by the program's stop, not failed: it counts nothing and
// leaves the record to the shut-down.
//
// The record, the prepared data, the plot cache and the bot client behind the facade are shared with the
// backtest's other runs; the combination and the facade are this run's own. Logger "marovex.web.service.backtest.BackTestRunnable".

#include <memory>
#include <stop_token>

#include "market/domain/back_test_data.h"
#include "market/domain/base_bot.h"
#include "web/document/back_test.h"
#include "web/document/ordered_map.h"
#include "web/document/plot_digest_cache.h"

namespace marovex::web {

class BackTestRunnable {
 public:
  // `plotDigests`, the job's plot cache shared by its runs, may be absent; `stop` is the program's stop.
  BackTestRunnable(std::shared_ptr<BackTest> backTest, std::shared_ptr<const domain::BackTestData> backTestData,
                   OrderedMap config, std::shared_ptr<domain::BaseBot> baseBot,
                   std::shared_ptr<PlotDigestCache> plotDigests = nullptr, std::stop_token stop = {});

  void run() noexcept;

 private:
  void runOrThrow(const std::string& configText);
  void fail(const std::string& configText, const std::exception& failure) noexcept;

  std::shared_ptr<BackTest> backTest;
  std::shared_ptr<const domain::BackTestData> backTestData;
  OrderedMap config;
  std::shared_ptr<domain::BaseBot> baseBot;
  std::shared_ptr<PlotDigestCache> plotDigests;
  std::stop_token stop;
};

}  // namespace marovex::web
