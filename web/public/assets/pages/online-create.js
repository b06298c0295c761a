// The live-run form: exchange coin, intervals, bot and parameters; values are held as numbers,
// checked in a fixed order, then posted as JSON. A balance must be chosen before it can be sent.

import { el } from '../lib/dom.js';
import { mountLayout, markReady } from '../lib/layout.js';
import { getCoinInfo, createOnline } from '../lib/api.js';
import { INTERVAL_CODES, MESSAGES, ORDER_TYPES, indicatorMap, toggleIn, orderedJson, readDecimal, readWhole } from '../lib/forms.js';
import { messageBox, intervalButtons, coinPicker } from '../lib/controls.js';
import {
  card, field, group, textInput, select, handleSubmit, feeField, orderTypeField, choiceField, botFields,
} from '../lib/form-layout.js';

const state = {
  enableCloseMode: false,
  preFetchBar: 100,
  indicatorParam: new Map(),
  coin: 'BTCUSDT',
  mainInterval: '5m',
  exchange: 'binance_future',
  otherIntervals: ['5m', '4h'],
  btcDomIntervals: ['5m', '4h'],
  initBalance: 0,
  makerFee: 0.0002,
  takerFee: 0.0004,
  botOrderType: 'MARKET',
  botPath: 'localhost:8088',
  botName: undefined,
};

function failedChecks() {
  const failed = [];
  const check = (ok, key) => { if (!ok) failed.push(MESSAGES[key]); };
  const fee = (value) => Number.isFinite(value) && value !== 0;
  check(state.exchange === 'binance_future', 'exchange');
  check(ORDER_TYPES.includes(state.botOrderType), 'botOrderType');
  check(fee(state.makerFee), 'makerFee');
  check(fee(state.takerFee), 'takerFee');
  check(INTERVAL_CODES.includes(state.mainInterval), 'mainInterval');
  check(Number.isFinite(state.initBalance) && state.initBalance > 0, 'initBalance');
  return failed;
}

// Numbers travel as JSON numbers (null when not a number); a bot name never typed is left out.
function requestJson() {
  return orderedJson(new Map([
    ['enableCloseMode', state.enableCloseMode],
    ['preFetchBar', state.preFetchBar],
    ['initBalance', state.initBalance],
    ['makerFee', state.makerFee],
    ['takerFee', state.takerFee],
    ['botOrderType', state.botOrderType],
    ['indicatorParam', state.indicatorParam],
    ['coin', state.coin],
    ['mainInterval', state.mainInterval],
    ['exchange', state.exchange],
    ['otherIntervals', state.otherIntervals],
    ['botPath', state.botPath],
    ['botName', state.botName],
    ['btcDomIntervals', state.btcDomIntervals],
  ]));
}

const content = mountLayout('Trade setup');
const messages = messageBox();

const coins = coinPicker({ getCoin: () => state.coin, setCoin: (coin) => { state.coin = coin; } });
getCoinInfo({ exchange: 'binance_future' })
  .then((list) => { if (Array.isArray(list)) coins.setCoins(list.map((entry) => entry?.coin)); })
  .catch(() => {});

const submit = el('button', { type: 'submit', class: 'primary submit' }, 'Submit');

const form = el('form', { class: 'request-form', novalidate: true },
  el('div', { class: 'form-columns' },
    card('Exchange Config',
      field('Exchange', el('div', { class: 'inline' },
        select({ name: 'exchange', options: [{ label: 'Binance Future', value: 'binance_future' }],
          get: () => state.exchange, set: (value) => { state.exchange = value; } }).element,
        coins.element)),
      feeField(state, readDecimal),
      orderTypeField(state)),
    card('Backtest Config',
      group('Candle intervals',
        field('Main candle interval *', intervalButtons({ name: 'Main candle interval',
          isChosen: (code) => state.mainInterval === code, onPick: (code) => { state.mainInterval = code; } }).element),
        field('Support candle intervals', intervalButtons({ name: 'Support candle intervals',
          isChosen: (code) => state.otherIntervals.includes(code), onPick: (code) => toggleIn(state.otherIntervals, code) }).element),
        field('BTC.Dom(binance future only)', intervalButtons({ name: 'BTC.Dom intervals',
          isChosen: (code) => state.btcDomIntervals.includes(code), onPick: (code) => toggleIn(state.btcDomIntervals, code) }).element)),
      botFields(state, { namePlaceholder: 'My bot' }),
      group('Algorithm config',
        field('Prefetch Bars *', textInput({ name: 'preFetchBar', placeholder: '150', get: () => state.preFetchBar,
          set: (value) => { state.preFetchBar = readWhole(value); } }).element),
        field('Indicator params *', textInput({ name: 'indicatorParam', multiline: true,
          placeholder: 'rsi=14,36,48\nsma=34,55,89', get: () => '',
          set: (value) => { state.indicatorParam = indicatorMap(value, { nameOnlyClears: true }); } }).element),
        choiceField(state, { name: 'initBalance', label: 'Initiation balance *', choices: ['1000', '5000', '10000'],
          suffix: '$', placeholder: '1000$', min: '0', read: readDecimal, amount: Number })))),
  el('div', { class: 'form-footer' }, messages.element, submit));

handleSubmit(form, messages, { failedChecks, send: () => createOnline(requestJson()) });

content.append(form);
markReady();
