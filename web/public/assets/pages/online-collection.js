// The live-run list: the 100 newest live runs as they stood when the page opened.

import { mountLayout } from '../lib/layout.js';
import { getOnlineList } from '../lib/api.js';
import { configText, localDateTime } from '../lib/format.js';
import { recordTable, statusBadge, firstLine, loadRecords } from '../lib/record-list.js';

const request = (record) => record?.onlineRequest ?? {};

const table = recordTable({
  columns: [
    { title: 'Bot name', width: '25%', cell: (record) => request(record).botName },
    { title: 'Bot config', width: '30%', class: 'mono clip', cell: (record) => configText(request(record).indicatorParam) },
    { title: 'Date Created', width: '15%', class: 'num', cell: (record) => localDateTime(record.startTime) },
    { title: 'Status', width: '10%', cell: (record) => statusBadge(record.status) },
    { title: 'Note', width: '20%', class: 'clip', cell: (record) => firstLine(record.note) },
  ],
  details: (record) => [
    ['Bot name ', request(record).botName],
    ['Bot config', configText(request(record).indicatorParam), { class: 'mono' }],
    ['Bot note', record.note, { class: 'note' }],
  ],
  link: (record) => `detail?ident=${encodeURIComponent(record.ident ?? '')}`,
});

mountLayout('Your Trades').append(table.element);
loadRecords(table, () => getOnlineList({ page: '1', pageSize: '100' }));
