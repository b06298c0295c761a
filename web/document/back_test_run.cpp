#include "web/document/back_test_run.h"

namespace marovex::web {

std::string BackTestRun::getId() const {
  if (id_) return *id_;
  std::string id = ident_.value_or("");
  id += "_";
  bool first = true;
  if (config_) {
    for (const auto& [name, value] : *config_) {
      if (!first) id += "_";
      first = false;
      id += name;
      id += "=";
      id += value;
    }
  }
  return id;
}

std::span<const DocumentField<BackTestRun>> BackTestRun::fields() {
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
      memberField<&BackTestRun::profit_>("profit"),
      memberField<&BackTestRun::fee_>("fee"),
      memberField<&BackTestRun::pnl_>("pnl"),
      memberField<&BackTestRun::numLoss_>("numLoss"),
      memberField<&BackTestRun::numWin_>("numWin"),
      memberField<&BackTestRun::totalTrade_>("totalTrade"),
      memberField<&BackTestRun::winLossTradeRatio_>("winLossTradeRatio"),
      memberField<&BackTestRun::maximumWinTrade_>("maximumWinTrade"),
      memberField<&BackTestRun::maximumLossTrade_>("maximumLossTrade"),
      memberField<&BackTestRun::winStreak_>("winStreak"),
      memberField<&BackTestRun::lossStreak_>("lossStreak"),
      memberField<&BackTestRun::drawDownVal_>("drawDownVal"),
      memberField<&BackTestRun::drawDownPer_>("drawDownPer"),
      memberField<&BackTestRun::runUpVal_>("runUpVal"),
      memberField<&BackTestRun::runUpPer_>("runUpPer"),
      memberField<&BackTestRun::grossProfit_>("grossProfit"),
      memberField<&BackTestRun::grossLoss_>("grossLoss"),
      memberField<&BackTestRun::netProfit_>("netProfit"),
      memberField<&BackTestRun::avgProfit_>("avgProfit"),
      memberField<&BackTestRun::avgLoss_>("avgLoss"),
      memberField<&BackTestRun::profitFactor_>("profitFactor"),
      memberField<&BackTestRun::payoffRatio_>("payoffRatio"),
      memberField<&BackTestRun::expectedPayoff_>("expectedPayoff"),
      memberField<&BackTestRun::maxLossStreak_>("maxLossStreak"),
      memberField<&BackTestRun::avgLossStreak_>("avgLossStreak"),
      memberField<&BackTestRun::maxWinStreak_>("maxWinStreak"),
      memberField<&BackTestRun::avgWinStreak_>("avgWinStreak"),
      memberField<&BackTestRun::avgHoldingHours_>("avgHoldingHours"),
      memberField<&BackTestRun::avgHoldingWinningHours_>("avgHoldingWinningHours"),
      memberField<&BackTestRun::avgHoldingLosingHours_>("avgHoldingLosingHours"),
      memberField<&BackTestRun::winRate_>("winRate"),
      memberField<&BackTestRun::lossRate_>("lossRate"),
      memberField<&BackTestRun::stdProfit_>("stdProfit"),
      memberField<&BackTestRun::stdLoss_>("stdLoss"),
      memberField<&BackTestRun::avgProfitability_>("avgProfitability"),
      memberField<&BackTestRun::profitToDrawdownRatio_>("profitToDrawdownRatio"),
      memberField<&BackTestRun::expectancy_>("expectancy"),
  };
  return table;
}

}  // namespace marovex::web
