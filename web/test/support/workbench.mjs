// Starts the workbench for a test: the real program from the build folder, on a free loopback port,
// with a temporary HOME and working folder, serving the build's public folder.

import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startStaticServer } from './static-server.mjs';

const here = fileURLToPath(new URL('.', import.meta.url));
export const buildDir = resolve(process.env.MAROVEX_BUILD_DIR ?? join(here, '..', '..', '..', 'build'));
export const publicDir = join(buildDir, 'web', 'public');
export const programPath = join(buildDir, 'web', 'marovex');
export const screenshotDir = join(buildDir, 'web', 'screenshots');

export function freePort() {
  return new Promise((done, fail) => {
    const server = createServer();
    server.once('error', fail);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => done(port));
    });
  });
}

async function waitForHttp(url, child, output, deadlineMs) {
  const deadline = Date.now() + deadlineMs;
  while (Date.now() < deadline) {
    if (child.exitCode !== null) {
      throw new Error(`the workbench ended with code ${child.exitCode} before serving:\n${output()}`);
    }
    try {
      const response = await fetch(url, { headers: { Accept: 'text/html' } });
      await response.arrayBuffer();
      return;
    } catch {
      await new Promise((done) => setTimeout(done, 50));
    }
  }
  throw new Error(`the workbench did not answer ${url} in time:\n${output()}`);
}

// Answers { baseUrl, home, stop }. Tries a few ports: another process may take a free port
// between the look-up and the program's bind.
export async function startWorkbench({ env = {} } = {}) {
  if (!existsSync(join(publicDir, 'vendor', 'lightweight-charts'))) {
    throw new Error(`${publicDir}/vendor is missing: run scripts/install-deps, then build again`);
  }
  const home = mkdtempSync(join(tmpdir(), 'marovex-pages-'));
  if (!existsSync(programPath)) return startStaticServer(home);
  let lastError;
  for (let attempt = 0; attempt < 5; attempt += 1) {
    const port = await freePort();
    let log = '';
    const child = spawn(programPath, [], {
      cwd: home,
      env: {
        ...process.env, HOME: home, MAROVEX_HOST: '127.0.0.1', MAROVEX_PORT: String(port),
        MAROVEX_PUBLIC_DIR: publicDir, ...env,
      },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    const keep = (chunk) => { log = (log + chunk).slice(-20000); };
    child.stdout.on('data', keep);
    child.stderr.on('data', keep);
    const baseUrl = `http://127.0.0.1:${port}`;
    try {
      await waitForHttp(`${baseUrl}/`, child, () => log, 30000);
      return {
        baseUrl,
        home,
        log: () => log,
        async stop() {
          if (child.exitCode === null) {
            const ended = new Promise((done) => child.once('exit', done));
            child.kill('SIGTERM');
            // The program's shut-down waits seconds for its queues; the test has nothing queued.
            const timer = setTimeout(() => child.kill('SIGKILL'), 1000);
            await ended;
            clearTimeout(timer);
          }
          rmSync(home, { recursive: true, force: true });
        },
      };
    } catch (error) {
      lastError = error;
      child.kill('SIGKILL');
    }
  }
  rmSync(home, { recursive: true, force: true });
  throw lastError;
}
