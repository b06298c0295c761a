// Controls both forms use: the message box, interval buttons, choice buttons, the coin picker
// and the date picker. Each answers its element and a `refresh` that redraws it from the state.

import { el, icon, clear } from './dom.js';
import { INTERVAL_CODES } from './forms.js';

// The current messages, one per line; replaced at every submission attempt.
export function messageBox() {
  const element = el('div', { class: 'message-box', hidden: true, role: 'status' });
  return {
    element,
    show(lines, { kind = 'error' } = {}) {
      element.className = `message-box ${kind}`;
      element.replaceChildren(...lines.map((line) => el('div', { class: 'message' }, line)));
      element.hidden = lines.length === 0;
    },
  };
}

// One button per time-frame code, six to a row; `isChosen(code)` highlights, `onPick(code)` acts.
export function intervalButtons({ isChosen, onPick, name }) {
  const buttons = INTERVAL_CODES.map((code) => el('button', {
    type: 'button', class: 'chip', dataset: { code }, onclick: () => { onPick(code); refresh(); },
  }, code));
  const element = el('div', { class: 'interval-grid', role: 'group', 'aria-label': name }, buttons);
  function refresh() {
    for (const button of buttons) {
      const chosen = isChosen(button.dataset.code);
      button.classList.toggle('chosen', chosen);
      button.setAttribute('aria-pressed', String(chosen));
    }
  }
  refresh();
  return { element, refresh };
}

// A row of buttons that each set one value; the button of the current value is highlighted.
export function choiceButtons({ options, current, onPick, name }) {
  const buttons = options.map(({ label, value }) => el('button', {
    type: 'button', class: 'chip', dataset: { value }, onclick: () => { onPick(value); refresh(); },
  }, label));
  const element = el('div', { class: 'choice-row', role: 'group', 'aria-label': name }, buttons);
  function refresh() {
    const value = current();
    for (const button of buttons) {
      const chosen = button.dataset.value === String(value);
      button.classList.toggle('chosen', chosen);
      button.setAttribute('aria-pressed', String(chosen));
    }
  }
  refresh();
  return { element, refresh };
}

// A button that opens a panel under it; a click elsewhere or Escape closes the panel.
function popover(button, panel) {
  const element = el('div', { class: 'popover-anchor' }, button, panel);
  panel.hidden = true;
  panel.classList.add('popover');
  const onOutside = (event) => { if (!element.contains(event.target)) close(); };
  const onKey = (event) => { if (event.key === 'Escape') close(); };
  function open() {
    panel.hidden = false;
    button.setAttribute('aria-expanded', 'true');
    document.addEventListener('mousedown', onOutside);
    document.addEventListener('keydown', onKey);
  }
  function close() {
    panel.hidden = true;
    button.setAttribute('aria-expanded', 'false');
    document.removeEventListener('mousedown', onOutside);
    document.removeEventListener('keydown', onKey);
  }
  button.addEventListener('click', () => (panel.hidden ? open() : close()));
  return { element, open, close, isOpen: () => !panel.hidden };
}

const CHECK = ['M5 12l5 5L20 7'];
const CHEVRON = ['M7 10l5 5 5-5'];

// The coin picker: shows the chosen coin when the coin list holds it, nothing when it does not,
// and "Select Coin..." when no coin is chosen. Its list is searchable.
export function coinPicker({ getCoin, setCoin }) {
  let coins = [];
  const label = el('span', { class: 'picker-value' });
  const button = el('button', { type: 'button', class: 'picker', 'aria-haspopup': 'listbox' },
    label, icon(CHEVRON, 16));
  const search = el('input', { type: 'text', class: 'picker-search', placeholder: 'Search Coins...',
    autocomplete: 'off', spellcheck: 'false' });
  const list = el('ul', { class: 'picker-list', role: 'listbox' });
  const panel = el('div', { class: 'coin-panel' }, search, list);
  const pop = popover(button, panel);

  function matches() {
    const needle = search.value.trim().toLowerCase();
    return needle ? coins.filter((coin) => coin.toLowerCase().includes(needle)) : coins;
  }
  function pick(coin) {
    setCoin(coin);
    pop.close();
    refresh();
  }
  function drawList() {
    const shown = matches();
    if (shown.length === 0) {
      list.replaceChildren(el('li', { class: 'picker-empty' }, 'No Coin found.'));
      return;
    }
    const chosen = getCoin();
    // A few hundred symbols: drawing them all at once keeps the search simple and quick enough.
    list.replaceChildren(...shown.map((coin) => el('li', {
      class: coin === chosen ? 'picker-option chosen' : 'picker-option', role: 'option',
      'aria-selected': String(coin === chosen), dataset: { coin }, onclick: () => pick(coin),
    }, el('span', { class: 'check' }, coin === chosen ? icon(CHECK, 14) : null), coin)));
  }
  search.addEventListener('input', drawList);
  search.addEventListener('keydown', (event) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      const first = matches()[0];
      if (first !== undefined) pick(first);
    }
  });
  button.addEventListener('click', () => {
    if (pop.isOpen()) {
      search.value = '';
      drawList();
      search.focus();
    }
  });

  function refresh() {
    const coin = getCoin();
    if (!coin) {
      label.textContent = 'Select Coin...';
      label.classList.add('placeholder');
    } else {
      label.textContent = coins.includes(coin) ? coin : '';
      label.classList.remove('placeholder');
    }
    if (pop.isOpen()) drawList();
  }
  refresh();
  return {
    element: pop.element,
    refresh,
    setCoins(list) {
      coins = list;
      refresh();
    },
  };
}

