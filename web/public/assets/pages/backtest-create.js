// The backtest form: exchange or local CSV data, intervals, bot, parameters; checks the values in
// a fixed order, then posts the request as a multipart form and shows the new backtest's ident.

import { el } from '../lib/dom.js';
import { mountLayout, markReady } from '../lib/layout.js';
import { getCoinInfo, postBackTest } from '../lib/api.js';
import { today } from '../lib/format.js';
import {
  INTERVAL_CODES, MESSAGES, ORDER_TYPES, indicatorMap, toggleIn, isCalendarDate, isDecimal, isWhole, orderedJson,
} from '../lib/forms.js';
import { messageBox, intervalButtons, coinPicker, datePicker } from '../lib/controls.js';
import {
  card, field, group, textInput, select, handleSubmit, feeField, orderTypeField, choiceField, botFields,
} from '../lib/form-layout.js';

const state = {
  startDate: `${new Date().getFullYear()}-01-01`,
  endDate: today(),
  exchange: 'binance_future',
  coin: 'BTCUSDT',
  botOrderType: 'MARKET',
  makerFee: '0.0002',
  takerFee: '0.0004',
  mainInterval: '5m',
  indicatorParam: '',
  preFetchBar: '',
  initBalance: '1000',
  numberWorker: '1',
  botPath: 'localhost:8888',
  botName: 'my first bot',
  otherIntervals: [],
  btcDomIntervals: [],
};

const isLocal = () => state.exchange === 'local';

// The failed checks' messages, in the form's order.
function failedChecks() {
  const failed = [];
  const check = (ok, key) => { if (!ok) failed.push(MESSAGES[key]); };
  check(isCalendarDate(state.startDate), 'startDate');
  check(isCalendarDate(state.endDate), 'endDate');
  check(state.exchange === 'binance_future' || state.exchange === 'local', 'exchange');
  check(ORDER_TYPES.includes(state.botOrderType), 'botOrderType');
  check(isDecimal(state.makerFee), 'makerFee');
  check(isDecimal(state.takerFee), 'takerFee');
  check(isLocal() || INTERVAL_CODES.includes(state.mainInterval), 'mainInterval');
  check(isDecimal(state.initBalance) && Number(state.initBalance) >= 0, 'initBalance');
  check(isWhole(state.numberWorker) && Number(state.numberWorker) >= 1, 'numberWorker');
  check(state.botPath !== '', 'botPath');
  check(state.botName !== '', 'botName');
  check(state.indicatorParam !== '', 'indicatorParam');
  return failed;
}

// Every scalar travels as the text the form holds.
function requestJson() {
  return orderedJson(new Map([
    ['starDateStr', state.startDate],
    ['endDateStr', state.endDate],
    ['exchange', state.exchange],
    ['coin', state.coin],
    ['botOrderType', state.botOrderType],
    ['makerFee', state.makerFee],
    ['takerFee', state.takerFee],
    ['mainInterval', state.mainInterval],
    ['preFetchBar', state.preFetchBar],
    ['initBalance', state.initBalance],
    ['numberWorker', state.numberWorker],
    ['botPath', state.botPath],
    ['botName', state.botName],
    ['indicatorParam', indicatorMap(state.indicatorParam)],
    ['otherIntervals', state.otherIntervals],
    ['btcDomIntervals', state.btcDomIntervals],
  ]));
}

const content = mountLayout('Submit Backtest Request');
const messages = messageBox();

// Coin list: asked at opening and at every change of exchange; only the latest answer counts,
// and a failed load leaves the list as it was.
const coins = coinPicker({ getCoin: () => state.coin, setCoin: (coin) => { state.coin = coin; } });
let coinRequest = 0;
async function loadCoins() {
  const asked = ++coinRequest;
  try {
    const list = await getCoinInfo({ exchange: state.exchange });
    if (asked === coinRequest && Array.isArray(list)) coins.setCoins(list.map((entry) => entry?.coin));
  } catch {
    // keep the list as it was
  }
}

const startPicker = datePicker({ name: 'Start date', placeholder: 'Start date', get: () => state.startDate,
  set: (value) => { state.startDate = value; } });
const endPicker = datePicker({ name: 'End date', placeholder: 'End date', get: () => state.endDate,
  set: (value) => { state.endDate = value; } });

