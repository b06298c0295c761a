// The runs of one backtest: sorted and paged by the server, 30 to a page, with a column chooser
// and the CSV export. A click on a run opens its result.

import { el, icon } from '../lib/dom.js';
import { mountLayout, underOverlay, markReady, queryParam } from '../lib/layout.js';
import { getBackTestRuns, apiBacktestrunExportGet } from '../lib/api.js';
import { splitKey, toNumber } from '../lib/format.js';
import { COLUMNS, CHOOSER_ORDER } from '../lib/run-columns.js';

const PAGE_SIZE = 30;

const state = {
  ident: queryParam('ident'),
  page: 1,
  total: 0,
  runs: [],
  shown: new Set(['profit', 'fee', 'pnl', 'numWin', 'numLoss', 'drawDownVal', 'runUpVal']),
  sort: { key: 'profit', descending: true },
};

const content = mountLayout('BackTest overrall');
const totalText = el('div', { class: 'summary' });
const pageText = el('span', { class: 'pager' });
const chooserSummary = el('summary');
const head = el('thead');
const body = el('tbody');
const previous = el('button', { type: 'button', class: 'secondary', onclick: () => turn(-1) },
  icon(['M15 6l-6 6 6 6'], 14), 'Previous');
const next = el('button', { type: 'button', class: 'secondary', onclick: () => turn(1) },
  'Next', icon(['M9 6l6 6-6 6'], 14));

const chooser = el('div', { class: 'chooser' }, CHOOSER_ORDER.map((key) => {
  const box = el('input', { type: 'checkbox', value: key, checked: state.shown.has(key) });
  box.addEventListener('change', () => {
    if (box.checked) state.shown.add(key);
    else state.shown.delete(key);
    drawTable();
  });
  return el('label', {}, box, splitKey(key));
}));

const shownColumns = () => COLUMNS.filter((column) => state.shown.has(column.chooser));

function sortMark(column) {
  if (state.sort.key !== column.field) return '↕';
  return state.sort.descending ? '▼' : '▲';
}

function drawHead() {
  head.replaceChildren(el('tr', {}, shownColumns().map((column) => {
    const sorted = state.sort.key === column.field;
    return el('th', {
      class: `num sortable${sorted ? ' sorted' : ''}`, dataset: { field: column.field },
      'aria-sort': sorted ? (state.sort.descending ? 'descending' : 'ascending') : 'none',
      onclick: () => sortBy(column.field),
    }, column.title, el('span', { class: 'sort-mark' }, sortMark(column)));
  }), el('th', {}, 'Config')));
}

function configLines(config) {
  if (!config || typeof config !== 'object') return '';
  return Object.entries(config).map(([name, value]) => `${name}=${value}`).join('\n');
}

function resultHref(run) {
  return `/backtest/detail?ident=${encodeURIComponent(run.ident ?? '')}`
    + `&position=${encodeURIComponent(run.position ?? '')}&len=${encodeURIComponent(run.len ?? '')}`;
}

function drawBody() {
  const columns = shownColumns();
  if (state.runs.length === 0) {
    body.replaceChildren(el('tr', { class: 'empty-row' }, el('td', { colspan: columns.length + 1 }, 'No runs.')));
    return;
  }
  body.replaceChildren(...state.runs.map((run) => el('tr', {
    class: 'row', onclick: () => { location.href = resultHref(run); },
  }, columns.map((column) => {
    const number = toNumber(run[column.field]);
    const sign = number < 0 ? ' neg' : '';
    return el('td', { class: `num${sign}` }, column.format(run[column.field]));
  }), el('td', { class: 'config' }, el('div', { class: 'clip-200', title: configLines(run.config) }, configLines(run.config))))));
}

function drawTable() {
  chooserSummary.textContent = `Columns (${state.shown.size} of ${CHOOSER_ORDER.length} shown)`;
  drawHead();
  drawBody();
}

function drawCounts() {
  totalText.replaceChildren(el('strong', {}, String(state.total)), ' Backtest ran');
  const pages = Math.max(1, Math.ceil(state.total / PAGE_SIZE));
  pageText.textContent = `Page ${state.page} of ${pages}`;
  previous.disabled = state.page <= 1;
  next.disabled = PAGE_SIZE * state.page >= state.total;
}

// Only the answer to the latest request is shown.
let asked = 0;
async function load() {
  const mine = ++asked;
  const sortBy = `${state.sort.key}${state.sort.descending ? '-' : '+'}`;
  let runs = [];
  let total = 0;
  try {
    const answer = await getBackTestRuns({ sortBy, ident: state.ident, page: String(state.page), pageSize: String(PAGE_SIZE) });
    if (Array.isArray(answer?.backTestRuns)) {
      runs = answer.backTestRuns.filter((run) => run && typeof run === 'object');
      total = Number.isFinite(toNumber(answer.totalBackTestRun)) ? toNumber(answer.totalBackTestRun) : 0;
    }
  } catch {
    // a failed load leaves no rows and a total of 0
  }
  if (mine !== asked) return;
  state.runs = runs;
  state.total = total;
  drawCounts();
  drawTable();
}

function sortBy(field) {
  state.sort = state.sort.key === field
    ? { key: field, descending: !state.sort.descending }
    : { key: field, descending: false };
  state.page = 1;
  drawHead();
  load();
}

function turn(step) {
  if (step < 0 && state.page <= 1) return;
  if (step > 0 && PAGE_SIZE * state.page >= state.total) return;
  state.page += step;
  load();
}

async function exportCsv() {
  try {
    const text = await apiBacktestrunExportGet({ ident: state.ident });
    const link = el('a', {
      href: URL.createObjectURL(new Blob([text], { type: 'text/csv' })),
      download: `backtest-runs-${state.ident}.csv`,
    });
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 10000);
  } catch {
    // a failed export downloads nothing
  }
}

content.append(
  el('div', { class: 'toolbar' }, totalText),
  el('details', { class: 'card chooser-box' }, chooserSummary, chooser),
  el('div', { class: 'toolbar' },
    el('button', { type: 'button', class: 'secondary export', onclick: exportCsv },
      icon(['M12 4v11', 'M7 10l5 5 5-5', 'M5 20h14'], 14), 'Export CSV'),
    el('span', { class: 'spacer' }), pageText, previous, next),
  el('div', { class: 'table-wrap runs-table-wrap' }, el('table', { class: 'data clickable runs-table' }, head, body)));
drawCounts();
drawTable();
underOverlay(load).finally(markReady);
