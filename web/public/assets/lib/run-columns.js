// The columns of the runs table: title, the run line's field (which is also the server's sort key), how a
// cell shows it, and the key of its checkbox in the column chooser.

import { cellNumber, cellPercent, cellWhole } from './format.js';

const dec = (value) => cellNumber(value, 2);
const whole = (value) => cellWhole(value);
const fraction = (value) => cellPercent(value, { fraction: true });
const percent = (value) => cellPercent(value);

// [title, field (the server's sort key), format, chooser key]
export const COLUMNS = [
  ['Profit', 'profit', dec, 'profit'],
  ['Fee', 'fee', dec, 'fee'],
  ['PNL', 'pnl', dec, 'pnl'],
  ['Win', 'numWin', dec, 'numWin'],
  ['Loss', 'numLoss', dec, 'numLoss'],
  ['Win/Loss Ratio', 'winLossTradeRatio', dec, 'winLossRatio'],
  ['Drawdown', 'drawDownVal', dec, 'drawDownVal'],
  ['Drawdown Per', 'drawDownPer', fraction, 'drawDownPer'],
  ['Run Up', 'runUpVal', dec, 'runUpVal'],
  ['Run Up Per', 'runUpPer', fraction, 'runUpPer'],
  ['Win Streak', 'winStreak', whole, 'winStreak'],
  ['Loss Streak', 'lossStreak', whole, 'lossStreak'],
  ['Total Trades', 'totalTrade', whole, 'totalTrade'],
  ['Max Win Trade', 'maximumWinTrade', dec, 'maximumWinTrade'],
  ['Max Loss Trade', 'maximumLossTrade', dec, 'maximumLossTrade'],
  ['Gross Profit', 'grossProfit', dec, 'grossProfit'],
  ['Gross Loss', 'grossLoss', dec, 'grossLoss'],
  ['Net Profit', 'netProfit', dec, 'netProfit'],
  ['Avg Profit', 'avgProfit', dec, 'avgProfit'],
  ['Avg Loss', 'avgLoss', dec, 'avgLoss'],
  ['Win Rate', 'winRate', percent, 'winRate'],
  ['Loss Rate', 'lossRate', percent, 'lossRate'],
  ['Avg Holding Hours', 'avgHoldingHours', dec, 'avgHoldingHours'],
  ['Avg Holding Hours Wining trades', 'avgHoldingWinningHours', dec, 'avgHoldingWinningHours'],
  ['Avg Holding Hours Losing trades', 'avgHoldingLosingHours', dec, 'avgHoldingLosingHours'],
  ['Profit Factor', 'profitFactor', dec, 'profitFactor'],
  ['Expected Payoff', 'expectedPayoff', dec, 'expectedPayoff'],
  ['Payoff Ratio', 'payoffRatio', dec, 'payoffRatio'],
  ['Std Profit', 'stdProfit', dec, 'stdProfit'],
  ['Std Loss', 'stdLoss', dec, 'stdLoss'],
  ['Avg Profitability', 'avgProfitability', dec, 'avgProfitability'],
  ['Profit To Drawdown Ratio', 'profitToDrawdownRatio', dec, 'profitToDrawdownRatio'],
  ['Expectancy', 'expectancy', dec, 'expectancy'],
].map(([title, field, format, chooser]) => ({ title, field, format, chooser }));

// The chooser lists its keys in this order, which differs from the table's in a few places.
export const CHOOSER_ORDER = ['profit', 'fee', 'pnl', 'numWin', 'numLoss', 'winLossRatio', 'drawDownVal', 'drawDownPer',
  'runUpVal', 'runUpPer', 'winStreak', 'lossStreak', 'totalTrade', 'maximumWinTrade', 'maximumLossTrade',
  'grossProfit', 'grossLoss', 'netProfit', 'avgProfit', 'avgLoss', 'payoffRatio', 'avgHoldingHours',
  'avgHoldingWinningHours', 'avgHoldingLosingHours', 'profitFactor', 'expectedPayoff', 'winRate', 'lossRate',
  'stdProfit', 'stdLoss', 'avgProfitability', 'profitToDrawdownRatio', 'expectancy'];
