// The JSON API client. Calls go to the pages' own origin, so the pages work on whatever host and
// port the workbench serves them from. Parameters travel in the order each operation lists them,
// percent-encoded; a parameter left out (undefined or null) is not sent.

export class ApiError extends Error {
  constructor(message, status) {
    super(message);
    this.name = 'ApiError';
    this.status = status;
  }
}

export function withQuery(path, pairs) {
  const sent = pairs.filter(([, value]) => value !== undefined && value !== null);
  if (sent.length === 0) return path;
  return `${path}?${sent
    .map(([name, value]) => `${encodeURIComponent(name)}=${encodeURIComponent(String(value))}`)
    .join('&')}`;
}

async function call(method, path, pairs = [], { body, read = 'json' } = {}) {
  const init = { method, headers: {} };
  if (body !== undefined) {
    init.body = body;
    init.headers['Content-Type'] = 'application/json';
  }
  const response = await fetch(withQuery(path, pairs), init);
  if (response.status < 200 || response.status > 299) {
    const detail = (await response.text().catch(() => '')).trim().slice(0, 300);
    throw new ApiError(
      `Request failed with status ${response.status}${detail ? `: ${detail}` : ''}`, response.status);
  }
  return read === 'text' ? response.text() : response.json();
}

export const getBackTests = ({ page, pageSize }) =>
  call('GET', '/api/backtest', [['page', page], ['pageSize', pageSize]]);

export const getBackTestRuns = ({ sortBy, ident, page, pageSize }) =>
  call('GET', '/api/backtestrun',
    [['sortBy', sortBy], ['ident', ident], ['page', page], ['pageSize', pageSize]]);

export const apiBacktestrunExportGet = ({ ident }) =>
  call('GET', '/api/backtestrun/export', [['ident', ident]], { read: 'text' });

export const getBackTestResult = ({ ident, position, len }) =>
  call('GET', '/api/backtestresult', [['ident', ident], ['position', position], ['len', len]]);

export const getCoinInfo = ({ exchange }) =>
  call('GET', '/api/coininfo', [['exchange', exchange]]);

// `requestJson` is the request's JSON text, keys in the order the form writes them.
export const createOnline = (requestJson) =>
  call('POST', '/api/online', [], { body: requestJson });

export const getOnlineList = ({ page, pageSize }) =>
  call('GET', '/api/online', [['page', page], ['pageSize', pageSize]]);

export const getOnlineById = ({ ident }) =>
  call('GET', '/api/getOnlineById', [['ident', ident]]);

// The backtest submission goes around the client: a multipart form whose one field holds the
// request's JSON. Its answer is read as JSON whatever the status; a refusal in plain text (the
// server's reason) fails with that text.
export async function postBackTest(requestJson) {
  const form = new FormData();
  form.append('backTestRequest', requestJson);
  const response = await fetch('/api/backtest', { method: 'POST', body: form });
  const text = await response.text();
  try {
    return JSON.parse(text);
  } catch (failure) {
    if (response.ok) throw failure;
    const detail = text.trim().slice(0, 300);
    throw new ApiError(`Request failed with status ${response.status}${detail ? `: ${detail}` : ''}`, response.status);
  }
}
