// Debian's chromium driven by playwright-core: found on PATH or named by MAROVEX_CHROMIUM.
// No browser is ever downloaded.

import { accessSync, constants, mkdirSync } from 'node:fs';
import { delimiter, join } from 'node:path';
import { chromium } from 'playwright-core';
import { screenshotDir } from './workbench.mjs';

function findChromium() {
  if (process.env.MAROVEX_CHROMIUM) return process.env.MAROVEX_CHROMIUM;
  for (const folder of (process.env.PATH ?? '').split(delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = join(folder, name);
      try {
        accessSync(candidate, constants.X_OK);
        return candidate;
      } catch {
        // not here
      }
    }
  }
  throw new Error('chromium is not on PATH: run scripts/install-deps or set MAROVEX_CHROMIUM');
}

// The flags keep chromium off the network it would otherwise try to reach at start.
const FLAGS = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync'];

export function launchBrowser() {
  // Chromium's sandbox cannot start as root; everyone else keeps it.
  const asRoot = process.getuid?.() === 0;
  return chromium.launch({ executablePath: findChromium(), headless: true, args: FLAGS, chromiumSandbox: !asRoot });
}

// A page in a context of its own, addressing the workbench at `baseUrl`; page errors are kept
// in `page.errors` for the test to check.
export async function openPage(browser, baseUrl, { timezoneId } = {}) {
  const context = await browser.newContext({ baseURL: baseUrl, viewport: { width: 1440, height: 900 },
    acceptDownloads: true, timezoneId });
  const page = await context.newPage();
  page.setDefaultTimeout(10000);
  page.errors = [];
  page.on('pageerror', (error) => page.errors.push(error));
  return page;
}

export async function screenshot(page, name, { fullPage = true } = {}) {
  mkdirSync(screenshotDir, { recursive: true });
  await page.screenshot({ path: join(screenshotDir, `${name}.png`), fullPage });
}

// Waits until the page says its first load is drawn (or failed and left its frame empty).
export async function waitReady(page) {
  await page.waitForSelector('body[data-ready="true"]', { timeout: 20000 });
}
