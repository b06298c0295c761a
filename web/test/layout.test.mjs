// The frame every page shares, the start page and the page routes, served by the workbench.

import { describe, it, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { pageSession } from './support/session.mjs';
import { waitReady } from './support/browser.mjs';

const session = pageSession();
afterEach(() => session.done());

const PAGES = [
  ['/backtest/create', 'Submit Backtest Request'],
  ['/backtest/collection', 'Your BackTests'],
  ['/backtest/run?ident=x', 'BackTest overrall'],
  ['/backtest/detail?ident=x&position=0&len=1', 'BackTest Detail'],
  ['/online/create', 'Trade setup'],
  ['/online/collection', 'Your Trades'],
  ['/online/detail?ident=x', 'Trade Detail'],
  ['/agent/bot-generator.html', 'Bot Generator'],
];

describe('page frame', () => {
  it('gives every page its heading, title, icon and the side menu', async () => {
    for (const [path, heading] of PAGES) {
      const { page } = await session.open(path, { 'GET /api/coininfo': () => ({ json: [] }) });
      await waitReady(page);
      assert.equal(await page.textContent('h1'), heading, path);
      assert.equal(await page.title(), 'Velquor');
      assert.equal(await page.getAttribute('meta[name=description]', 'content'), 'Your alogrithmic trading engine');
      assert.equal(await page.getAttribute('link[rel=icon]', 'href'), '/favicon.ico');
      assert.deepEqual(await page.locator('.side-menu .menu-item').evaluateAll((items) =>
        items.map((item) => [item.textContent, item.getAttribute('href')])), [
        ['Create Backtest', '/backtest/create'], ['Backtest history', '/backtest/collection'], ['Trade Setup', '/online/create'],
        ['Trade History', '/online/collection'], ['Settings', null]]);
      assert.equal(await page.getAttribute('.side-menu img', 'alt'), 'Velquor');
      assert.equal(await page.evaluate(() => document.querySelector('.side-menu img').naturalWidth > 0), true, 'the logo loads');
      await page.context().close();
    }
  });

  it('collapses and opens the side menu', async () => {
    const { page } = await session.open('/backtest/collection', { 'GET /api/backtest': () => ({ json: [] }) });
    await waitReady(page);
    const width = () => page.locator('.side-menu').evaluate((menu) => menu.getBoundingClientRect().width);
    const open = await width();
    await page.click('.menu-toggle');
    await page.waitForFunction(() => document.querySelector('.side-menu').getBoundingClientRect().width < 100);
    assert.equal(await page.isVisible('.menu-label >> nth=1'), false);
    await page.click('.menu-toggle');
    await page.waitForFunction((w) => document.querySelector('.side-menu').getBoundingClientRect().width === w, open);
  });

  it('forwards the start page and unknown paths to the backtest form', async () => {
    for (const path of ['/', '/no/such/page', '/agent/bot-generator']) {
      const { page } = await session.open(path, { 'GET /api/coininfo': () => ({ json: [] }) });
      await page.waitForURL('**/backtest/create');
      await waitReady(page);
      assert.equal(await page.textContent('h1'), 'Submit Backtest Request', path);
      await page.context().close();
    }
    const { page } = await session.open('/404.html');
    assert.equal(await page.textContent('h1'), '404: This page could not be found.');
  });
});
