// Times the result page with a year of one-minute candles, three overlay plots and 2,000 trades, stored
// through the real store and answered by the real program, against a bare fetch and parse of the same
// answer in the same browser. Reports, asserts only that everything was drawn.

import { describe, it, before, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { pageSession } from './support/session.mjs';
import { screenshot, waitReady } from './support/browser.mjs';
import { buildDir } from './support/workbench.mjs';

const session = pageSession();
afterEach(() => session.done());

const CANDLES = 365 * 24 * 60;
let query;

describe('result page with a year of one-minute candles', () => {
  before(() => {
    // The year's result goes into the workbench's HOME as a finished run leaves it.
    const printed = execFileSync(join(buildDir, 'testing', 'marovex-year-result'), [], {
      env: { ...process.env, HOME: session.workbench.home }, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'],
    });
    // Its last line names the result; log lines come before it.
    const [ident, position, len] = printed.trim().split('\n').at(-1).split(' ');
    query = `ident=${encodeURIComponent(ident)}&position=${position}&len=${len}`;
  });

  it('is drawn and answers input', async (t) => {
    const { page } = await session.open(`/backtest/detail?${query}`, null);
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

    const { baseline, bytes } = await page.evaluate(async (where) => {
      const start = performance.now();
      const text = await (await fetch(`/api/backtestresult?${where}`)).text();
      JSON.parse(text);
      return { baseline: performance.now() - start, bytes: text.length };
    }, query);
    await screenshot(page, 'backtest-detail-year', { fullPage: false });
    t.diagnostic(`result page of ${CANDLES} candles, 3 overlay plots, 2000 trades (${(bytes / 1e6).toFixed(1)} MB, real program): `
      + `ready ${Math.round(ready)} ms after navigation start; bare fetch and parse ${Math.round(baseline)} ms `
      + `(ratio ${(ready / baseline).toFixed(2)}); next frame after a zoom ${Math.round(input)} ms`);
  });
});
