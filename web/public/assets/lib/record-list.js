// The list pages of backtests and live runs: a table whose rows open a detail block under them
// (several may be open), each block ending with a "Detail" link to the record's own page.

import { el } from './dom.js';
import { underOverlay, markReady } from './layout.js';

const STATUSES = new Set(['RUNNING', 'FINISHED', 'WAITING', 'ERROR', 'CANCEL']);

// A status as sent, coloured when it is one the workbench knows.
export function statusBadge(status) {
  if (status === undefined || status === null) return '';
  const text = String(status);
  return el('span', { class: STATUSES.has(text) ? `status status-${text}` : 'status' }, text);
}

// The first line of a note (a failure's note holds a whole stack trace).
export const firstLine = (text) => (text === undefined || text === null ? '' : String(text).split('\n')[0]);

// columns: [{ title, width, cell(record) -> text or node, class }]
// details(record) -> [[label, value, { class }]]; link(record) -> href of the "Detail" button.
export function recordTable({ columns, details, link }) {
  const body = el('tbody');
  const table = el('table', { class: 'data clickable record-table' },
    el('colgroup', {}, columns.map((column) => el('col', { style: { width: column.width } }))),
    el('thead', {}, el('tr', {}, columns.map((column) => el('th', {}, column.title)))),
    body);

  function detailRow(record) {
    const items = details(record).flatMap(([label, value, options = {}]) => [
      el('dt', {}, label), el('dd', { class: options.class }, value ?? '')]);
    return el('tr', { class: 'detail-row' }, el('td', { colspan: columns.length },
      el('dl', { class: 'detail-block' }, items,
        el('div', { class: 'detail-actions' },
          el('a', { class: 'secondary button-link', href: link(record) }, 'Detail')))));
  }

  function show(records) {
    if (records.length === 0) {
      body.replaceChildren(el('tr', { class: 'empty-row' }, el('td', { colspan: columns.length }, 'Nothing yet.')));
      return;
    }
    body.replaceChildren(...records.map((record) => {
      const row = el('tr', { class: 'row' },
        columns.map((column) => el('td', { class: column.class }, column.cell(record) ?? '')));
      row.addEventListener('click', () => {
        const open = row.nextElementSibling?.classList.contains('detail-row');
        if (open) row.nextElementSibling.remove();
        else row.after(detailRow(record));
        row.classList.toggle('open', !open);
      });
      return row;
    }));
  }

  return { element: el('div', { class: 'table-wrap list-wrap' }, table), show };
}

// Fills the table once, under the overlay; a failed load leaves it empty.
export function loadRecords(table, load) {
  table.show([]);
  return underOverlay(async () => {
    try {
      const records = await load();
      table.show(Array.isArray(records) ? records.filter((record) => record && typeof record === 'object') : []);
    } catch {
      // the frame stays empty, without a message
    }
  }).finally(markReady);
}
