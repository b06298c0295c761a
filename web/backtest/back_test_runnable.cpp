/*
 * Runs one backtest configuration, stores its result and summary line, and counts the run as done
 * or failed on the backtest record. run wraps runOrThrow, which does the work and reports problems
 * by exception, and passes what it catches to fail. The record's counters tell how many of its
 * runs have ended, so each path must keep them right. A failure met after a stop request is logged
 * but not counted.
 */
#include "web/backtest/back_test_runnable.h"

#include <chrono>
#include <map>
#include <stdexcept>
#include <string>

#include "common/logging.h"
#include "common/number_text.h"
#include "common/utc_time.h"
#include "engine/back_test_service.h"
#include "web/backtest/bot_call_timeout.h"
#include "web/document/back_test_result.h"
#include "web/document/back_test_run.h"
#include "web/store/back_test_collection.h"

namespace marovex::web {

namespace {

// The static keeps the logger alive, so the returned reference stays valid.
spdlog::logger& logger() {
  static const auto log = common::getLogger("marovex.web.service.backtest.BackTestRunnable");
  return *log;
}

// Builds the summary line of a run. Position and length point to the stored result block, so the
// result must be saved before this is called. A streak or extreme that the result lacks becomes
// zero.
BackTestRun runLine(const OrderedMap& config, const BackTestResult& result, const ResultBlock& block,
                    const std::string& ident, const std::string& configText) {
  BackTestRun line(config);
  line.setDone(true);
  line.setRunFigures(result.getRunFigures());
  RecordFigures& records = line.getRecordFigures();
  records.winStreak = result.getWinStreak() ? result.getWinStreak()->getCount() : 0;
  records.lossStreak = result.getLossStreak() ? result.getLossStreak()->getCount() : 0;
  records.runUpVal = result.getRunUpVal() ? result.getRunUpVal()->getValue() : 0.0;
  records.runUpPer = result.getRunUpPer() ? result.getRunUpPer()->getValue() : 0.0;
  records.drawDownVal = result.getDrawDownVal() ? result.getDrawDownVal()->getValue() : 0.0;
  records.drawDownPer = result.getDrawdownPer() ? result.getDrawdownPer()->getValue() : 0.0;
  line.setPosition(block.position);
  line.setLen(block.len);
  line.setIdent(ident);
  // The config text tells apart the runs that share an ident: ident "bot" with text "fast" gives
  // "bot_fast".
  line.setId(ident + "_" + configText);
  return line;
}

// Uses the steady clock, so a change of the system time does not distort the duration; fractions
// of a millisecond are cut off.
int64_t elapsedMillis(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

// Takes the pointers unchecked. Null ones are found in runOrThrow, where the exception leads to
// fail.
BackTestRunnable::BackTestRunnable(std::shared_ptr<BackTest> backTest,
                                   std::shared_ptr<const domain::BackTestData> backTestData, OrderedMap config,
                                   std::shared_ptr<domain::BaseBot> baseBot,
                                   std::shared_ptr<PlotDigestCache> plotDigests, std::stop_token stop)
    : backTest(std::move(backTest)),
      backTestData(std::move(backTestData)),
      config(std::move(config)),
      baseBot(std::move(baseBot)),
      plotDigests(std::move(plotDigests)),
      stop(std::move(stop)) {}

void BackTestRunnable::run() noexcept {
  // Declared outside the try so that the handlers can name the run; it is still empty if building
  // the text itself fails.
  std::string configText;
  try {
    configText = entriesText(config, "_");  // names the run in its id and log lines
    try {
      // The inner catch takes failures of any type, and whatever rethrowNamingTheBound throws
      // lands in the outer handlers.
      runOrThrow(configText);
    } catch (...) {
      rethrowNamingTheBound("GetTimeTravel");
    }
  } catch (const std::exception& e) {
    fail(configText, e);
  } catch (...) {
    fail(configText, std::runtime_error("a failure of unknown type"));
  }
}

void BackTestRunnable::runOrThrow(const std::string& configText) {
  if (!backTest || !backTestData || !baseBot) throw std::invalid_argument("A backtest run needs its record, data and bot");
  const auto& request = backTest->getBackTestRequest();
  const auto& ident = backTest->getIdent();
  if (!request || !ident) throw std::invalid_argument("The backtest record has no request or ident");
  const auto& botConfig = backTestData->getBotConfig();
  if (!botConfig) throw std::invalid_argument("The backtest data has no bot settings");

  // A copy, since the engine takes its parameters over while config is still needed for the log
  // and the summary line.
  std::map<std::string, std::string> params(config.begin(), config.end());
  engine::BackTestService engine(std::move(params), backTestData->getBarSeries(), backTestData->getOtherBarSeries(),
                                 backTestData->getBtcDomBarSeries(), backTestData->getCoinInfo(), *botConfig,
                                 baseBot);
  // The doubled braces print as literal ones, so the text a=5 is logged as {a=5}.
  logger().info("Run backtest with config: {{{}}}", entriesText(config, ", "));
  // Taken after the engine is built: the logged time covers the test and both saves, not the
  // set-up.
  const auto start = std::chrono::steady_clock::now();

  const engine::ExitTradeData figures = engine.runTest();
  BackTestResult result = BackTestResult::from(figures, *request);
  BackTestCollection store;
  const ResultBlock block = store.saveBackTestResult(*ident, result, plotDigests.get());
  store.saveBackTestRun(runLine(config, result, block, *ident, configText));
  // Counted only after both saves, so a run whose result could not be stored is not counted as
  // done. The log uses the value from this increment: 4 done of 10 leaves 6.
  const int32_t done = ++backTest->getTotalBackTestRunDone();

  logger().info("Backtest run with config :{} Done in {} ms ,{} backtest left to run , Profit : {}", configText,
                elapsedMillis(start), backTest->getTotalBackTestRun() - done,
                common::fixedText(result.getRunFigures().pnl, 2));
}

// Must let nothing escape, since an exception leaving a noexcept function ends the process.
void BackTestRunnable::fail(const std::string& configText, const std::exception& failure) noexcept {
  if (stop.stop_requested()) {
    // The stop cancels the bot calls under way: what the run met then says nothing about the backtest,
    // which the shut-down settles. Not counted as ended, so the saver never lets go of it for this.
    try {
      logger().info("Backtest run with config :{} cut off by the stop: {}", configText, common::failureSummary(failure));
    } catch (...) {
    }
    return;
  }
  try {
    if (backTest) {
      // Marked before the save, so the stored record carries the error text.
      backTest->markError("Error:" + common::describeFailure(failure));
      try {
        BackTestCollection().save(*backTest);
      } catch (const std::exception& e) {
        // Caught separately, so that a failing save does not keep the run's own failure from being
        // logged below.
        common::logFailure(logger(), spdlog::level::err, "Can't save backTest " + backTest->getIdent().value_or("null"), e);
      }
    }
    common::logFailure(logger(), spdlog::level::err,
                       "Error in backtest config " + configText + " error : " + common::failureSummary(failure),
                       failure);
  } catch (...) {
    // Logging failed as well; the count below still lets the backtest end.
  }
  // Outside the try and last, so the run is counted even if marking, saving or logging failed, and
  // not before the save was attempted. Without a record there is nothing to count on.
  if (backTest) ++backTest->getTotalBackTestRunFailed();
}

}  // namespace marovex::web
