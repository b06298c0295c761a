// The backtest list: the 100 newest backtests as they stood when the page opened.

import { mountLayout } from '../lib/layout.js';
import { getBackTests } from '../lib/api.js';
import { configText, localDateTime } from '../lib/format.js';
import { recordTable, statusBadge, firstLine, loadRecords } from '../lib/record-list.js';

const request = (record) => record?.backTestRequest ?? {};
const list = (value) => (Array.isArray(value) ? value.join(', ') : '');

const table = recordTable({
  columns: [
    { title: 'Bot name', width: '25%', cell: (record) => String(record.botPath ?? '').split('/').at(-1) },
    { title: 'Bot config', width: '30%', class: 'mono clip', cell: (record) => configText(request(record).indicatorParam) },
    { title: 'Date Created', width: '15%', class: 'num', cell: (record) => localDateTime(record.priority) },
    { title: 'Status', width: '10%', cell: (record) => statusBadge(record.status) },
    { title: 'Note', width: '20%', class: 'clip', cell: (record) => firstLine(record.note) },
  ],
  details: (record) => {
    const r = request(record);
    return [
      ['Bot name ', record.botPath],
      ['Bot config', configText(r.indicatorParam), { class: 'mono' }],
      ['Time range', `${r.starDateStr ?? ''} -> ${r.endDateStr ?? ''}`],
      ['Order Type', r.botOrderType],
      ['Exchange', r.exchange],
      ['Symbol', r.coin],
      ['Main Interval', r.mainInterval],
      ['Other Intervals', list(r.otherIntervals)],
      ['Fee', `Taker : ${r.takerFee ?? ''} - Maker : ${r.makerFee ?? ''}`],
      ['Bot note', record.note, { class: 'note' }],
    ];
  },
  link: (record) => `run?ident=${encodeURIComponent(record.ident ?? '')}`,
});

mountLayout('Your BackTests').append(table.element);
loadRecords(table, () => getBackTests({ page: '1', pageSize: '100' }));
