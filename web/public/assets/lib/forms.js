// What the backtest and live-run forms share: the time-frame codes they offer, reading the
// indicator text, the value checks, and writing a request's JSON with its keys in a fixed order.

export const INTERVAL_CODES = ['1m', '3m', '5m', '15m', '30m', '1h', '2h', '4h', '6h', '8h', '1d', '3d', '1w'];

export const MESSAGES = {
  startDate: 'Start date is invalid',
  endDate: 'End date is invalid',
  exchange: 'Exchange is invalid',
  botOrderType: 'Bot order type is invalid',
  makerFee: 'Maker fee is invalid',
  takerFee: 'Taker fee is invalid',
  mainInterval: `Main interval is invalid , allowed value: ${INTERVAL_CODES.join(', ')}`,
  initBalance: 'Init balance is invalid, must be a positive number',
  numberWorker: 'Number parralelism is invalid',
  botPath: "Bot path can't empty",
  botName: "Bot name can't empty",
  indicatorParam: "Indicator param can't empty",
};

export const ORDER_TYPES = ['MARKET', 'LIMIT_ORDER'];

// The indicator text, one "name=value" per line, as an ordered map. The value is the text
// between the first and the second "="; blanks are kept. A later line with the same name
// replaces the earlier value. A line without "=" adds nothing, or, with `nameOnlyClears`, sets
// its name to no value (a name without a value is not sent).
export function indicatorMap(text, { nameOnlyClears = false } = {}) {
  const map = new Map();
  if (text === '') return map;
  for (const line of text.split('\n')) {
    if (line === '') continue;
    const parts = line.split('=');
    if (parts.length < 2) {
      if (nameOnlyClears) map.set(line, undefined);
      continue;
    }
    map.set(parts[0], parts[1]);
  }
  return map;
}

// A click on an interval of a toggled list: appended when absent, removed when present.
export function toggleIn(list, code) {
  const at = list.indexOf(code);
  if (at >= 0) list.splice(at, 1);
  else list.push(code);
}

// yyyy-MM-dd (or with "/") naming a day that exists.
export function isCalendarDate(text) {
  const match = /^(\d{4})[-/](\d{2})[-/](\d{2})$/.exec(text);
  if (!match) return false;
  const [year, month, day] = match.slice(1).map(Number);
  if (month < 1 || month > 12 || day < 1) return false;
  return day <= new Date(Date.UTC(year, month, 0)).getUTCDate();
}

// Optional sign, digits, and optionally a point followed by digits.
export const isDecimal = (text) => /^[+-]?\d+(\.\d+)?$/.test(text);
export const isWhole = (text) => /^[+-]?\d+$/.test(text);

// The live-run form keeps numbers: an empty or unreadable text is not a number.
export function readDecimal(text) {
  return /^\s*[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?\s*$/.test(text) ? Number(text) : NaN;
}
export function readWhole(text) {
  return /^\s*[+-]?\d+\s*$/.test(text) ? Number(text) : NaN;
}

// JSON text of a value whose objects are Maps, written in their order; entries whose value is
// undefined are left out, and a number that is not finite is written as null.
export function orderedJson(value) {
  if (value instanceof Map) {
    const members = [...value].filter(([, item]) => item !== undefined)
      .map(([key, item]) => `${JSON.stringify(String(key))}:${orderedJson(item)}`);
    return `{${members.join(',')}}`;
  }
  if (Array.isArray(value)) return `[${value.map(orderedJson).join(',')}]`;
  return JSON.stringify(value) ?? 'null';
}
