// Building blocks of the forms' layout: titled cards, groups of fields, labelled fields, and
// inputs bound to a state field through get/set.

import { el } from './dom.js';
import { underOverlay } from './layout.js';
import { choiceButtons } from './controls.js';

export function card(title, ...children) {
  return el('section', { class: 'card' }, el('h2', { class: 'card-title' }, title), ...children);
}

export function group(title, ...children) {
  return el('fieldset', { class: 'group' }, el('legend', {}, title), ...children);
}

export function field(label, control) {
  return el('div', { class: 'field' }, el('div', { class: 'field-label' }, label),
    el('div', { class: 'field-control' }, control));
}

// A text input (or, with `multiline`, a text area) showing get() and calling set() at every keystroke.
export function textInput({ name, placeholder, get, set, type = 'text', multiline = false, ...rest }) {
  const element = multiline
    ? el('textarea', { name, placeholder, rows: 4, spellcheck: 'false', ...rest })
    : el('input', { name, placeholder, type, autocomplete: 'off', spellcheck: 'false', ...rest });
  element.addEventListener('input', () => set(element.value));
  const refresh = () => {
    const value = get();
    const text = value === undefined || value === null || Number.isNaN(value) ? '' : String(value);
    if (element.value !== text) element.value = text;
  };
  refresh();
  return { element, refresh };
}

export function select({ name, options, get, set }) {
  const element = el('select', { name },
    options.map(({ label, value }) => el('option', { value }, label)));
  element.value = get();
  element.addEventListener('change', () => set(element.value));
  return { element, refresh: () => { element.value = get(); } };
}

// On submit: the failed checks' messages, or, when all pass, `send()` under the overlay and the
// answer's ident (or the failure's text) as the only message. The form keeps its values.
export function handleSubmit(form, messages, { failedChecks, send }) {
  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    const failed = failedChecks();
    if (failed.length > 0) {
      messages.show(failed);
      return;
    }
    await underOverlay(async () => {
      try {
        const ident = (await send())?.ident;
        messages.show([ident === undefined || ident === null ? '' : String(ident)], { kind: 'success' });
      } catch (failure) {
        messages.show([String(failure?.message ?? failure)]);
      }
    });
  });
}

// The sections both forms share, bound to fields of `state`. `read` turns a typed text into the
// state's value (the backtest form keeps texts, the live-run form numbers).
const keep = (text) => text;

// "Transaction Fee": the maker and taker fee inputs.
export function feeField(state, read = keep) {
  const fee = (name, label, placeholder) => el('label', { class: 'sub' }, el('span', {}, label),
    textInput({ name, placeholder, get: () => state[name], set: (value) => { state[name] = read(value); } }).element);
  return field('Transaction Fee', el('div', { class: 'inline fees' },
    fee('makerFee', 'Maker', '0.0002'), fee('takerFee', 'Taker', 'taker fee')));
}

// "Bot Order Type", in a hidden row: the pages always send market orders.
export function orderTypeField(state) {
  const row = field('Bot Order Type', select({
    name: 'botOrderType',
    options: [{ label: 'Market', value: 'MARKET' }, { label: 'Limit Order', value: 'LIMIT_ORDER' }],
    get: () => state.botOrderType, set: (value) => { state.botOrderType = value; },
  }).element);
  row.hidden = true;
  return row;
}

// Buttons setting `state[name]` to one of `choices`, beside an input bound to the same field.
// `amount` turns a choice into the state's value.
export function choiceField(state, { name, label, choices, suffix = '', placeholder, min, read = keep, amount = keep }) {
  const input = textInput({ name, type: 'number', placeholder, min,
    get: () => state[name], set: (value) => { state[name] = read(value); buttons.refresh(); } });
  const buttons = choiceButtons({
    name: label.replace(/ \*$/, ''),
    options: choices.map((choice) => ({ label: `${choice}${suffix}`, value: choice })),
    current: () => state[name],
    onPick: (choice) => { state[name] = amount(choice); input.refresh(); },
  });
  return field(label, el('div', { class: 'inline' }, buttons.element, input.element));
}

// "Bot config": the bot's name and address.
export function botFields(state, { namePlaceholder }) {
  const text = (name, placeholder) => textInput({ name, placeholder, get: () => state[name],
    set: (value) => { state[name] = value; } }).element;
  return group('Bot config', field('name *', text('botName', namePlaceholder)), field('path *', text('botPath', 'localhost:8088')));
}
