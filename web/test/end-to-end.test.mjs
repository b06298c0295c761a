// One backtest through the real workbench: submitted through the form with a local CSV file and
// the starter bot, then found in the list, its runs, a run's result page and the CSV export.

import { describe, it, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { pageSession } from './support/session.mjs';
import { screenshot, waitReady } from './support/browser.mjs';
import { buildDir } from './support/workbench.mjs';
import { random } from './support/fixtures.mjs';

const session = pageSession();
afterEach(() => session.done());

const botPath = join(buildDir, 'bots', 'marovex-starter-bot');
let bot;
let botTarget;
let skipReason = null;

// Three days of one-minute candles, oldest first, in the header layout the CSV reader names.
function writeCandles(file) {
  const next = random(11);
  const start = Date.UTC(2024, 2, 1);
  const lines = ['openTime,open,high,low,close,volume,endTime'];
  let close = 3000;
  for (let i = 0; i < 3 * 1440; i += 1) {
    const open = close;
    close = Math.max(100, open + (next() - 0.5) * 12);
    const high = Math.max(open, close) + next() * 4;
    const low = Math.min(open, close) - next() * 4;
    const openTime = start + i * 60000;
    lines.push([openTime, open.toFixed(2), high.toFixed(2), low.toFixed(2), close.toFixed(2), (next() * 90).toFixed(3), openTime + 60000].join(','));
  }
  writeFileSync(file, `${lines.join('\n')}\n`);
}

function startBot() {
  return new Promise((done, fail) => {
    const child = spawn(botPath, ['--port', '0', '--stop-loss', '0.004', '--take-profit', '0.006'], { stdio: ['ignore', 'pipe', 'inherit'] });
    child.once('error', fail);
    child.once('exit', (code) => fail(new Error(`the starter bot ended with code ${code}`)));
    createInterface({ input: child.stdout }).once('line', (line) => {
      const match = /^listening on (\S+)$/.exec(line);
      if (match) done({ child, target: match[1] });
      else fail(new Error(`the starter bot said: ${line}`));
    });
  });
}

const api = (path) => fetch(`${session.workbench.baseUrl}${path}`);

describe('a backtest from form to export', () => {
  before(async () => {
    // A request without bot parameters is refused once the backtest worker is wired, and answers 501 until then.
    const form = new FormData();
    form.append('backTestRequest', '{}');
    const probe = await fetch(`${session.workbench.baseUrl}/api/backtest`, { method: 'POST', body: form });
    if (probe.status === 501 || probe.status === 404) {
      skipReason = 'the workbench does not take backtests yet: the backtest worker is not wired';
      return;
    }
    ({ child: bot, target: botTarget } = await startBot());
  });
  after(() => bot?.kill('SIGTERM'));

  it('runs with the real API, the starter bot and a local CSV file', { timeout: 180000 }, async (t) => {
    if (skipReason) {
      t.skip(skipReason);
      return;
    }
    const folder = join(session.workbench.home, 'candles');
    mkdirSync(folder, { recursive: true });
    const csv = join(folder, 'TESTUSDT-1m.csv');
    writeCandles(csv);

    // Submit through the form.
    const { page } = await session.open('/backtest/create', null);
    await waitReady(page);
    await page.selectOption('select[name=exchange]', 'local');
    await page.fill('[name=coin]', 'TESTUSDT');
    await page.fill('[name=mainInterval]', csv);
    await page.fill('[name=botName]', 'e2e bot');
    await page.fill('[name=botPath]', botTarget);
    await page.fill('[name=indicatorParam]', 'every=30,45');
    await page.locator('[role=group][aria-label="Backtesting parallelism"]').getByText('2', { exact: true }).click();
    await screenshot(page, 'e2e-backtest-create');
    await page.click('button.submit');
    await page.waitForSelector('.message-box.success .message');
    const ident = await page.textContent('.message-box .message');
    assert.match(ident, /^e2e bot_local_TESTUSDT_/);

    // Wait for both runs.
    let record;
    const deadline = Date.now() + 120000;
    while (Date.now() < deadline) {
      record = (await (await api('/api/backtest?page=1&pageSize=100')).json()).find((b) => b.ident === ident);
      if (record && ['FINISHED', 'ERROR', 'CANCEL'].includes(record.status)) break;
      await new Promise((done) => setTimeout(done, 250));
    }
    assert.equal(record?.status, 'FINISHED', `the backtest ended ${record?.status}: ${record?.note ?? ''}`);

    // The list shows it; its Detail button opens the runs.
    await page.goto('/backtest/collection');
    await waitReady(page);
    const row = page.locator('tbody tr.row', { hasText: 'e2e bot' });
    assert.deepEqual((await row.locator('td').allTextContents()).filter((_, i) => [0, 1, 3].includes(i)),
      ['e2e bot', 'every=30,45', 'FINISHED']);
    await row.click();
    await screenshot(page, 'e2e-backtest-collection');
    await page.locator('tr.detail-row').getByText('Detail').click();
    await page.waitForURL('**/backtest/run?**');
    await waitReady(page);
    assert.equal(await page.textContent('.summary'), '2 Backtest ran');
    assert.equal(await page.locator('tbody tr.row').count(), 2);
    await screenshot(page, 'e2e-backtest-run');

    // The download is the API's export.
    const expected = await (await api(`/api/backtestrun/export?ident=${encodeURIComponent(ident)}`)).text();
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('button.export')]);
    const chunks = [];
    for await (const chunk of await download.createReadStream()) chunks.push(chunk);
    assert.equal(Buffer.concat(chunks).toString(), expected);
    assert.equal(expected.split(/\r?\n/).filter(Boolean).length, 3);

    // A run's result: charts drawn, figures and trades shown.
    await page.locator('tbody tr.row').first().click();
    await page.waitForURL('**/backtest/detail?**');
    await waitReady(page);
    const colours = await page.evaluate(() => [...document.querySelectorAll('.chart')].map((box) => {
      const seen = new Set();
      for (const canvas of box.querySelectorAll('canvas')) {
        const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
        for (let i = 0; i < data.length; i += 4 * 97) seen.add(data[i] * 65536 + data[i + 1] * 256 + data[i + 2]);
      }
      return seen.size;
    }));
    assert.equal(colours.length, 3, 'price chart, the bot\'s range pane and the balance');
    for (const count of colours) assert.ok(count > 3, `every chart holds a drawing: ${colours}`);
    assert.ok(await page.locator('.trade-table tbody tr').count() > 0, 'the run traded');
    assert.notEqual(await page.locator('.stat-rows .value').first().textContent(), '');
    await screenshot(page, 'e2e-backtest-detail');
  });
});
