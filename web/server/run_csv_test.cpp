/*
 * Checks the CSV export as exact text, so a change in column order, number form or quoting fails a
 * test. The first test compares a whole export of two runs, the second only the first three fields
 * of many single-run exports.
 */
#include "web/server/run_csv.h"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace marovex::web {
namespace {

// The ident is set although no expected text holds it: it is not a column of the export.
BackTestRun runWith(OrderedMap config) {
  BackTestRun run(std::move(config));
  run.setIdent("bot_local_X_2024-01-01_2024-02-01_2024-02-02-10-11");
  return run;
}

// The numbers count from the column after config. Profit, fee and numLoss depart from them (1000,
// 0.0002 and 0), which also covers a real without a fraction, an exponent and a zero count.
TEST(BackTestRunCsv, WritesTheHeaderAndEveryFigureInColumnOrder) {
  BackTestRun run = runWith(OrderedMap{{"a", "1"}, {"b", "2"}});
  // Each figure gets its own column number as value, so a swapped column shows.
  run.getRunFigures().profit = 1000;
  run.getRunFigures().fee = 0.0002;
  run.getRunFigures().pnl = 3;
  run.getRunFigures().numLoss = 0;
  run.getRunFigures().numWin = -5;
  // The record figures live in a struct of their own, yet their columns stand between numWin and
  // grossProfit.
  run.getRecordFigures().winStreak = 6;
  run.getRecordFigures().lossStreak = 7;
  run.getRecordFigures().drawDownVal = 8;
  run.getRecordFigures().drawDownPer = 9;
  run.getRecordFigures().runUpVal = 10;
  run.getRecordFigures().runUpPer = 11;
  run.getRunFigures().grossProfit = 12;
  run.getRunFigures().grossLoss = 13;
  run.getRunFigures().netProfit = 14;
  run.getRunFigures().avgProfit = 15;
  run.getRunFigures().avgLoss = 16;
  run.getRunFigures().profitFactor = 17;
  run.getRunFigures().payoffRatio = 18;
  run.getRunFigures().expectedPayoff = 19;
  // Whole-number and real columns alternate here: 20 is written as "20", while the average streak
  // 21 is written as "21.0".
  run.getRunFigures().maxLossStreak = 20;
  run.getRunFigures().avgLossStreak = 21;
  run.getRunFigures().maxWinStreak = 22;
  run.getRunFigures().avgWinStreak = 23;
  run.getRunFigures().avgHoldingHours = 24;
  run.getRunFigures().avgHoldingWinningHours = 25;
  run.getRunFigures().avgHoldingLosingHours = 26;
  run.getRunFigures().winRate = 27;
  run.getRunFigures().lossRate = 28;
  run.getRunFigures().stdProfit = 29;
  run.getRunFigures().stdLoss = 30;
  run.getRunFigures().avgProfitability = 31;
  run.getRunFigures().profitToDrawdownRatio = 32;
  run.getRunFigures().expectancy = 33;
  run.getRunFigures().totalTrade = 99;  // not exported
  // The second run sets no figures, so its line pins their defaults: "0" for whole numbers and
  // "0.0" for reals.
  EXPECT_EQ(backTestRunsToCsv({run, runWith(OrderedMap{{"a", "1"}, {"b", "3"}})}),
            "config,Profit,Fee,Pnl,numLoss,numWin,winStreak,loseStreak,drawDownByUsd,drawDownByPercent,runUpVal,"
            "runUpPer,grossProfit,grossLoss,netProfit,avgProfit,avgLoss,profitFactor,payoffRatio,expectedPayoff,"
            "maxLossStreak,avgLossStreak,maxWinStreak,avgWinStreak,avgHoldingHours,avgHoldingWinningHours,"
            "avgHoldingLosingHours,winRate,lossRate,standardDeviationProfit,standardDeviationLoss,avgProfitability,"
            "profitToDrawdownRatio,expectancy\n"
            "a=1;b=2,1000.0,2.0E-4,3.0,0,-5,6,7,8.0,9.0,10.0,11.0,12.0,13.0,14.0,15.0,16.0,17.0,18.0,19.0,20,21.0,22,"
            "23.0,24.0,25.0,26.0,27.0,28.0,29.0,30.0,31.0,32.0,33.0\n"
            "a=1;b=3,0.0,0.0,0.0,0,0,0,0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0,0.0,0,0.0,0.0,0.0,0.0,0.0,"
            "0.0,0.0,0.0,0.0,0.0,0.0\n");
  // No runs still give the header line with its line end.
  EXPECT_EQ(backTestRunsToCsv({}), runCsvHeader() + "\n");
}

// The cases sit on both sides of the switch to exponents: 9999999.5 and 0.001 stay plain, while
// 1.0e7 becomes "1.0E7" and 9.99e-4 becomes "9.99E-4".
TEST(BackTestRunCsv, WritesNumbersAsShortestTextsAndQuotesOnlyWhatNeedsIt) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    OrderedMap config;
    double profit;
    double fee;
    std::string start;  // the line's first three fields
  };
  const std::vector<Case> cases = {
      {OrderedMap{{"rsi", "14"}}, -0.0, -2.5e-300, "rsi=14,-0.0,-2.5E-300"},
      {OrderedMap{{"rsi", "14"}}, std::numeric_limits<double>::quiet_NaN(), 0, "rsi=14,NaN,0.0"},
      {OrderedMap{{"rsi", "14"}}, -inf, inf, "rsi=14,-Infinity,Infinity"},
      {OrderedMap{{"rsi", "14"}}, 1.0e7, 1e-3, "rsi=14,1.0E7,0.001"},
      {OrderedMap{{"rsi", "14"}}, 1.2345e-5, 9.99e-4, "rsi=14,1.2345E-5,9.99E-4"},
      {OrderedMap{{"rsi", "14"}}, 9999999.5, -1234.25, "rsi=14,9999999.5,-1234.25"},
      {OrderedMap{}, 0.001, 0, ",0.001,0.0"},
      {OrderedMap{{"a b", "x y"}}, 1.5, 0, "a b=x y,1.5,0.0"},
      {OrderedMap{{"lo,hi", "1"}}, 1.5, 0, "\"lo,hi=1\",1.5,0.0"},
      {OrderedMap{{"say", "\"hi\""}}, 1.5, 0, "\"say=\"\"hi\"\"\",1.5,0.0"},
      {OrderedMap{{"two\nlines", "1"}, {"b", "2"}}, 1.5, 0, "\"two\nlines=1;b=2\",1.5,0.0"},
  };
  for (const Case& c : cases) {
    BackTestRun run = runWith(c.config);
    run.getRunFigures().profit = c.profit;
    run.getRunFigures().fee = c.fee;
    const std::string csv = backTestRunsToCsv({run});
    // Everything after the header is taken, not the text up to the next line end, because a quoted
    // config may itself hold a line break.
    const std::string line = csv.substr(runCsvHeader().size() + 1);
    // The added comma makes the third field end where expected; without it "0.0" would also match
    // the start of "0.001".
    EXPECT_EQ(line.substr(0, c.start.size() + 1), c.start + ",") << c.start;
    EXPECT_EQ(line.back(), '\n');
  }
}

}  // namespace
}  // namespace marovex::web
