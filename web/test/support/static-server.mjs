// Stands in for the workbench while its program is not built: serves the build's public folder
// with the page routes on a free loopback port and answers every API call with 501.

import { createServer } from 'node:http';
import { readFile, stat } from 'node:fs/promises';
import { rmSync } from 'node:fs';
import { extname, join, normalize } from 'node:path';
import { publicDir } from './workbench.mjs';

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.mjs': 'text/javascript',
  '.css': 'text/css', '.png': 'image/png', '.ico': 'image/x-icon', '.json': 'application/json',
};
const PAGES = ['/backtest/collection', '/backtest/create', '/backtest/run', '/backtest/detail',
  '/online/create', '/online/collection', '/online/detail'];

async function fileOf(path) {
  const file = normalize(join(publicDir, decodeURIComponent(path)));
  if (!file.startsWith(publicDir)) return null;
  try {
    return (await stat(file)).isFile() ? file : null;
  } catch {
    return null;
  }
}

export function startStaticServer(home) {
  const server = createServer(async (request, response) => {
    const path = new URL(request.url, 'http://localhost').pathname;
    if (path.startsWith('/api/')) {
      response.writeHead(501, { 'Content-Type': 'text/plain' }).end('Not Implemented');
      return;
    }
    let file = await fileOf(path);
    if (!file) {
      const page = PAGES.find((prefix) => path.startsWith(prefix));
      file = join(publicDir, page ? `${page}.html` : 'index.html');
    }
    const body = await readFile(file);
    response.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream' }).end(body);
  });
  return new Promise((done) => {
    server.listen(0, '127.0.0.1', () => {
      done({
        baseUrl: `http://127.0.0.1:${server.address().port}`,
        home,
        log: () => '',
        stop: () => new Promise((closed) => {
          server.closeAllConnections?.();
          server.close(() => { rmSync(home, { recursive: true, force: true }); closed(); });
        }),
      });
    });
  });
}
