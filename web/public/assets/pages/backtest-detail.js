// One run's result: price chart with the bot's plots and the trades, the balance curve, four
// cards of figures and the trade table. Loaded once, drawn once.

import { el } from '../lib/dom.js';
import { mountLayout, underOverlay, markReady, queryParam } from '../lib/layout.js';
import { getBackTestResult } from '../lib/api.js';
import { fixed, localDate, periodBound, toNumber } from '../lib/format.js';
import { tradeTable, tradeColumns } from '../lib/trade-table.js';

const address = { ident: String(queryParam('ident')), position: String(queryParam('position')), len: String(queryParam('len')) };

// A figure with three decimals, a text as it is, nothing when missing.
function figure(value) {
  if (typeof value === 'number') return fixed(value, 3);
  if (typeof value === 'string') return value;
  return '';
}

const hundredths = (record) => (record && record.value !== undefined && record.value !== null
  ? fixed(toNumber(record.value) * 100, 2) : '');

// "2024-01-02 -> 2024-02-03", or "N/A" unless both ends are there.
function period(record) {
  const start = periodBound(record?.startDate);
  const end = periodBound(record?.endDate);
  return start === null || end === null ? 'N/A' : `${localDate(start)} -> ${localDate(end)}`;
}

function statCard(title, rows, fullRows = []) {
  const cells = rows.flatMap(([label, value]) => {
    const negative = toNumber(value) < 0;
    return [el('div', { class: 'label' }, `${label}:`), el('div', { class: negative ? 'value neg' : 'value' }, value)];
  });
  const full = fullRows.map(([label, value]) =>
    el('div', { class: 'full' }, el('span', { class: 'label' }, `${label}:`), el('span', { class: 'value' }, value)));
  return el('section', { class: 'card stat-card' }, el('h2', { class: 'card-title' }, title),
    el('div', { class: 'stat-rows' }, cells, full));
}

function statistics(r) {
  const f = (key) => figure(r[key]);
  return el('div', { class: 'stats-grid' },
    statCard('Trade Statistics', [
      ['Profit', f('profit')], ['Fee', f('fee')], ['PnL', f('pnl')], ['Wins', f('numWin')], ['Losses', f('numLoss')],
      ['Total Trades', f('totalTrade')], ['Win/Loss Ratio', f('winLossTradeRatio')],
      ['Max Win Trade', f('maximumWinTrade')], ['Max Loss Trade', f('maximumLossTrade')],
      ['Max Loss Streak', figure(r.lossStreak?.count)], ['Avg Loss Streak', f('avgLossStreak')],
      ['Max Win Streak', figure(r.winStreak?.count)], ['Avg Win Streak', f('avgWinStreak')],
    ]),
    statCard('Revenue Statistics', [
      ['Drawdown Value', figure(r.drawDownVal?.value)], ['Drawdown %', hundredths(r.drawdownPer)],
      ['RunUp Value', figure(r.runUpVal?.value)], ['RunUp %', hundredths(r.runUpPer)],
      ['Gross Profit', f('grossProfit')], ['Gross Loss', f('grossLoss')], ['Net Profit', f('netProfit')],
      ['Avg Profit', f('avgProfit')], ['Avg Loss', f('avgLoss')], ['Profit Factor', f('profitFactor')],
      ['Payoff Ratio', f('payoffRatio')], ['Expected Payoff', f('expectedPayoff')],
    ]),
    statCard('Time Statistics', [
      ['Avg Holding Hours', f('avgHoldingHours')], ['Avg Winning Hours', f('avgHoldingWinningHours')],
      ['Avg Losing Hours', f('avgHoldingLosingHours')],
    ], [
      ['Drawdown Period', period(r.drawDownVal)], ['Drawdown Percent Period', period(r.drawdownPer)],
      ['RunUp Period', period(r.runUpVal)], ['RunUp Percent Period', period(r.runUpPer)],
      ['Win Streak Period', period(r.winStreak)], ['Loss Streak Period', period(r.lossStreak)],
    ]),
    statCard('Stability Statistics', [
      ['Win Rate', f('winRate')], ['Loss Rate', f('lossRate')], ['Std Profit', f('stdProfit')],
      ['Std Loss', f('stdLoss')], ['Avg Profitability', f('avgProfitability')],
      ['Profit/Drawdown', f('profitToDrawdownRatio')], ['Expectancy', f('expectancy')],
    ]));
}

// Light rows: index % 4 == 0 on an entry, index % 4 == 1 on an exit; so an entry and its exit
// share a shade and the next pair gets the other.
const shade = (trade, index) => ((index % 4 === 0 && trade.status === 'entry') || (index % 4 === 1 && trade.status === 'exit')
  ? 'light' : 'dark');

const TRADE_COLUMNS = tradeColumns({ price: true, logTitle: 'Log', log: (t) => t.log });

const content = mountLayout('BackTest Detail');
const chartSection = el('section', { class: 'chart-box' }, el('h2', { class: 'section-title' }, 'Trade result chart'));
const balanceSection = el('section', { class: 'chart-box' }, el('h2', { class: 'section-title' }, 'Balance chart'));
const statsSlot = el('div');
const tradeSection = el('section', {}, el('h2', { class: 'section-title' }, 'Trade Data'));
content.append(el('div', { class: 'subtitle mono' }, address.ident), chartSection, balanceSection, statsSlot, tradeSection);
statsSlot.append(statistics({}));

async function load() {
  // The chart library loads while the answer is on its way.
  const charts = import('../lib/charts.js');
  charts.catch(() => {});
  let result;
  try {
    result = await getBackTestResult(address);
  } catch {
    return;
  }
  // Without its candles an answer is no result: the frame stays empty.
  if (!result || typeof result !== 'object' || !Array.isArray(result.candleDtos)) return;
  statsSlot.replaceChildren(statistics(result));
  tradeSection.append(tradeTable(result.tradePointDtos, TRADE_COLUMNS, shade));
  const { drawTradeCharts, drawBalanceChart } = await charts;
  draw(chartSection, 'trade-charts', (box) => drawTradeCharts(box, result));
  draw(balanceSection, 'balance-chart', (box) => drawBalanceChart(box, result.balanceDtos));
}

// A chart whose data the chart library refuses (times out of order, say) says so in its section;
// the rest of the page stands.
function draw(section, name, drawing) {
  const box = el('div', { class: name });
  section.append(box);
  try {
    drawing(box);
  } catch (failure) {
    box.replaceChildren(el('div', { class: 'no-data chart-error' }, `This chart cannot be drawn: ${failure?.message ?? failure}`));
  }
}

underOverlay(load).finally(() => requestAnimationFrame(markReady));