const MONTHS = ['January', 'February', 'March', 'April', 'May', 'June', 'July', 'August',
  'September', 'October', 'November', 'December'];
const WEEKDAYS = ['Su', 'Mo', 'Tu', 'We', 'Th', 'Fr', 'Sa'];
const pad = (n) => String(n).padStart(2, '0');

// A button showing the date (or `placeholder` when empty) that opens a one-month calendar with
// month and year drop-downs from 2010 to the current year; a picked day is written yyyy-MM-dd.
export function datePicker({ placeholder, get, set, name }) {
  const label = el('span', { class: 'picker-value' });
  const button = el('button', { type: 'button', class: 'picker date', 'aria-label': name },
    icon(['M4 6h16v14H4z', 'M4 10h16', 'M8 3v4', 'M16 3v4'], 16), label);
  const thisYear = new Date().getFullYear();
  const month = el('select', { class: 'cal-month', 'aria-label': 'Month' },
    MONTHS.map((m, i) => el('option', { value: i }, m)));
  const years = [];
  for (let y = 2010; y <= thisYear; y += 1) years.push(y);
  const year = el('select', { class: 'cal-year', 'aria-label': 'Year' },
    years.map((y) => el('option', { value: y }, String(y))));
  const grid = el('div', { class: 'cal-grid' });
  const shift = (delta) => {
    let m = Number(month.value) + delta;
    let y = Number(year.value);
    if (m < 0) { m = 11; y -= 1; }
    if (m > 11) { m = 0; y += 1; }
    if (y < 2010 || y > thisYear) return;
    month.value = String(m);
    year.value = String(y);
    drawDays();
  };
  const panel = el('div', { class: 'calendar' },
    el('div', { class: 'cal-head' },
      el('button', { type: 'button', class: 'cal-nav', 'aria-label': 'Previous month', onclick: () => shift(-1) },
        icon(['M15 6l-6 6 6 6'], 16)),
      month, year,
      el('button', { type: 'button', class: 'cal-nav', 'aria-label': 'Next month', onclick: () => shift(1) },
        icon(['M9 6l6 6-6 6'], 16))),
    grid);
  const pop = popover(button, panel);

  function shown() {
    const match = /^(\d{4})[-/](\d{2})[-/](\d{2})$/.exec(get());
    const date = match ? new Date(Number(match[1]), Number(match[2]) - 1, Number(match[3])) : new Date();
    return Number.isNaN(date.getTime()) ? new Date() : date;
  }
  function drawDays() {
    const y = Number(year.value);
    const m = Number(month.value);
    const first = new Date(y, m, 1).getDay();
    const days = new Date(y, m + 1, 0).getDate();
    const value = get();
    const cells = WEEKDAYS.map((d) => el('span', { class: 'cal-weekday' }, d));
    for (let i = 0; i < first; i += 1) cells.push(el('span'));
    for (let d = 1; d <= days; d += 1) {
      const text = `${y}-${pad(m + 1)}-${pad(d)}`;
      cells.push(el('button', {
        type: 'button', class: text === value ? 'cal-day chosen' : 'cal-day', dataset: { date: text },
        onclick: () => { set(text); pop.close(); refresh(); },
      }, String(d)));
    }
    clear(grid).append(...cells);
  }
  month.addEventListener('change', drawDays);
  year.addEventListener('change', drawDays);
  button.addEventListener('click', () => {
    if (!pop.isOpen()) return;
    const date = shown();
    year.value = String(Math.min(Math.max(date.getFullYear(), 2010), thisYear));
    month.value = String(date.getMonth());
    drawDays();
  });

  function refresh() {
    const value = get();
    label.textContent = value || placeholder;
    label.classList.toggle('placeholder', !value);
  }
  refresh();
  return { element: pop.element, refresh };
}
