// The backtest list, runs page and result page against API fixtures.

import { describe, it, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { pageSession } from './support/session.mjs';
import { until } from './support/api-fixture.mjs';
import { screenshot, waitReady } from './support/browser.mjs';
import { backTest, backTestRun, backTestResult } from './support/fixtures.mjs';

const session = pageSession();
afterEach(() => session.done());

const ZONE = 'Asia/Tokyo'; // UTC+9 all year: local times differ from UTC
const cells = (row) => row.locator('td').allTextContents();

async function openReady(path, handlers, options = {}) {
  const opened = await session.open(path, handlers, { timezoneId: ZONE, ...options });
  await waitReady(opened.page);
  return opened;
}

describe('backtest list', () => {
  const plain = backTest({ priority: Date.UTC(2024, 4, 6, 7, 8), note: null });
  const tricky = backTest({
    ident: 'a+b & c#d_binance_future_BTCUSDT_2024-01-01_2024-03-01_2024-05-06-07-08', status: 'ERROR',
    botPath: 'team/<img src=x onerror="window.pwned=1">', note: 'Error:java.lang.IllegalStateException: no bars\n\tat x.Y(Y.java:3)',
    backTestRequest: { indicatorParam: { fast: '5,10', slow: '30' }, otherIntervals: [], takerFee: 4.0e-4, makerFee: 2.0e-4 },
  });

  it('lists the newest backtests with their columns and opens detail blocks', async () => {
    const { page, api } = await openReady('/backtest/collection', { 'GET /api/backtest': () => ({ json: [plain, tricky] }) });
    assert.deepEqual(api.of('GET', '/api/backtest').map((c) => c.rawQuery), ['?page=1&pageSize=100']);
    assert.deepEqual(await page.locator('thead th').allTextContents(), ['Bot name', 'Bot config', 'Date Created', 'Status', 'Note']);
    const rows = page.locator('tbody tr.row');
    assert.deepEqual(await cells(rows.nth(0)), ['my first bot', 'rsi=14,36,48;sma=34,55,89', '2024-05-06 16:08', 'FINISHED', '']);
    assert.deepEqual(await cells(rows.nth(1)),
      ['<img src=x onerror="window.pwned=1">', 'fast=5,10;slow=30', '2024-05-06 16:08', 'ERROR',
        'Error:java.lang.IllegalStateException: no bars']);

    await rows.nth(0).click();
    await rows.nth(1).click();
    assert.equal(await page.locator('tr.detail-row').count(), 2, 'several blocks may be open');
    const block = page.locator('tr.detail-row').nth(1);
    const pairs = await block.locator('dt').allTextContents();
    assert.deepEqual(pairs, ['Bot name ', 'Bot config', 'Time range', 'Order Type', 'Exchange', 'Symbol', 'Main Interval',
      'Other Intervals', 'Fee', 'Bot note']);
    assert.deepEqual(await block.locator('dd').allTextContents(), ['team/<img src=x onerror="window.pwned=1">',
      'fast=5,10;slow=30', '2024-01-01 -> 2024-03-01', 'MARKET', 'binance_future', 'BTCUSDT', '5m', '', 'Taker : 0.0004 - Maker : 0.0002',
      'Error:java.lang.IllegalStateException: no bars\n\tat x.Y(Y.java:3)']);
    assert.equal(await page.locator('img[src=x]').count(), 0, 'outside text never becomes markup');
    assert.equal(await page.evaluate(() => window.pwned), undefined);
    await screenshot(page, 'backtest-collection');
    await rows.nth(0).click();
    assert.equal(await page.locator('tr.detail-row').count(), 1, 'a second click closes the block');

    await page.locator('tr.detail-row').first().getByText('Detail').click();
    await page.waitForURL('**/backtest/run?**');
    assert.equal(new URL(page.url()).searchParams.get('ident'), tricky.ident, 'the link carries the whole ident');
  });

  it('leaves the frame empty when the list cannot be read', async () => {
    for (const answer of [{ status: 500, text: 'boom' }, { text: 'not json' }, { abort: true }]) {
      const { page } = await openReady('/backtest/collection', { 'GET /api/backtest': () => answer });
      assert.equal(await page.locator('tbody tr.row').count(), 0);
      assert.equal(await page.isVisible('.loading-overlay'), false);
      assert.equal(await page.locator('.message-box').count(), 0);
      await page.context().close();
    }
  });
});

describe('runs page', () => {
  const ident = 'my first bot_binance_future_BTCUSDT_2024-01-01_2024-03-01_2024-05-06-07-08';
  const path = `/backtest/run?ident=${encodeURIComponent(ident)}`;
  const runsHandler = (total, runs = []) => ({
    'GET /api/backtestrun': () => ({ json: { backTestRuns: runs, totalBackTestRun: total } }),
  });

  it('asks for profit descending first, then sorts by clicked headers, always from page 1', async () => {
    const runs = Array.from({ length: 30 }, (_, i) => backTestRun(i, ident));
    const { page, api } = await openReady(path, runsHandler(95, runs));
    const asked = () => api.of('GET', '/api/backtestrun').map((c) => c.query);
    assert.equal(api.of('GET', '/api/backtestrun')[0].rawQuery,
      `?sortBy=profit-&ident=${encodeURIComponent(ident)}&page=1&pageSize=30`);
    assert.equal(await page.textContent('.summary'), '95 Backtest ran');
    await screenshot(page, 'backtest-run');

    const steps = [
      [() => page.click('th[data-field=fee]'), 'fee+', '1'],
      [() => page.click('th[data-field=fee]'), 'fee-', '1'],
      [() => page.click('button:has-text("Next")'), 'fee-', '2'],
      [() => page.click('th[data-field=profit]'), 'profit+', '1'],
      [() => page.click('th[data-field=profit]'), 'profit-', '1'],
    ];
    for (const [act, sortBy, pageNumber] of steps) {
      const before = asked().length;
      await act();
      await until(() => asked().length === before + 1, 5000, sortBy);
      assert.deepEqual(asked().at(-1), [['sortBy', sortBy], ['ident', ident], ['page', pageNumber], ['pageSize', '30']]);
    }
    assert.equal(await page.getAttribute('th[data-field=profit]', 'aria-sort'), 'descending');
    assert.equal(await page.getAttribute('th[data-field=fee]', 'aria-sort'), 'none');
  });

  it('pages only within the total', async () => {
    const cases = [
      { total: 30, next: [], previousAfter: [] },
      { total: 31, next: ['2'], previousAfter: ['1'] },
      { total: 61, next: ['2', '3'], previousAfter: ['2', '1'] },
    ];
    for (const { total, next, previousAfter } of cases) {
      const { page, api } = await openReady(path, runsHandler(total, [backTestRun(0, ident)]));
      const pages = () => api.of('GET', '/api/backtestrun').slice(1).map((c) => c.params.page);
      await page.click('button:has-text("Previous")', { force: true });
      for (let i = 0; i < next.length + 1; i += 1) await page.click('button:has-text("Next")', { force: true });
      await until(() => pages().length === next.length, 5000, `total ${total}`);
      for (let i = 0; i < previousAfter.length + 1; i += 1) await page.click('button:has-text("Previous")', { force: true });
      await until(() => pages().length === next.length + previousAfter.length, 5000, `total ${total} back`);
      await page.waitForTimeout(100);
      assert.deepEqual(pages(), [...next, ...previousAfter], `total ${total}`);
      await page.context().close();
    }
  });

  it('formats every figure, shows N/A for missing and non-numbers, and opens a run', async () => {
    const run = backTestRun(0, ident, {
      profit: 1234.5, fee: 'NaN', pnl: -12.345, numWin: 3, numLoss: undefined, winRate: 55, lossRate: 45,
      drawDownPer: 0.1234, runUpPer: 1.5, winStreak: 4, lossStreak: 2, totalTrade: 7, expectancy: 'Infinity',
      profitToDrawdownRatio: '-Infinity', position: 8190, len: 517, config: { fast: '5', slow: '30' },
    });
    delete run.numLoss;
    const { page } = await openReady(path, runsHandler(1, [run]));
    const boxes = page.locator('.chooser input[type=checkbox]');
    assert.equal(await boxes.count(), 33);
    assert.deepEqual((await page.locator('.chooser label').allTextContents()).slice(0, 6),
      ['profit', 'fee', 'pnl', 'num Win', 'num Loss', 'win Loss Ratio']);
    const headers = () => page.locator('thead th').allTextContents();
    assert.deepEqual((await headers()).map((h) => h.replace(/[↕▲▼]/g, '')),
      ['Profit', 'Fee', 'PNL', 'Win', 'Loss', 'Drawdown', 'Run Up', 'Config']);
    assert.deepEqual(await cells(page.locator('tbody tr.row')),
      ['1234.50', 'N/A', '-12.35', '3.00', 'N/A', ...[run.drawDownVal, run.runUpVal].map((v) => v.toFixed(2)), 'fast=5\nslow=30']);

    // Show all others, then hide every column: only Config stays.
    await page.click('details.chooser-box summary');
    for (let i = 0; i < 33; i += 1) if (!(await boxes.nth(i).isChecked())) await boxes.nth(i).check();
    const shown = Object.fromEntries((await headers()).map((h, i) => [h.replace(/[↕▲▼]/g, ''), i]));
    const all = await cells(page.locator('tbody tr.row'));
    const cell = (title) => all[shown[title]];
    assert.equal(cell('Win Rate'), '55.00%');
    assert.equal(cell('Drawdown Per'), '12.34%');
    assert.equal(cell('Run Up Per'), '150.00%');
    assert.equal(cell('Win Streak'), '4');
    assert.equal(cell('Total Trades'), '7');
    assert.equal(cell('Expectancy'), 'Infinity');
    assert.equal(cell('Profit To Drawdown Ratio'), '-Infinity');
    assert.equal(Object.keys(shown).length, 34);
    await screenshot(page, 'backtest-run-all-columns');
    for (let i = 0; i < 33; i += 1) await boxes.nth(i).uncheck();
    assert.deepEqual(await headers(), ['Config']);

    await page.click('tbody tr.row');
    await page.waitForURL('**/backtest/detail?**');
    const address = new URL(page.url());
    assert.equal(address.search, `?ident=${encodeURIComponent(ident)}&position=8190&len=517`);
  });

  it('downloads the export as backtest-runs-<ident>.csv, and nothing when it fails', async () => {
    const csv = 'config,Profit\nfast=5;slow=30,1000.0\n';
    let failing = false;
    const { page, api } = await openReady(path, {
      ...runsHandler(0),
      'GET /api/backtestrun/export': () => (failing ? { status: 404, text: 'BackTestRun not found' } : { text: csv, contentType: 'text/csv' }),
    });
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('button.export')]);
    assert.equal(download.suggestedFilename(), `backtest-runs-${ident}.csv`);
    const chunks = [];
    for await (const chunk of await download.createReadStream()) chunks.push(chunk);
    assert.equal(Buffer.concat(chunks).toString(), csv);
    assert.equal(api.of('GET', '/api/backtestrun/export')[0].rawQuery, `?ident=${encodeURIComponent(ident)}`);

    failing = true;
    let downloads = 0;
    page.on('download', () => { downloads += 1; });
    await page.click('button.export');
    await until(() => api.of('GET', '/api/backtestrun/export').length === 2, 5000, 'the second export');
    await page.waitForTimeout(300);
    assert.equal(downloads, 0);
    assert.equal(await page.textContent('.summary'), '0 Backtest ran');
  });
});

