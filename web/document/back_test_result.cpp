#include "web/document/back_test_result.h"

namespace marovex::web {

std::span<const DocumentField<BalanceDto>> BalanceDto::fields() {
  static constexpr DocumentField<BalanceDto> table[] = {
      memberField<&BalanceDto::time_>("time"),
      memberField<&BalanceDto::value_>("value"),
  };
  return table;
}

std::span<const DocumentField<BackTestResult>> BackTestResult::fields() {
  // The candles of a result live in the backtest's candle file: a text's own candles are never read.
  static constexpr DocumentField<BackTestResult> table[] = {
      memberField<&BackTestResult::profit_>("profit"),
      memberField<&BackTestResult::fee_>("fee"),
      memberField<&BackTestResult::pnl_>("pnl"),
      memberField<&BackTestResult::numLoss_>("numLoss"),
      memberField<&BackTestResult::numWin_>("numWin"),
      memberField<&BackTestResult::totalTrade_>("totalTrade"),
      memberField<&BackTestResult::winLossTradeRatio_>("winLossTradeRatio"),
      memberField<&BackTestResult::maximumWinTrade_>("maximumWinTrade"),
      memberField<&BackTestResult::maximumLossTrade_>("maximumLossTrade"),
      memberField<&BackTestResult::drawDownVal_>("drawDownVal"),
      memberField<&BackTestResult::drawdownPer_>("drawdownPer"),
      memberField<&BackTestResult::runUpVal_>("runUpVal"),
      memberField<&BackTestResult::runUpPer_>("runUpPer"),
      memberField<&BackTestResult::grossProfit_>("grossProfit"),
      memberField<&BackTestResult::grossLoss_>("grossLoss"),
      memberField<&BackTestResult::netProfit_>("netProfit"),
      memberField<&BackTestResult::avgProfit_>("avgProfit"),
      memberField<&BackTestResult::avgLoss_>("avgLoss"),
      memberField<&BackTestResult::profitFactor_>("profitFactor"),
      memberField<&BackTestResult::payoffRatio_>("payoffRatio"),
      memberField<&BackTestResult::expectedPayoff_>("expectedPayoff"),
      memberField<&BackTestResult::maxLossStreak_>("maxLossStreak"),
      memberField<&BackTestResult::avgLossStreak_>("avgLossStreak"),
      memberField<&BackTestResult::maxWinStreak_>("maxWinStreak"),
      memberField<&BackTestResult::avgWinStreak_>("avgWinStreak"),
      memberField<&BackTestResult::lossStreak_>("lossStreak"),
      memberField<&BackTestResult::winStreak_>("winStreak"),
      memberField<&BackTestResult::avgHoldingHours_>("avgHoldingHours"),
      memberField<&BackTestResult::avgHoldingWinningHours_>("avgHoldingWinningHours"),
      memberField<&BackTestResult::avgHoldingLosingHours_>("avgHoldingLosingHours"),
      memberField<&BackTestResult::winRate_>("winRate"),
      memberField<&BackTestResult::lossRate_>("lossRate"),
      memberField<&BackTestResult::stdProfit_>("stdProfit"),
      memberField<&BackTestResult::stdLoss_>("stdLoss"),
      memberField<&BackTestResult::avgProfitability_>("avgProfitability"),
      memberField<&BackTestResult::profitToDrawdownRatio_>("profitToDrawdownRatio"),
      memberField<&BackTestResult::expectancy_>("expectancy"),
      writtenOnlyField<&BackTestResult::candleDtos_>("candleDtos"),
      memberField<&BackTestResult::chartDtos_>("chartDtos"),
      memberField<&BackTestResult::tradePointDtos_>("tradePointDtos"),
      memberField<&BackTestResult::balanceDtos_>("balanceDtos"),
      memberField<&BackTestResult::chartHash_>("chartHash"),
  };
  return table;
}

}  // namespace marovex::web
