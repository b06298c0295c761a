// Times the result page with a year of one-minute candles, three overlay plots and 2,000 trades,
// against a bare fetch and parse of the same answer in the same browser. Reports, asserts only
// that everything was drawn.

import { describe, it, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { pageSession } from './support/session.mjs';
import { screenshot, waitReady } from './support/browser.mjs';
import { backTestResult } from './support/fixtures.mjs';

const session = pageSession();
afterEach(() => session.done());

const CANDLES = 365 * 24 * 60;
let body;
let server;
let fixtureUrl;

before(async () => {
  body = Buffer.from(JSON.stringify(backTestResult({ candles: CANDLES, overlayPlots: 3, trades: 2000, paneChart: false })));
  server = createServer((request, response) => {
    response.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': body.length }).end(body);
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  fixtureUrl = `http://127.0.0.1:${server.address().port}/result.json`;
});
after(() => new Promise((done) => server.close(done)));

describe('result page with a year of one-minute candles', () => {
  it('is drawn and answers input', async (t) => {
    const { page } = await session.open('/backtest/detail?ident=year&position=0&len=1', {}, { waitUntil: 'commit' });
    // The answer comes straight from a local server, not through the test's interception.
    await page.unroute('**/api/**');
    await page.route('**/api/backtestresult?**', (route) => route.continue({ url: fixtureUrl }));
    await page.reload();
    await waitReady(page);
    const ready = await page.evaluate(() => performance.getEntriesByName('page-ready')[0].startTime);
    assert.equal(await page.locator('.trade-table tbody tr').count(), 2000);
    assert.equal(await page.locator('.trade-charts .chart').count(), 1);
    assert.deepEqual(await page.locator('.trade-charts .chart-legend').first().innerText(), 'sma20\nsma40\nsma60');

    // Input right after: a zoom of the price chart and the next frame.
    const box = await page.locator('.trade-charts .chart').boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    const input = await page.evaluate(() => new Promise((done) => {
      const start = performance.now();
      document.querySelector('.trade-charts .chart').dispatchEvent(new WheelEvent('wheel', { deltaY: -300, bubbles: true, cancelable: true, clientX: 500, clientY: 300 }));
      requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - start)));
    }));

    const baseline = await page.evaluate(async () => {
      const start = performance.now();
      await (await fetch('/api/backtestresult?ident=year&position=0&len=1')).json();
      return performance.now() - start;
    });
    await screenshot(page, 'backtest-detail-year', { fullPage: false });
    t.diagnostic(`result page of ${CANDLES} candles, 3 overlay plots, 2000 trades (${(body.length / 1e6).toFixed(1)} MB): `
      + `ready ${Math.round(ready)} ms after navigation start; bare fetch and parse ${Math.round(baseline)} ms `
      + `(ratio ${(ready / baseline).toFixed(2)}); next frame after a zoom ${Math.round(input)} ms`);
  });
});
