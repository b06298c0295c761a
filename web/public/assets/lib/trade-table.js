// The trade tables of a backtest result and of a live run: one row per trade row, shaded by the
// page's rule, or "No trade data available." when the record has no trade list at all.

import { el } from './dom.js';
import { toNumber, tradeTime } from './format.js';

// columns: [[title, cell(trade, index) -> text or node, classes]]; shade(trade, index) -> row class.
export function tradeTable(trades, columns, shade) {
  if (!Array.isArray(trades)) return el('div', { class: 'no-data' }, 'No trade data available.');
  const rows = document.createDocumentFragment();
  trades.forEach((trade, index) => {
    const row = el('tr', { class: shade(trade ?? {}, index) });
    for (const [, cell, classes = ''] of columns) {
      const value = trade ? cell(trade, index) : '';
      let css = classes;
      if (classes.includes('signed')) css += toNumber(value) < 0 ? ' neg' : toNumber(value) > 0 ? ' pos' : '';
      if (classes.includes('side')) css += value === 'buy' ? ' side-buy' : value === 'sell' ? ' side-sell' : '';
      row.append(el('td', { class: css }, value ?? ''));
    }
    rows.append(row);
  });
  return el('div', { class: 'table-wrap trade-wrap' },
    el('table', { class: 'data trade-table' },
      el('thead', {}, el('tr', {}, columns.map(([title, , classes = '']) =>
        el('th', { class: classes.includes('num') ? 'num' : '' }, title)))),
      el('tbody', {}, rows)));
}

// The columns of both tables: a live run's rows have no price, and each page has its own log cell.
export function tradeColumns({ price, logTitle, log }) {
  return [
    ['Time', (t) => tradeTime(t.tradeTime), 'time'],
    ['Type', (t) => t.type, 'side'],
    ['State', (t) => t.status],
    ['Volume', (t) => t.amount, 'num'],
    ...(price ? [['Price', (t) => t.price, 'num']] : []),
    ['Pnl', (t) => t.pnl, 'num signed'],
    ['Fee', (t) => t.fee, 'num'],
    [logTitle, log, 'log'],
  ];
}
