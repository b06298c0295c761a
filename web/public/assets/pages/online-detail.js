// One live run: its settings, and its trade rows with the exchange's answers to each order,
// folded until clicked.

import { el } from '../lib/dom.js';
import { mountLayout, underOverlay, markReady, queryParam } from '../lib/layout.js';
import { getOnlineById } from '../lib/api.js';
import { configText, localDateTime, timeZoneName } from '../lib/format.js';
import { tradeTable, tradeColumns } from '../lib/trade-table.js';
import { reindentJson } from '../lib/json-text.js';

const text = (value) => (value === undefined || value === null ? '' : String(value));
const list = (value) => (Array.isArray(value) ? value.join(', ') : '');

const ROWS = [
  ['Bot Name', (o, r) => r.botName],
  ['Bot Config', (o, r) => configText(r.indicatorParam)],
  ['Date Created', (o) => (o.startTime === undefined || o.startTime === null ? ''
    : `${localDateTime(o.startTime)} ${timeZoneName(o.startTime)}`)],
  ['Status', (o) => o.status],
  ['Note', (o) => o.note, 'value note'],  // a failure's note runs over several lines
  ['Exchange', (o, r) => r.exchange],
  ['symbol', (o, r) => r.coin],
  ['Main Interval', (o, r) => r.mainInterval],
  ['Other Intervals', (o, r) => list(r.otherIntervals)],
  ['Bot Path', (o, r) => r.botPath],
  ['BTC Dom Intervals', (o, r) => list(r.btcDomIntervals)],
  ['Enable Close Mode', (o, r) => (r.enableCloseMode === true ? 'Yes' : 'No')],
  ['Pre Fetch Bar', (o, r) => r.preFetchBar],
  ['Init Balance', (o, r) => r.initBalance],
  ['Maker Fee', (o, r) => r.makerFee],
  ['Taker Fee', (o, r) => r.takerFee],
  ['Bot Order Type', (o, r) => r.botOrderType],
];

function infoCard(record) {
  const request = record?.onlineRequest && typeof record.onlineRequest === 'object' ? record.onlineRequest : {};
  return el('section', { class: 'card info-card' }, ROWS.map(([label, value, valueClass = 'value']) =>
    el('div', { class: 'info-row' }, el('span', { class: 'label' }, label),
      el('span', { class: valueClass }, record ? text(value(record, request)) : ''))));
}

// A payload line: its first 20 characters and "..." until clicked; unfolded, JSON is re-indented.
function payloadLine(name, payload) {
  const whole = text(payload);
  const folded = whole.length > 20 ? `${whole.slice(0, 20)}...` : whole;
  const shown = el('span', { class: 'payload-text' }, folded);
  let open = false;
  const toggle = () => {
    open = !open;
    shown.textContent = open ? reindentJson(whole) ?? whole : folded;
    line.setAttribute('aria-expanded', String(open));
  };
  const line = el('div', {
    class: 'payload', role: 'button', tabindex: '0', 'aria-expanded': 'false', onclick: toggle,
    onkeydown: (event) => { if (event.key === 'Enter' || event.key === ' ') { event.preventDefault(); toggle(); } },
  }, el('span', { class: 'payload-name' }, name), shown);
  return line;
}

const tradeLog = (trade) => el('div', { class: 'trade-log' },
  el('div', {}, el('span', { class: 'payload-name' }, 'Log:'), text(trade.log)),
  payloadLine('StoplossPayload:', trade.stoplossOrderPayload),
  payloadLine('OrderPayload:', trade.orderPayload),
  payloadLine('TakeprofitPayload:', trade.takeProfitOrderPayload));

const TRADE_COLUMNS = tradeColumns({ price: false, logTitle: 'Trade Log', log: tradeLog });

const content = mountLayout('Trade Detail');
const cardSlot = el('div');
const tradeSection = el('section', {}, el('h2', { class: 'section-title' }, 'Trade Data'));
cardSlot.append(infoCard(null));
content.append(cardSlot, tradeSection);

underOverlay(async () => {
  try {
    const record = await getOnlineById({ ident: String(queryParam('ident')) });
    if (!record || typeof record !== 'object') return;
    cardSlot.replaceChildren(infoCard(record));
    tradeSection.append(tradeTable(record.tradePointDtos, TRADE_COLUMNS, (trade, index) => (index % 2 === 0 ? 'light' : 'dark')));
  } catch {
    // a failed load leaves blank values and no trade data
  }
}).finally(markReady);
