// How numbers, times and parameter maps are written on the pages.

// A figure as it arrives: a JSON number, or one of the strings "NaN", "Infinity", "-Infinity"
// (non-finite doubles), or a number written as text. Anything else is not a number.
export function toNumber(value) {
  if (typeof value === 'number') return value;
  if (typeof value === 'string' && value.trim() !== '') return Number(value);
  return NaN;
}

// The shortest decimal text of a finite magnitude as its digits and the place of the point.
function decimalDigits(magnitude) {
  const [mantissa, exponent = '0'] = String(magnitude).split('e');
  const [whole, fraction = ''] = mantissa.split('.');
  let digits = whole + fraction;
  let point = whole.length + Number(exponent);
  const leading = digits.length - digits.replace(/^0+/, '').length;
  digits = digits.slice(leading);
  point -= leading;
  return { digits, point };
}

// `value` with exactly `places` decimals, rounded half away from zero on its shortest decimal
// text (so 1.005 gives 1.01, as the server writes it), never in exponent form.
// Non-finite values give "NaN", "Infinity" or "-Infinity".
export function fixed(value, places) {
  const number = toNumber(value);
  if (!Number.isFinite(number)) return String(number);
  const { digits, point } = decimalDigits(Math.abs(number));
  // |number| * 10^places = digits * 10^shift, rounded to a whole number.
  const shift = point - digits.length + places;
  let scaled = 0n;
  if (digits !== '' && shift >= 0) {
    scaled = BigInt(digits) * 10n ** BigInt(shift);
  } else if (digits !== '' && -shift <= digits.length) {
    const kept = digits.length + shift;
    scaled = BigInt(digits.slice(0, kept) || '0') + (digits[kept] >= '5' ? 1n : 0n);
  }
  const text = scaled.toString().padStart(places + 1, '0');
  const whole = text.slice(0, text.length - places);
  const sign = number < 0 ? '-' : '';
  return places > 0 ? `${sign}${whole}.${text.slice(text.length - places)}` : `${sign}${whole}`;
}

// Table cells: a missing value or one that is not a number shows "N/A".
export function cellNumber(value, places) {
  const number = toNumber(value);
  return Number.isNaN(number) ? 'N/A' : fixed(number, places);
}

export function cellWhole(value) {
  return cellNumber(value, 0);
}

// A percentage itself (55 -> "55.00%"), or a fraction times 100 (0.1234 -> "12.34%").
export function cellPercent(value, { fraction = false } = {}) {
  const number = toNumber(value);
  if (Number.isNaN(number)) return 'N/A';
  return `${fixed(fraction ? number * 100 : number, 2)}%`;
}

const pad = (n, width = 2) => String(n).padStart(width, '0');

function localParts(ms) {
  const date = new Date(Number(ms));
  if (Number.isNaN(date.getTime())) return null;
  return {
    y: pad(date.getFullYear(), 4), mo: pad(date.getMonth() + 1), d: pad(date.getDate()),
    h: pad(date.getHours()), mi: pad(date.getMinutes()), s: pad(date.getSeconds()),
  };
}

// "2024-03-05"
export function localDate(ms) {
  const p = localParts(ms);
  return p ? `${p.y}-${p.mo}-${p.d}` : '';
}

// "2024-03-05 14:07"
export function localDateTime(ms) {
  const p = localParts(ms);
  return p ? `${p.y}-${p.mo}-${p.d} ${p.h}:${p.mi}` : '';
}

// "2024-03-05:14-07-09", the trade tables' pattern.
export function tradeTime(ms) {
  const p = localParts(ms);
  return p ? `${p.y}-${p.mo}-${p.d}:${p.h}-${p.mi}-${p.s}` : '';
}

// The short name of the browser's time zone at that moment ("UTC", "GMT+2", "CET").
export function timeZoneName(ms) {
  const date = new Date(Number(ms));
  if (Number.isNaN(date.getTime())) return '';
  const part = new Intl.DateTimeFormat(undefined, { timeZoneName: 'short' })
    .formatToParts(date).find((p) => p.type === 'timeZoneName');
  return part ? part.value : '';
}

// Today in the browser's time zone, "yyyy-MM-dd".
export function today(now = new Date()) {
  return `${pad(now.getFullYear(), 4)}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;
}

// A parameter map as name=value pairs joined by `separator`, in the map's order.
export function configText(map, separator = ';') {
  if (!map || typeof map !== 'object') return '';
  return Object.entries(map).map(([name, value]) => `${name}=${value}`).join(separator);
}

// "numWin" -> "num Win": a key split before every capital letter.
export function splitKey(key) {
  return key.replace(/([A-Z])/g, ' $1');
}

// A date/time of a period bound: epoch milliseconds as a number or as decimal text.
// Zero and empty mean "none" (the server writes "0" when there is no such period).
export function periodBound(value) {
  const number = toNumber(value);
  return Number.isFinite(number) && number !== 0 ? number : null;
}
