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
      memberField<&BackTestResult::profit_, BackTestResult>("profit"),
      memberField<&BackTestResult::fee_, BackTestResult>("fee"),
      memberField<&BackTestResult::pnl_, BackTestResult>("pnl"),
      memberField<&BackTestResult::numLoss_, BackTestResult>("numLoss"),
      memberField<&BackTestResult::numWin_, BackTestResult>("numWin"),
      memberField<&BackTestResult::totalTrade_, BackTestResult>("totalTrade"),
      memberField<&BackTestResult::winLossTradeRatio_, BackTestResult>("winLossTradeRatio"),
      memberField<&BackTestResult::maximumWinTrade_, BackTestResult>("maximumWinTrade"),
      memberField<&BackTestResult::maximumLossTrade_, BackTestResult>("maximumLossTrade"),
      memberField<&BackTestResult::drawDownVal_>("drawDownVal"),
      memberField<&BackTestResult::drawdownPer_>("drawdownPer"),
      memberField<&BackTestResult::runUpVal_>("runUpVal"),
      memberField<&BackTestResult::runUpPer_>("runUpPer"),
      memberField<&BackTestResult::grossProfit_, BackTestResult>("grossProfit"),
      memberField<&BackTestResult::grossLoss_, BackTestResult>("grossLoss"),
      memberField<&BackTestResult::netProfit_, BackTestResult>("netProfit"),
      memberField<&BackTestResult::avgProfit_, BackTestResult>("avgProfit"),
      memberField<&BackTestResult::avgLoss_, BackTestResult>("avgLoss"),
      memberField<&BackTestResult::profitFactor_, BackTestResult>("profitFactor"),
      memberField<&BackTestResult::payoffRatio_, BackTestResult>("payoffRatio"),
      memberField<&BackTestResult::expectedPayoff_, BackTestResult>("expectedPayoff"),
      memberField<&BackTestResult::maxLossStreak_, BackTestResult>("maxLossStreak"),
      memberField<&BackTestResult::avgLossStreak_, BackTestResult>("avgLossStreak"),
      memberField<&BackTestResult::maxWinStreak_, BackTestResult>("maxWinStreak"),
      memberField<&BackTestResult::avgWinStreak_, BackTestResult>("avgWinStreak"),
      memberField<&BackTestResult::lossStreak_>("lossStreak"),
      memberField<&BackTestResult::winStreak_>("winStreak"),
      memberField<&BackTestResult::avgHoldingHours_, BackTestResult>("avgHoldingHours"),
      memberField<&BackTestResult::avgHoldingWinningHours_, BackTestResult>("avgHoldingWinningHours"),
      memberField<&BackTestResult::avgHoldingLosingHours_, BackTestResult>("avgHoldingLosingHours"),
      memberField<&BackTestResult::winRate_, BackTestResult>("winRate"),
      memberField<&BackTestResult::lossRate_, BackTestResult>("lossRate"),
      memberField<&BackTestResult::stdProfit_, BackTestResult>("stdProfit"),
      memberField<&BackTestResult::stdLoss_, BackTestResult>("stdLoss"),
      memberField<&BackTestResult::avgProfitability_, BackTestResult>("avgProfitability"),
      memberField<&BackTestResult::profitToDrawdownRatio_, BackTestResult>("profitToDrawdownRatio"),
      memberField<&BackTestResult::expectancy_, BackTestResult>("expectancy"),
      writtenOnlyField<&BackTestResult::candleDtos_>("candleDtos"),
      memberField<&BackTestResult::chartDtos_>("chartDtos"),
      memberField<&BackTestResult::tradePointDtos_>("tradePointDtos"),
      memberField<&BackTestResult::balanceDtos_>("balanceDtos"),
      memberField<&BackTestResult::chartHash_>("chartHash"),
  };
  return table;
}

}  // namespace marovex::web
