// The runs table's columns against the real workbench: every column's field is a key the server sorts
// the run list by, and it sorts by that very figure.

import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startWorkbench } from './support/workbench.mjs';
import { backTestRun } from './support/fixtures.mjs';
import { COLUMNS, CHOOSER_ORDER } from '../public/assets/lib/run-columns.js';

const ident = 'columns bot_binance_future_BTCUSDT_2024-01-01_2024-03-01_2024-05-06-07-08';
const runs = Array.from({ length: 12 }, (_, i) => backTestRun(i, ident));

let workbench;
before(async () => {
  workbench = await startWorkbench();
  const folder = join(workbench.home, '.velquor', 'app', 'backtestrun');
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, `${ident}.btr`), runs.map((run) => `${JSON.stringify(run)}\n`).join(''));
});
after(() => workbench?.stop());

async function sortedIds(sortBy) {
  const query = new URLSearchParams({ ident, sortBy, page: '1', pageSize: String(runs.length) });
  const answer = await fetch(`${workbench.baseUrl}/api/backtestrun?${query}`);
  assert.equal(answer.status, 200, `${sortBy}: ${await answer.clone().text()}`);
  return (await answer.json()).backTestRuns.map((run) => run.id);
}

describe('runs table columns', () => {
  it('has one column per chooser key', () => {
    assert.deepEqual([...COLUMNS.map((column) => column.chooser)].sort(), [...CHOOSER_ORDER].sort());
    assert.equal(new Set(COLUMNS.map((column) => column.field)).size, COLUMNS.length);
  });

  it('sorts by the figure each column shows, in both directions', async () => {
    for (const { field } of COLUMNS) {
      // Stable, like the server: equal values keep the file order in either direction.
      const ascending = runs.map((run, i) => ({ run, i }))
        .sort((a, b) => (a.run[field] - b.run[field]) || (a.i - b.i)).map(({ run }) => run.id);
      const descending = runs.map((run, i) => ({ run, i }))
        .sort((a, b) => (b.run[field] - a.run[field]) || (a.i - b.i)).map(({ run }) => run.id);
      assert.deepEqual(await sortedIds(`${field}+`), ascending, field);
      assert.deepEqual(await sortedIds(`${field}-`), descending, field);
    }
  });
});
