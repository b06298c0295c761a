// Building blocks of the forms' layout: titled cards, groups of fields, labelled fields, and
// inputs bound to a state field through get/set.

import { el } from './dom.js';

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
