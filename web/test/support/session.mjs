// One workbench and one browser per test file; each test opens pages in a fresh context.

import { after, before } from 'node:test';
import assert from 'node:assert/strict';
import { startWorkbench } from './workbench.mjs';
import { launchBrowser, openPage } from './browser.mjs';
import { answerApi } from './api-fixture.mjs';

export function pageSession() {
  const session = {};
  const pages = [];
  before(async () => {
    session.workbench = await startWorkbench();
    session.browser = await launchBrowser();
  });
  after(async () => {
    await session.browser?.close();
    await session.workbench?.stop();
  });

  // Opens `path` with the API answered by `handlers` (see answerApi), or by the workbench itself when
  // `handlers` is null; answers { page, api }.
  session.open = async (path, handlers = {}, { timezoneId, waitUntil = 'load' } = {}) => {
    const page = await openPage(session.browser, session.workbench.baseUrl, { timezoneId });
    pages.push(page);
    const api = handlers === null ? null : await answerApi(page, handlers);
    await page.goto(path, { waitUntil });
    return { page, api };
  };

  // Closes the test's pages and fails the test on any error the pages threw.
  session.done = async () => {
    const errors = pages.flatMap((page) => page.errors);
    await Promise.all(pages.splice(0).map((page) => page.context().close()));
    assert.deepEqual(errors.map(String), [], 'the pages threw');
  };
  return session;
}
