// The backtest form against API fixtures: the exact request it posts, its checks in order, the
// exchange switch, the interval toggles and what it shows for the server's answer.

import { describe, it, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { pageSession } from './support/session.mjs';
import { until } from './support/api-fixture.mjs';
import { screenshot, waitReady } from './support/browser.mjs';

const session = pageSession();
afterEach(() => session.done());

const COINS = [{ coin: 'BTCUSDT', pricePrecision: 1 }, { coin: 'ETHUSDT', pricePrecision: 2 }];
const fixtures = (submit = () => ({ json: { ident: 'the-new-ident' } })) => ({
  'GET /api/coininfo': (call) => ({ json: call.params.exchange === 'binance_future' ? COINS : [] }),
  'POST /api/backtest': submit,
});

async function openForm(options) {
  const opened = await session.open('/backtest/create', fixtures(options?.submit), options);
  await waitReady(opened.page);
  return opened;
}

const group = (page, name) => page.locator(`[role=group][aria-label="${name}"]`);
const messages = (page) => page.locator('.message-box .message').allTextContents();

async function submitted(page, api) {
  const before = api.of('POST', '/api/backtest').length;
  await page.click('button.submit');
  await until(() => api.of('POST', '/api/backtest').length > before, 5000, 'the submission');
  const call = api.of('POST', '/api/backtest').at(-1);
  await page.waitForSelector('.loading-overlay', { state: 'hidden' });
  return call;
}

// Today and this year in a zone far from UTC, as the browser there sees them.
function localToday(timeZone) {
  const parts = Object.fromEntries(new Intl.DateTimeFormat('en-CA', {
    timeZone, year: 'numeric', month: '2-digit', day: '2-digit',
  }).formatToParts(new Date()).map((part) => [part.type, part.value]));
  return { today: `${parts.year}-${parts.month}-${parts.day}`, year: parts.year };
}

describe('backtest form', () => {
  it('posts the untouched form with an indicator text as one multipart field of exact JSON', async () => {
    const zone = 'Pacific/Kiritimati';
    const { page, api } = await openForm({ timezoneId: zone });
    await page.fill('textarea[name=indicatorParam]', 'rsi=14,36,48\nsma=34,55,89');
    await screenshot(page, 'backtest-create');
    const call = await submitted(page, api);

    const { today, year } = localToday(zone);
    assert.deepEqual(Object.keys(call.fields), ['backTestRequest']);
    assert.equal(call.fields.backTestRequest,
      `{"starDateStr":"${year}-01-01","endDateStr":"${today}","exchange":"binance_future","coin":"BTCUSDT",`
      + '"botOrderType":"MARKET","makerFee":"0.0002","takerFee":"0.0004","mainInterval":"5m","preFetchBar":"",'
      + '"initBalance":"1000","numberWorker":"1","botPath":"localhost:8888","botName":"my first bot",'
      + '"indicatorParam":{"rsi":"14,36,48","sma":"34,55,89"},"otherIntervals":[],"btcDomIntervals":[]}');
    assert.deepEqual(await messages(page), ['the-new-ident']);
    assert.deepEqual(api.of('GET', '/api/coininfo').map((c) => c.rawQuery), ['?exchange=binance_future']);
  });

  it('shows exactly the failed checks, in order, and sends nothing', async () => {
    const cases = [
      { name: 'empty indicator text', edits: {}, expect: ["Indicator param can't empty"] },
      { name: 'parallelism 0', edits: { indicatorParam: 'a=1', numberWorker: '0' }, expect: ['Number parralelism is invalid'] },
      { name: 'parallelism 1.5', edits: { indicatorParam: 'a=1', numberWorker: '1.5' }, expect: ['Number parralelism is invalid'] },
      {
        name: 'everything wrong',
        edits: { makerFee: '', takerFee: '0.0.1', initBalance: '-1', numberWorker: '0', botPath: '', botName: '' },
        expect: ['Maker fee is invalid', 'Taker fee is invalid', 'Init balance is invalid, must be a positive number',
          'Number parralelism is invalid', "Bot path can't empty", "Bot name can't empty", "Indicator param can't empty"],
      },
      { name: 'fee without digits after the point', edits: { indicatorParam: 'a=1', makerFee: '1.' }, expect: ['Maker fee is invalid'] },
    ];
    for (const { name, edits, expect } of cases) {
      const { page, api } = await openForm();
      for (const [field, value] of Object.entries(edits)) await page.fill(`[name=${field}]`, value);
      await page.click('button.submit');
      assert.deepEqual(await messages(page), expect, name);
      assert.equal(api.of('POST', '/api/backtest').length, 0, name);
      if (name === 'everything wrong') await screenshot(page, 'backtest-create-checks');
      await page.context().close();
    }
  });

  it('accepts an initial balance of 0 and replaces the messages at the next attempt', async () => {
    const { page, api } = await openForm();
    await page.click('button.submit');
    assert.deepEqual(await messages(page), ["Indicator param can't empty"]);
    await page.fill('[name=indicatorParam]', 'a=1');
    await page.fill('[name=initBalance]', '0');
    const call = await submitted(page, api);
    assert.equal(JSON.parse(call.fields.backTestRequest).initBalance, '0');
    assert.deepEqual(await messages(page), ['the-new-ident']);
  });

  it('reads the indicator text by its first two "=" and keeps the order of names', async () => {
    const cases = [
      { text: 'a=b=c', expect: '{"a":"b"}' },
      { text: 'no equals sign\nfast=10', expect: '{"fast":"10"}' },
      { text: 'slow=30\nfast=10\nslow=40', expect: '{"slow":"40","fast":"10"}' },
      { text: '2=x\n1=y', expect: '{"2":"x","1":"y"}' },
      { text: ' p = 1 , 2 ', expect: '{" p ":" 1 , 2 "}' },
    ];
    const { page, api } = await openForm();
    for (const { text, expect } of cases) {
      await page.fill('[name=indicatorParam]', text);
      const call = await submitted(page, api);
      const sent = call.fields.backTestRequest;
      assert.equal(sent.slice(sent.indexOf('"indicatorParam":') + 17, sent.indexOf(',"otherIntervals"')), expect, text);
    }
  });

  it('toggles support intervals in click order and keeps one main interval', async () => {
    const { page, api } = await openForm();
    await page.fill('[name=indicatorParam]', 'a=1');
    for (const code of ['4h', '1h', '4h', '1d']) await group(page, 'Support candle intervals').getByText(code, { exact: true }).click();
    await group(page, 'Main candle interval').getByText('15m', { exact: true }).click();
    for (const code of ['1w', '5m']) await group(page, 'BTC.Dom intervals').getByText(code, { exact: true }).click();
    const request = JSON.parse((await submitted(page, api)).fields.backTestRequest);
    assert.deepEqual(request.otherIntervals, ['1h', '1d']);
    assert.deepEqual(request.btcDomIntervals, ['1w', '5m']);
    assert.equal(request.mainInterval, '15m');
    assert.deepEqual(await group(page, 'Main candle interval').locator('.chosen').allTextContents(), ['15m']);
  });

  it('switches to local CSV files and back', async () => {
    const { page, api } = await openForm();
    await page.fill('[name=indicatorParam]', 'a=1');
    await group(page, 'Support candle intervals').getByText('4h', { exact: true }).click();
    await group(page, 'BTC.Dom intervals').getByText('1h', { exact: true }).click();

    await page.selectOption('select[name=exchange]', 'local');
    await until(() => api.of('GET', '/api/coininfo').length === 2, 5000, 'the second coin list');
    assert.equal(api.of('GET', '/api/coininfo')[1].params.exchange, 'local');
    assert.equal(await page.inputValue('[name=mainInterval]'), '');
    assert.equal(await page.inputValue('[name=otherIntervals]'), '');
    assert.equal(await page.locator('[placeholder="/path/to/candle.csv"]').count(), 1);
    assert.equal(await group(page, 'BTC.Dom intervals').isVisible(), false);
    await page.fill('[name=coin]', 'MYCOIN');
    await page.fill('[name=mainInterval]', '/data/main 5m.csv');
    await page.fill('[name=otherIntervals]', '/data/h1.csv,/data/h4.csv');
    await screenshot(page, 'backtest-create-local');
    let request = JSON.parse((await submitted(page, api)).fields.backTestRequest);
    assert.equal(request.exchange, 'local');
    assert.equal(request.coin, 'MYCOIN');
    assert.equal(request.mainInterval, '/data/main 5m.csv');
    assert.deepEqual(request.otherIntervals, ['/data/h1.csv', '/data/h4.csv']);
    assert.deepEqual(request.btcDomIntervals, ['1h']);

    // An unchecked main path is sent as it is: the server reads the file.
    await page.fill('[name=mainInterval]', '');
    request = JSON.parse((await submitted(page, api)).fields.backTestRequest);
    assert.equal(request.mainInterval, '');

    await page.selectOption('select[name=exchange]', 'binance_future');
    request = JSON.parse((await submitted(page, api)).fields.backTestRequest);
    assert.equal(request.mainInterval, '5m');
    assert.deepEqual(request.otherIntervals, []);
    assert.deepEqual(request.btcDomIntervals, ['1h']);
    assert.equal(request.coin, 'MYCOIN');
  });

  it('picks a coin from the searchable list, a balance, a parallelism and a start date', async () => {
    const { page, api } = await openForm();
    await page.waitForSelector('.picker .picker-value:text-is("BTCUSDT")');
    await page.fill('[name=indicatorParam]', 'a=1');
    await page.click('.picker:not(.date)');
    await page.fill('.picker-search', 'zzz');
    assert.equal(await page.textContent('.picker-list'), 'No Coin found.');
    await page.fill('.picker-search', 'eth');
    await page.click('.picker-option[data-coin=ETHUSDT]');
    await group(page, 'Initiation balance').getByText('5000$').click();
    assert.equal(await page.inputValue('[name=initBalance]'), '5000');
    await group(page, 'Backtesting parallelism').getByText('12', { exact: true }).click();
    await page.click('button[aria-label="Start date"]');
    await page.selectOption('.cal-year', '2023');
    await page.selectOption('.cal-month', '2');
    await page.click('.cal-day[data-date="2023-03-15"]');
    await page.fill('[name=numberWorker]', '3');
    const request = JSON.parse((await submitted(page, api)).fields.backTestRequest);
    assert.equal(request.coin, 'ETHUSDT');
    assert.equal(request.initBalance, '5000');
    assert.equal(request.numberWorker, '3');
    assert.equal(request.starDateStr, '2023-03-15');
    assert.equal(await page.textContent('.picker:not(.date) .picker-value'), 'ETHUSDT');
  });

  it('shows the answer ident whatever the status, the server\'s reason for a refusal, and the failure text otherwise', async () => {
    const cases = [
      { answer: { status: 500, json: { ident: 'kept-ident' } }, expect: ['kept-ident'] },
      { answer: { status: 200, json: { other: 1 } }, expect: [''] },
      { answer: { status: 400, text: 'preFetchBar out of range' }, expect: ['Request failed with status 400: preFetchBar out of range'] },
      { answer: { status: 200, text: 'not json' }, expect: (text) => /JSON/i.test(text) },
      { answer: { abort: true }, expect: (text) => /fetch/i.test(text) },
    ];
    for (const { answer, expect } of cases) {
      let release;
      const held = new Promise((done) => { release = done; });
      const { page, api } = await openForm({ submit: async () => { await held; return answer; } });
      await page.fill('[name=indicatorParam]', 'a=1');
      await page.fill('[name=botName]', 'kept bot');
      await page.click('button.submit');
      await until(() => api.of('POST', '/api/backtest').length === 1, 5000, 'the submission');
      assert.equal(await page.isVisible('.loading-overlay'), true, 'the overlay covers the page while sending');
      release();
      await page.waitForSelector('.loading-overlay', { state: 'hidden' });
      const shown = await messages(page);
      if (typeof expect === 'function') assert.ok(shown.length === 1 && expect(shown[0]), shown.join('|'));
      else assert.deepEqual(shown, expect);
      assert.equal(await page.inputValue('[name=botName]'), 'kept bot');
      assert.equal(new URL(page.url()).pathname, '/backtest/create');
      await page.context().close();
    }
  });
});