describe('result page', () => {
  const address = '/backtest/detail?ident=my%20first%20bot_x&position=0&len=517';
  const shades = (page) => page.locator('.trade-table tbody tr').evaluateAll((rows) => rows.map((row) => row.className));
  const stat = (page, label) => page.locator(`.stat-rows .label:text-is("${label}:") + .value, .stat-rows .full:has(.label:text-is("${label}:")) .value`).textContent();

  it('draws candles, plots and panes in step, the balance, the four cards and the trades', async () => {
    const result = backTestResult({ candles: 1500, trades: 30 });
    const { page, api } = await openReady(address, { 'GET /api/backtestresult': () => ({ json: result }) });
    assert.equal(api.of('GET', '/api/backtestresult')[0].rawQuery, '?ident=my%20first%20bot_x&position=0&len=517');
    assert.deepEqual(await page.locator('main h1, main h2').allTextContents(), ['BackTest Detail', 'Trade result chart',
      'Balance chart', 'Trade Statistics', 'Revenue Statistics', 'Time Statistics', 'Stability Statistics', 'Trade Data']);

    const drawn = await page.evaluate(() => [...document.querySelectorAll('.chart')].map((box) => {
      // A chart is drawn when one of its canvases holds pixels of more than one colour.
      const colours = new Set();
      for (const canvas of box.querySelectorAll('canvas')) {
        const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
        for (let i = 0; i < data.length; i += 4 * 97) colours.add(data[i] * 65536 + data[i + 1] * 256 + data[i + 2]);
      }
      return { height: box.getBoundingClientRect().height, colours: colours.size };
    }));
    assert.deepEqual(drawn.map((c) => c.height), [400, 200, 400]);
    for (const chart of drawn) assert.ok(chart.colours > 3, `a chart holds a drawing: ${JSON.stringify(drawn)}`);
    assert.deepEqual(await page.locator('.trade-charts .chart-legend').first().innerText(), 'sma20\nsma40');

    // Zooming the pane moves the price chart the same way.
    const ranges = () => page.evaluate(() => document.querySelector('.trade-charts').chartApis
      .map((chart) => chart.timeScale().getVisibleLogicalRange()).map((r) => [Math.round(r.from), Math.round(r.to)]));
    const pane = page.locator('.trade-charts .chart').nth(1);
    const box = await pane.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    const before = await ranges();
    await page.mouse.wheel(0, -400);
    await until(() => true);
    await page.waitForTimeout(300);
    const after = await ranges();
    assert.notDeepEqual(after[1], before[1], 'the pane zoomed');
    assert.deepEqual(after[0], after[1], 'the price chart follows the pane');

    const expected = [['Win Rate', '55.000'], ['Loss Rate', '45.000'], ['Drawdown %', '12.34'], ['RunUp %', '50.00'],
      ['Drawdown Value', '310.750'], ['Max Loss Streak', '2.000'], ['Max Win Streak', '3.000'], ['Expectancy', 'Infinity'],
      ['Avg Profit', '266.667'], ['Max Loss Trade', '-120.500'], ['Win/Loss Ratio', '150.000'],
      ['Drawdown Period', '2024-01-03 -> 2024-01-10'], ['RunUp Period', 'N/A'], ['RunUp Percent Period', 'N/A'],
      ['Win Streak Period', 'N/A'], ['Loss Streak Period', '2024-01-02 -> 2024-01-04']];
    for (const [label, value] of expected) assert.equal(await stat(page, label), value, label);

    assert.deepEqual(await page.locator('.trade-table thead th').allTextContents(),
      ['Time', 'Type', 'State', 'Volume', 'Price', 'Pnl', 'Fee', 'Log']);
    const first = result.tradePointDtos[0];
    assert.deepEqual(await cells(page.locator('.trade-table tbody tr').first()),
      ['2024-01-01:09-00-00', first.type, 'entry', '0.024', first.price, '0', '0.4032', first.log]);
    assert.equal(await page.locator('.trade-table tbody tr').count(), 30);
    await screenshot(page, 'backtest-detail');
  });

  it('gives the charts the latest bars first and every earlier bar as the view goes back', async () => {
    const result = backTestResult({ candles: 50000, trades: 40 });
    const { page } = await openReady(address, { 'GET /api/backtestresult': () => ({ json: result }) });
    const held = () => page.evaluate(() => document.querySelector('.trade-charts').chartApis.map((chart) =>
      chart.panes()[0].getSeries().map((series) => series.data().length)));
    const first = await held();
    assert.ok(first[0][0] < 50000, `the price chart starts with the latest bars: ${first}`);
    assert.equal(first.flat().every((length) => length === first[0][0]), true, 'every series holds the same bars');
    const lastTime = await page.evaluate(() => document.querySelector('.trade-charts').chartApis[0].panes()[0].getSeries()[0].data().at(-1).time);
    assert.equal(lastTime, result.candleDtos.at(-1).beginTime / 1000);

    // Scroll the pane back to the oldest bar, as far as the data goes, until it holds them all.
    for (let step = 0; step < 20 && (await held())[0][0] < 50000; step += 1) {
      await page.evaluate(() => document.querySelector('.trade-charts').chartApis[1].timeScale().scrollToPosition(-1e6, false));
      await page.waitForTimeout(50);
    }
    const all = await held();
    // The averages have no value over their first 19 and 39 bars: gaps, not data.
    assert.deepEqual(all, [[50000, 50000, 50000 - 19, 50000 - 39], [50000, 50000]]);
    const ranges = () => page.evaluate(() => document.querySelector('.trade-charts').chartApis
      .map((chart) => chart.timeScale().getVisibleLogicalRange()).map((r) => [Math.round(r.from), Math.round(r.to)]));
    const kept = await ranges();
    assert.deepEqual(kept[0], kept[1], 'the charts stay in step while bars are added');
    assert.ok(kept[0][0] > 10000, `adding earlier bars leaves the view on the bars it showed: ${kept[0]}`);
    await page.evaluate(() => document.querySelector('.trade-charts').chartApis[0].timeScale().scrollToPosition(-1e6, false));
    await page.waitForTimeout(50);
    const oldest = await ranges();
    assert.ok(oldest[1][0] < 100, `the view reaches the oldest bar: ${oldest[1]}`);
    assert.deepEqual(oldest[0], oldest[1]);
  });

  it('draws what it can of odd data: foreign colours, trades between bars, candles out of order', async () => {
    const odd = backTestResult({ candles: 300, trades: 6 });
    odd.chartDtos[0].plotList[0].color = 'url(javascript:alert(1))';
    odd.chartDtos[1].plotList[0].values = odd.chartDtos[1].plotList[0].values.slice(0, 100); // shorter than the candles
    odd.tradePointDtos.push({ ...odd.tradePointDtos[1], tradeTime: odd.candleDtos[5].beginTime + 30000 });
    odd.tradePointDtos.push({ ...odd.tradePointDtos[1], tradeTime: odd.candleDtos[0].beginTime - 3600000 });
    let opened = await openReady(address, { 'GET /api/backtestresult': () => ({ json: odd }) });
    assert.equal(await opened.page.locator('.trade-charts .chart').count(), 2);
    assert.equal(await opened.page.locator('.chart-error').count(), 0);
    await opened.page.context().close();

    const unordered = backTestResult({ candles: 300, trades: 6 });
    [unordered.candleDtos[10], unordered.candleDtos[11]] = [unordered.candleDtos[11], unordered.candleDtos[10]];
    opened = await openReady(address, { 'GET /api/backtestresult': () => ({ json: unordered }) });
    assert.match(await opened.page.textContent('.trade-charts .chart-error'), /^This chart cannot be drawn: /);
    assert.equal(await opened.page.locator('.balance-chart canvas').count() > 0, true, 'the balance is still drawn');
    assert.equal(await opened.page.locator('.trade-table tbody tr').count(), 6);
  });

  it('shades trade rows in entry/exit pairs and says when there is no trade list', async () => {
    const statuses = ['entry', 'exit', 'entry', 'exit', 'entry', 'entry', 'exit', 'exit', 'exit'];
    const trades = statuses.map((status, i) => ({ tradeTime: Date.UTC(2024, 0, 1, i), status, type: 'buy', price: '1.0', pnl: 0, amount: 1, fee: 0, log: '' }));
    const cases = [
      { trades, expect: ['light', 'light', 'dark', 'dark', 'light', 'dark', 'dark', 'dark', 'dark'] },
      { trades: [], expect: [] },
    ];
    for (const { trades: list, expect } of cases) {
      const { page } = await openReady(address, { 'GET /api/backtestresult': () => ({ json: { ...backTestResult({ candles: 50, trades: 0 }), tradePointDtos: list } }) });
      assert.deepEqual(await shades(page), expect);
      assert.equal(await page.locator('.trade-table thead th').count(), 8);
      await page.context().close();
    }
    const without = backTestResult({ candles: 50 });
    delete without.tradePointDtos;
    const { page } = await openReady(address, { 'GET /api/backtestresult': () => ({ json: without }) });
    assert.equal(await page.textContent('.no-data'), 'No trade data available.');
  });

  it('sends "null" for missing address parameters and stays empty without candles', async () => {
    const broken = backTestResult({ candles: 10 });
    delete broken.candleDtos;
    const cases = [{ status: 200, json: broken }, { status: 500, text: 'x' }, { abort: true }];
    for (const answer of cases) {
      const { page, api } = await openReady('/backtest/detail?ident=only', { 'GET /api/backtestresult': () => answer });
      assert.equal(api.of('GET', '/api/backtestresult')[0].rawQuery, '?ident=only&position=null&len=null');
      assert.equal(await page.locator('canvas').count(), 0);
      assert.equal(await page.locator('.trade-table, .no-data').count(), 0);
      assert.equal(await stat(page, 'Profit'), '');
      assert.equal(await page.isVisible('.loading-overlay'), false);
      await page.context().close();
    }
  });
});
