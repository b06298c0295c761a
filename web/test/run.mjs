// Runs the page tests, a few files at a time (each starts the workbench and a browser):
//   node test/run.mjs [file-name-filter...]
// JOBS sets how many files run at once; MAROVEX_BUILD_DIR the build folder (default ../build).

import { readdirSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { run } from 'node:test';
import { spec } from 'node:test/reporters';

const here = fileURLToPath(new URL('.', import.meta.url));
const filters = process.argv.slice(2);
const files = readdirSync(here)
  .filter((name) => name.endsWith('.test.mjs'))
  .filter((name) => filters.length === 0 || filters.some((filter) => name.includes(filter)))
  .sort()
  .map((name) => join(here, name));

if (files.length === 0) {
  console.error(`no page test matches ${filters.join(' ')}`);
  process.exit(1);
}

const stream = run({ files, concurrency: Math.max(1, Number(process.env.JOBS) || 2), timeout: 600000 });
stream.on('test:fail', () => { process.exitCode = 1; });
stream.compose(typeof spec === 'function' && spec.prototype ? new spec() : spec).pipe(process.stdout);
