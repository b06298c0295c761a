// Answers the page's API calls from a table of handlers and records every call, so a test can
// check what the page asked for (query pairs in order, raw and decoded) and what it sent.

function queryPairs(url) {
  const query = new URL(url).search.slice(1);
  if (query === '') return [];
  return query.split('&').map((pair) => {
    const at = pair.indexOf('=');
    const [name, value] = at < 0 ? [pair, ''] : [pair.slice(0, at), pair.slice(at + 1)];
    return [decodeURIComponent(name), decodeURIComponent(value)];
  });
}

// The fields of a multipart/form-data body, by name.
export function multipartFields(contentType, body) {
  const boundary = /boundary=(?:"([^"]+)"|([^;]+))/.exec(contentType ?? '');
  if (!boundary) return {};
  const fields = {};
  for (const part of body.split(`--${boundary[1] ?? boundary[2]}`)) {
    const split = part.indexOf('\r\n\r\n');
    if (split < 0) continue;
    const name = /name="([^"]*)"/.exec(part.slice(0, split));
    if (name) fields[name[1]] = part.slice(split + 4).replace(/\r\n$/, '');
  }
  return fields;
}

// handlers: { 'GET /api/backtest': (call) => answer, ... }; an answer is
// { json } | { text, contentType } | { status, json | text } | { abort: true }, or a promise of one.
// Calls without a handler are answered 500.
export async function answerApi(page, handlers) {
  const calls = [];
  await page.route('**/api/**', async (route) => {
    const request = route.request();
    const url = new URL(request.url());
    const call = {
      method: request.method(),
      path: url.pathname,
      rawQuery: url.search,
      query: queryPairs(request.url()),
      headers: request.headers(),
      body: request.postData(),
    };
    call.params = Object.fromEntries(call.query);
    if (call.headers['content-type']?.startsWith('multipart/form-data')) {
      call.fields = multipartFields(call.headers['content-type'], call.body ?? '');
    }
    calls.push(call);
    const handler = handlers[`${call.method} ${call.path}`];
    const answer = handler ? await handler(call) : { status: 500, text: 'no fixture' };
    if (answer.abort) {
      await route.abort('connectionrefused');
      return;
    }
    if ('json' in answer) {
      await route.fulfill({ status: answer.status ?? 200, contentType: 'application/json',
        body: JSON.stringify(answer.json) });
    } else {
      await route.fulfill({ status: answer.status ?? 200, contentType: answer.contentType ?? 'text/plain',
        body: answer.text ?? '' });
    }
  });
  return {
    calls,
    of: (method, path) => calls.filter((call) => call.method === method && call.path === path),
  };
}

// Waits until `predicate()` holds, polling; fails after `ms`.
export async function until(predicate, ms = 5000, what = 'condition') {
  const deadline = Date.now() + ms;
  while (!predicate()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((done) => setTimeout(done, 20));
  }
}