const mainButtons = intervalButtons({ name: 'Main candle interval', isChosen: (code) => state.mainInterval === code,
  onPick: (code) => { state.mainInterval = code; } });
const otherButtons = intervalButtons({ name: 'Support candle intervals',
  isChosen: (code) => state.otherIntervals.includes(code), onPick: (code) => toggleIn(state.otherIntervals, code) });
const btcDomButtons = intervalButtons({ name: 'BTC.Dom intervals',
  isChosen: (code) => state.btcDomIntervals.includes(code), onPick: (code) => toggleIn(state.btcDomIntervals, code) });

const coinText = textInput({ name: 'coin', placeholder: 'Coin name', get: () => state.coin,
  set: (value) => { state.coin = value; } });
const mainPath = textInput({ name: 'mainInterval', placeholder: '/path/to/candle.csv', class: 'path',
  get: () => state.mainInterval, set: (value) => { state.mainInterval = value; } });
const otherPaths = textInput({ name: 'otherIntervals', class: 'path',
  placeholder: '/path/to/csv_1h.csv,/path/to/csv_4h.csv,/path/to/csv_1d.csv',
  get: () => state.otherIntervals.join(','),
  set: (value) => { state.otherIntervals = value === '' ? [] : value.split(','); } });

const coinSlot = el('div', { class: 'coin-slot' });
const mainSlot = el('div');
const otherSlot = el('div');
const btcDomField = field('BTC.Dom(binance future only)', btcDomButtons.element);

// Redraws what depends on the exchange: coin control, interval buttons or path inputs.
function drawExchangeParts() {
  coinSlot.replaceChildren(isLocal() ? coinText.element : coins.element);
  mainSlot.replaceChildren(isLocal() ? mainPath.element : mainButtons.element);
  otherSlot.replaceChildren(isLocal() ? otherPaths.element : otherButtons.element);
  btcDomField.hidden = isLocal();
  for (const part of [coinText, mainPath, otherPaths, mainButtons, otherButtons, coins]) part.refresh();
}

const exchange = select({
  name: 'exchange',
  options: [{ label: 'Binance Future', value: 'binance_future' }, { label: 'Local', value: 'local' }],
  get: () => state.exchange,
  set: (value) => {
    state.exchange = value;
    state.mainInterval = value === 'local' ? '' : '5m';
    state.otherIntervals = [];
    drawExchangeParts();
    loadCoins();
  },
});

const submit = el('button', { type: 'submit', class: 'primary submit' }, 'Submit');

const form = el('form', { class: 'request-form', novalidate: true },
  el('div', { class: 'form-columns' },
    card('Exchange Config',
      field('Date range *', el('div', { class: 'date-range' }, startPicker.element,
        el('span', { class: 'range-arrow' }, '→'), endPicker.element)),
      field('Exchange *', el('div', { class: 'inline' }, exchange.element, coinSlot)),
      feeField(state),
      orderTypeField(state)),
    card('Backtest Config',
      group('Candle intervals',
        field('Main candle interval *', mainSlot),
        field('Support candle intervals', otherSlot),
        btcDomField),
      botFields(state, { namePlaceholder: 'localhost:8088' }),
      group('Algorithm config',
        field('Prefetch Bars *', textInput({ name: 'preFetchBar', placeholder: '150', get: () => state.preFetchBar,
          set: (value) => { state.preFetchBar = value; } }).element),
        field('Indicator params *', textInput({ name: 'indicatorParam', multiline: true,
          placeholder: 'rsi=14,36,48\nsma=34,55,89', get: () => state.indicatorParam,
          set: (value) => { state.indicatorParam = value; } }).element),
        choiceField(state, { name: 'initBalance', label: 'Initiation balance *', choices: ['1000', '5000', '10000'],
          suffix: '$', placeholder: '1000$', min: '0' }),
        choiceField(state, { name: 'numberWorker', label: 'Backtesting parallelism', choices: ['1', '2', '4', '6', '12'],
          placeholder: '1', min: '1' })))),
  el('div', { class: 'form-footer' }, messages.element, submit));

handleSubmit(form, messages, { failedChecks, send: () => postBackTest(requestJson()) });

content.append(form);
drawExchangeParts();
loadCoins();
markReady();
