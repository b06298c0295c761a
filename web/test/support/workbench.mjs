// Starts the workbench for a test: the real program from the build folder, on a free loopback port,
// with a temporary HOME and working folder, serving the build's public folder.

import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = fileURLToPath(new URL('.', import.meta.url));
export const buildDir = resolve(process.env.MAROVEX_BUILD_DIR ?? join(here, '..', '..', '..', 'build'));
export const publicDir = join(buildDir, 'web', 'public');
export const programPath = join(buildDir, 'web', 'marovex');
export const screenshotDir = join(buildDir, 'web', 'screenshots');

// Answers { baseUrl, home, log, stop }. The program takes a free port (MAROVEX_PORT=0) and prints
// the address it serves.
export async function startWorkbench({ env = {} } = {}) {
  if (!existsSync(programPath)) {
    throw new Error(`${programPath} is missing: build the workbench first (make build)`);
  }
  if (!existsSync(join(publicDir, 'vendor', 'lightweight-charts'))) {
    throw new Error(`${publicDir}/vendor is missing: run scripts/install-deps, then build again`);
  }
  const home = mkdtempSync(join(tmpdir(), 'marovex-pages-'));
  let log = '';
  const child = spawn(programPath, [], {
    cwd: home,
    env: { ...process.env, HOME: home, MAROVEX_HOST: '127.0.0.1', MAROVEX_PORT: '0', MAROVEX_PUBLIC_DIR: publicDir, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const ended = new Promise((done) => child.once('exit', done));
  try {
    const baseUrl = await new Promise((done, fail) => {
      const timer = setTimeout(() => fail(new Error(`the workbench did not start in time:\n${log}`)), 30000);
      const keep = (chunk) => {
        log = (log + chunk).slice(-20000);
        const address = /open (http:\/\/\S+?)\/? in your browser/.exec(log);
        if (address) {
          clearTimeout(timer);
          done(address[1]);
        }
      };
      child.stdout.on('data', keep);
      child.stderr.on('data', keep);
      child.once('exit', (code) => {
        clearTimeout(timer);
        fail(new Error(`the workbench ended with code ${code} before serving:\n${log}`));
      });
    });
    return {
      baseUrl,
      home,
      log: () => log,
      async stop() {
        if (child.exitCode === null && child.signalCode === null) {
          child.kill('SIGTERM');
          // Its shut-down waits seconds for its queues; a test has nothing queued that must be kept.
          const timer = setTimeout(() => child.kill('SIGKILL'), 1000);
          await ended;
          clearTimeout(timer);
        }
        rmSync(home, { recursive: true, force: true });
      },
    };
  } catch (error) {
    child.kill('SIGKILL');
    await ended;
    rmSync(home, { recursive: true, force: true });
    throw error;
  }
}
