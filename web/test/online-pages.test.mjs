// The live-run form, list and detail, and the bot generator, against API fixtures.

import { describe, it, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { pageSession } from './support/session.mjs';
import { until } from './support/api-fixture.mjs';
import { screenshot, waitReady } from './support/browser.mjs';
import { online } from './support/fixtures.mjs';

const session = pageSession();
afterEach(() => session.done());

const ZONE = 'Asia/Tokyo';
const messages = (page) => page.locator('.message-box .message').allTextContents();
const group = (page, name) => page.locator(`[role=group][aria-label="${name}"]`);

async function openReady(path, handlers, options = {}) {
  const opened = await session.open(path, handlers, { timezoneId: ZONE, ...options });
  await waitReady(opened.page);
  return opened;
}

describe('live-run form', () => {
  const handlers = (answer = { json: { ident: 'live-ident', onlineId: null } }) => ({
    'GET /api/coininfo': () => ({ json: [{ coin: 'BTCUSDT' }, { coin: 'ETHUSDT' }] }),
    'POST /api/online': () => answer,
  });
  const posted = async (page, api) => {
    const before = api.of('POST', '/api/online').length;
    await page.click('button.submit');
    await until(() => api.of('POST', '/api/online').length > before, 5000, 'the submission');
    await page.waitForSelector('.loading-overlay', { state: 'hidden' });
    return api.of('POST', '/api/online').at(-1);
  };

  it('refuses the untouched form for its balance, then sends numbers as JSON numbers', async () => {
    const { page, api } = await openReady('/online/create', handlers());
    assert.equal(api.of('GET', '/api/coininfo')[0].rawQuery, '?exchange=binance_future');
    await page.click('button.submit');
    assert.deepEqual(await messages(page), ['Init balance is invalid, must be a positive number']);
    assert.equal(api.of('POST', '/api/online').length, 0);

    await group(page, 'Initiation balance').getByText('1000$').click();
    await screenshot(page, 'online-create');
    const call = await posted(page, api);
    assert.equal(call.headers['content-type'], 'application/json');
    assert.equal(call.body, '{"enableCloseMode":false,"preFetchBar":100,"initBalance":1000,"makerFee":0.0002,'
      + '"takerFee":0.0004,"botOrderType":"MARKET","indicatorParam":{},"coin":"BTCUSDT","mainInterval":"5m",'
      + '"exchange":"binance_future","otherIntervals":["5m","4h"],"botPath":"localhost:8088","btcDomIntervals":["5m","4h"]}');
    assert.deepEqual(await messages(page), ['live-ident']);
  });

  it('reads fees, prefetch and indicators at every keystroke', async () => {
    const cases = [
      { edits: { makerFee: '' }, messages: ['Maker fee is invalid'] },
      { edits: { makerFee: '0', takerFee: 'x' }, messages: ['Maker fee is invalid', 'Taker fee is invalid'] },
      { edits: { preFetchBar: '' }, sent: { preFetchBar: null } },
      { edits: { preFetchBar: '150', makerFee: '0.001' }, sent: { preFetchBar: 150, makerFee: 0.001 } },
      { edits: { indicatorParam: 'rsi=14,36,48\nsma=34,55,89' }, sent: { indicatorParam: { rsi: '14,36,48', sma: '34,55,89' } } },
      { edits: { indicatorParam: 'a=1=2\nb\nc=3\nc' }, sent: { indicatorParam: { a: '1' } } },
      { edits: { botName: 'my bot', initBalance: '2500.5' }, sent: { botName: 'my bot', initBalance: 2500.5 } },
    ];
    for (const { edits, messages: expected, sent } of cases) {
      const { page, api } = await openReady('/online/create', handlers());
      await group(page, 'Initiation balance').getByText('5000$').click();
      for (const [name, value] of Object.entries(edits)) await page.fill(`[name=${name}]`, value);
      if (expected) {
        await page.click('button.submit');
        assert.deepEqual(await messages(page), expected, JSON.stringify(edits));
        assert.equal(api.of('POST', '/api/online').length, 0);
      } else {
        const request = JSON.parse((await posted(page, api)).body);
        for (const [key, value] of Object.entries(sent)) assert.deepEqual(request[key], value, key);
        assert.equal('botName' in request, 'botName' in edits, 'a bot name never typed is left out');
      }
      await page.context().close();
    }
  });

  it('toggles intervals, picks a coin, and shows a failed submission as text', async () => {
    const { page, api } = await openReady('/online/create', handlers({ status: 500, text: 'record could not be saved' }));
    await group(page, 'Initiation balance').getByText('10000$').click();
    await group(page, 'Support candle intervals').getByText('5m', { exact: true }).click();
    await group(page, 'Support candle intervals').getByText('1d', { exact: true }).click();
    await group(page, 'BTC.Dom intervals').getByText('4h', { exact: true }).click();
    await group(page, 'Main candle interval').getByText('1h', { exact: true }).click();
    await page.waitForSelector('.picker .picker-value:text-is("BTCUSDT")');
    await page.click('.picker');
    await page.click('.picker-option[data-coin=ETHUSDT]');
    const request = JSON.parse((await posted(page, api)).body);
    assert.deepEqual([request.otherIntervals, request.btcDomIntervals, request.mainInterval, request.coin, request.initBalance],
      [['4h', '1d'], ['5m'], '1h', 'ETHUSDT', 10000]);
    assert.deepEqual(await messages(page), ['Request failed with status 500: record could not be saved']);
  });
});

describe('live-run list and detail', () => {
  const trade = (overrides) => ({
    tradeTime: Date.UTC(2024, 4, 6, 7, 8, 9), price: '63000.1', status: 'entry', type: 'buy', pnl: 0, amount: 0.01,
    fee: 0.25, log: 'rsi=31.2', orderPayload: '', stoplossOrderPayload: '', takeProfitOrderPayload: '', ...overrides,
  });

  it('lists live runs and opens one by its Detail link', async () => {
    const runs = [online({ status: null, onlineRequest: { botName: 'a+b bot', indicatorParam: { rsi: '14', sma: '50' } } }),
      online({ status: 'ERROR', note: '<b>bad</b>', startTime: Date.UTC(2024, 0, 2, 3, 4) })];
    const { page, api } = await openReady('/online/collection', { 'GET /api/online': () => ({ json: runs }) });
    assert.equal(api.of('GET', '/api/online')[0].rawQuery, '?page=1&pageSize=100');
    const rows = page.locator('tbody tr.row');
    assert.deepEqual(await rows.nth(0).locator('td').allTextContents(), ['a+b bot', 'rsi=14;sma=50', '2024-05-06 16:08', '', '']);
    assert.deepEqual(await rows.nth(1).locator('td').allTextContents(), ['live bot', 'rsi=14', '2024-01-02 12:04', 'ERROR', '<b>bad</b>']);
    await rows.nth(1).click();
    assert.deepEqual(await page.locator('tr.detail-row dt').allTextContents(), ['Bot name ', 'Bot config', 'Bot note']);
    await rows.nth(0).click();
    await screenshot(page, 'online-collection');
    await page.locator('tr.detail-row').first().getByText('Detail').click();
    await page.waitForURL('**/online/detail?**');
    assert.equal(new URL(page.url()).searchParams.get('ident'), runs[0].ident);
  });

  it('shows the settings card and folds payloads until clicked', async () => {
    const longText = 'not json but a plain answer of fifty characters!!';
    const json = '{"orderId":12345678901234567890,"status":"FILLED","fills":[{"price":"63000.1"}]}';
    const record = online({
      status: 'RUNNING', note: 'all good', tradePointDtos: [
        trade({ orderPayload: json, stoplossOrderPayload: longText, takeProfitOrderPayload: 'short' }),
        trade({ status: 'exit', type: 'sell', pnl: -1.5 }),
        trade({ status: 'exit' }),
      ],
    });
    const { page, api } = await openReady(`/online/detail?ident=${encodeURIComponent(record.ident)}`,
      { 'GET /api/getOnlineById': () => ({ json: record }) });
    assert.equal(api.of('GET', '/api/getOnlineById')[0].params.ident, record.ident);
    const labels = await page.locator('.info-row .label').allTextContents();
    const values = await page.locator('.info-row .value').allTextContents();
    assert.deepEqual(Object.fromEntries(labels.map((label, i) => [label, values[i]])), {
      'Bot Name': 'live bot', 'Bot Config': 'rsi=14', 'Date Created': '2024-05-06 16:08 GMT+9', Status: 'RUNNING',
      Note: 'all good', Exchange: 'binance_future', symbol: 'BTCUSDT', 'Main Interval': '5m', 'Other Intervals': '5m, 4h',
      'Bot Path': 'localhost:8088', 'BTC Dom Intervals': '5m, 4h', 'Enable Close Mode': 'No', 'Pre Fetch Bar': '100',
      'Init Balance': '1000', 'Maker Fee': '0.0002', 'Taker Fee': '0.0004', 'Bot Order Type': 'MARKET',
    });
    assert.deepEqual(await page.locator('.trade-table thead th').allTextContents(),
      ['Time', 'Type', 'State', 'Volume', 'Pnl', 'Fee', 'Trade Log']);
    assert.deepEqual(await page.locator('.trade-table tbody tr').evaluateAll((rows) => rows.map((r) => r.className)),
      ['light', 'dark', 'light']);
    const first = page.locator('.trade-table tbody tr').first();
    assert.deepEqual((await first.locator('td').allTextContents()).slice(0, 6), ['2024-05-06:16-08-09', 'buy', 'entry', '0.01', '0', '0.25']);
    const lines = first.locator('.trade-log > div');
    assert.deepEqual(await lines.allTextContents(), ['Log:rsi=31.2', `StoplossPayload:${longText.slice(0, 20)}...`,
      `OrderPayload:${json.slice(0, 20)}...`, 'TakeprofitPayload:short']);

    await lines.nth(1).click();
    assert.equal(await lines.nth(1).textContent(), `StoplossPayload:${longText}`, 'text that is not JSON unfolds as it is');
    await lines.nth(2).click();
    assert.equal(await lines.nth(2).locator('.payload-text').textContent(),
      '{\n  "orderId": 12345678901234567890,\n  "status": "FILLED",\n  "fills": [\n    {\n      "price": "63000.1"\n    }\n  ]\n}');
    await screenshot(page, 'online-detail');
    await lines.nth(1).click();
    assert.equal(await lines.nth(1).textContent(), `StoplossPayload:${longText.slice(0, 20)}...`, 'a second click folds it');
    assert.match(await lines.nth(2).textContent(), /"orderId"/, 'each payload folds on its own');
  });

  it('keeps the line breaks of a note, on the detail page as in the list', async () => {
    const note = 'Error: the stream broke\n  at line two\nposition left open';
    const record = online({ status: 'ERROR', note });
    const detail = await openReady('/online/detail', { 'GET /api/getOnlineById': () => ({ json: record }) });
    const shown = detail.page.locator('.info-row:has(.label:text-is("Note")) .value');
    assert.equal(await shown.evaluate((node) => node.innerText), note);
    await detail.page.context().close();
    const list = await openReady('/online/collection', { 'GET /api/online': () => ({ json: [record] }) });
    await list.page.locator('tbody tr.row').first().click();
    assert.equal(await list.page.locator('tr.detail-row dd.note').evaluate((node) => node.innerText), note);
  });

  it('tells an empty trade list from none, and stays blank when the load fails', async () => {
    const without = online();
    delete without.tradePointDtos;
    const cases = [
      { answer: { json: online({ tradePointDtos: [] }) }, rows: 0, table: 1, none: 0, name: 'live bot' },
      { answer: { json: without }, rows: 0, table: 0, none: 1, name: 'live bot' },
      { answer: { status: 500, text: 'x' }, rows: 0, table: 0, none: 0, name: '' },
    ];
    for (const { answer, rows, table, none, name } of cases) {
      const { page, api } = await openReady('/online/detail', { 'GET /api/getOnlineById': () => answer });
      assert.equal(api.of('GET', '/api/getOnlineById')[0].rawQuery, '?ident=null');
      assert.equal(await page.locator('.trade-table tbody tr').count(), rows);
      assert.equal(await page.locator('.trade-table').count(), table);
      assert.equal(await page.locator('.no-data:text-is("No trade data available.")').count(), none);
      assert.equal(await page.locator('.info-row .value').first().textContent(), name);
      await page.context().close();
    }
  });
});

describe('bot generator', () => {
  it('posts the description to the generating service and highlights the code it answers', async () => {
    const { page } = await session.open('/agent/bot-generator.html');
    await waitReady(page);
    const bodies = [];
    let answer;
    let release;
    await page.route('http://localhost:8000/process', async (route) => {
      bodies.push({ body: route.request().postData(), type: route.request().headers()['content-type'] });
      await new Promise((done) => { release = done; });
      if (answer.abort) await route.abort('connectionrefused');
      else await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(answer), headers: { 'Access-Control-Allow-Origin': '*' } });
    });
    const cases = [
      { answer: { result: 'def is_buy(bar):\n    return bar.close > 1  # <script>alert(1)</script>' },
        check: async () => {
          assert.equal(await page.textContent('.generator-answer h2'), 'Generated Bot');
          assert.equal(await page.textContent('pre.code code'), 'def is_buy(bar):\n    return bar.close > 1  # <script>alert(1)</script>');
          assert.ok(await page.locator('pre.code code .hljs-keyword').count() > 0, 'highlighted');
          assert.equal(await page.locator('.generator-answer script').count(), 0);
        } },
      { answer: { error: 'model not loaded' }, check: async () => assert.equal(await page.textContent('.alert'), 'model not loaded') },
      { answer: { abort: true }, check: async () => assert.match(await page.textContent('.alert'), /fetch/i) },
    ];
    for (const { answer: next, check } of cases) {
      answer = next;
      await page.fill('textarea[name=content]', 'buy when the close crosses its average');
      await page.click('button:has-text("Generate Bot")');
      await page.waitForSelector('button:has-text("Generating...")[disabled]');
      assert.equal(await page.isVisible('.inline-spinner'), true);
      assert.equal(await page.locator('.generator-answer > *').count(), 0, 'the previous answer is cleared');
      release();
      await page.waitForSelector('button:has-text("Generate Bot"):not([disabled])');
      await check();
      if (next.result) await screenshot(page, 'bot-generator');
    }
    assert.deepEqual(bodies[0], { body: '{"content":"buy when the close crosses its average"}', type: 'application/json' });
  });
});
