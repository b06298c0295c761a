/*
 * Builds the id of a run and ties its fields to JSON keys. JsonDocument calls fields() for both
 * directions: writing walks the table from top to bottom, reading looks up each key of the text
 * and assigns its member. The two parts meet in the id key, which writes the result of getId() but
 * reads into the stored id, so a run read back from its own text keeps that id even if its ident
 * or parameters are set anew.
 */
#include "web/document/back_test_run.h"

namespace marovex::web {

std::string BackTestRun::getId() const {
  // A stored id wins even when it is an empty text; only an absent one is built from the other
  // fields.
  if (id_) return *id_;
  std::string id = ident_.value_or("");
  // Added even when no parameters follow, so an absent map and an empty one give the same id.
  // Ident b1 with parameters fast=5 and slow=20 gives b1_fast=5_slow=20; with an absent ident the
  // id starts with the underscore.
  id += "_";
  if (config_) id += entriesText(*config_, "_");
  return id;
}

std::span<const DocumentField<BackTestRun>> BackTestRun::fields() {
  // Inherited figures need the second template argument: without it their entries would be typed
  // for the base class and not fit this table. A renamed key is skipped when older text is read,
  // and its member keeps its default.
  static constexpr DocumentField<BackTestRun> table[] = {
      // The key carries the run id, built when none was stored.
      {"id", [](const BackTestRun& run, common::JsonWriter& w) { w.value(run.getId()); },
       [](BackTestRun& run, JsonValueReader& r) { run.id_ = r.readText(); }},
      memberField<&BackTestRun::ident_>("ident"),
      memberField<&BackTestRun::config_>("config"),
      memberField<&BackTestRun::isDone_>("done"),
      memberField<&BackTestRun::Path_>("path"),
      memberField<&BackTestRun::position_>("position"),
      memberField<&BackTestRun::len_>("len"),
      memberField<&BackTestRun::profit_, BackTestRun>("profit"),
      memberField<&BackTestRun::fee_, BackTestRun>("fee"),
      memberField<&BackTestRun::pnl_, BackTestRun>("pnl"),
      memberField<&BackTestRun::numLoss_, BackTestRun>("numLoss"),
      memberField<&BackTestRun::numWin_, BackTestRun>("numWin"),
      memberField<&BackTestRun::totalTrade_, BackTestRun>("totalTrade"),
      memberField<&BackTestRun::winLossTradeRatio_, BackTestRun>("winLossTradeRatio"),
      memberField<&BackTestRun::maximumWinTrade_, BackTestRun>("maximumWinTrade"),
      memberField<&BackTestRun::maximumLossTrade_, BackTestRun>("maximumLossTrade"),
      memberField<&BackTestRun::winStreak_>("winStreak"),
      memberField<&BackTestRun::lossStreak_>("lossStreak"),
      memberField<&BackTestRun::drawDownVal_>("drawDownVal"),
      memberField<&BackTestRun::drawDownPer_>("drawDownPer"),
      memberField<&BackTestRun::runUpVal_>("runUpVal"),
      memberField<&BackTestRun::runUpPer_>("runUpPer"),
      memberField<&BackTestRun::grossProfit_, BackTestRun>("grossProfit"),
      memberField<&BackTestRun::grossLoss_, BackTestRun>("grossLoss"),
      memberField<&BackTestRun::netProfit_, BackTestRun>("netProfit"),
      memberField<&BackTestRun::avgProfit_, BackTestRun>("avgProfit"),
      memberField<&BackTestRun::avgLoss_, BackTestRun>("avgLoss"),
      memberField<&BackTestRun::profitFactor_, BackTestRun>("profitFactor"),
      memberField<&BackTestRun::payoffRatio_, BackTestRun>("payoffRatio"),
      memberField<&BackTestRun::expectedPayoff_, BackTestRun>("expectedPayoff"),
      memberField<&BackTestRun::maxLossStreak_, BackTestRun>("maxLossStreak"),
      memberField<&BackTestRun::avgLossStreak_, BackTestRun>("avgLossStreak"),
      memberField<&BackTestRun::maxWinStreak_, BackTestRun>("maxWinStreak"),
      memberField<&BackTestRun::avgWinStreak_, BackTestRun>("avgWinStreak"),
      memberField<&BackTestRun::avgHoldingHours_, BackTestRun>("avgHoldingHours"),
      memberField<&BackTestRun::avgHoldingWinningHours_, BackTestRun>("avgHoldingWinningHours"),
      memberField<&BackTestRun::avgHoldingLosingHours_, BackTestRun>("avgHoldingLosingHours"),
      memberField<&BackTestRun::winRate_, BackTestRun>("winRate"),
      memberField<&BackTestRun::lossRate_, BackTestRun>("lossRate"),
      memberField<&BackTestRun::stdProfit_, BackTestRun>("stdProfit"),
      memberField<&BackTestRun::stdLoss_, BackTestRun>("stdLoss"),
      memberField<&BackTestRun::avgProfitability_, BackTestRun>("avgProfitability"),
      memberField<&BackTestRun::profitToDrawdownRatio_, BackTestRun>("profitToDrawdownRatio"),
      memberField<&BackTestRun::expectancy_, BackTestRun>("expectancy"),
  };
  // The span does not own the entries, so the table is static to outlive the call.
  return table;
}

}  // namespace marovex::web
