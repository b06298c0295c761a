// The bot generator (no menu entry): sends a description to a separate generating service on
// this machine and shows the code it answers, highlighted as Python.

import { el } from '../lib/dom.js';
import { mountLayout, markReady } from '../lib/layout.js';

// The generating service is no part of the workbench; it listens on its own port.
const SERVICE = 'http://localhost:8000/process';

const highlighting = Promise.all([import('/vendor/highlight/core.mjs'), import('/vendor/highlight/python.mjs')])
  .then(([core, python]) => {
    const hljs = core.default;
    hljs.registerLanguage('python', python.default);
    return hljs;
  });
highlighting.catch(() => {});

const content = mountLayout('Bot Generator');
const description = el('textarea', { name: 'content', rows: 8, placeholder: 'Enter your bot algorithm description...' });
const button = el('button', { type: 'submit', class: 'primary' }, 'Generate Bot');
const spinner = el('div', { class: 'spinner inline-spinner', hidden: true, role: 'status', 'aria-label': 'Generating' });
const answer = el('div', { class: 'generator-answer' });

const alert = (message) => el('div', { class: 'alert', role: 'alert' }, message);

// The code goes in as text; highlight.js reads it back as text and escapes it as it marks it up.
async function showAnswer(data) {
  const has = (key) => data && typeof data === 'object' && data[key] !== undefined && data[key] !== null;
  const block = has('result') ? el('code', { class: 'language-python' }, String(data.result)) : null;
  answer.replaceChildren(
    has('error') ? alert(String(data.error)) : '',
    block ? el('h2', { class: 'section-title' }, 'Generated Bot') : '',
    block ? el('pre', { class: 'code' }, block) : '');
  if (!block) return;
  try {
    (await highlighting).highlightElement(block);
  } catch {
    // shown plain
  }
}

const form = el('form', { class: 'card generator' }, description, el('div', { class: 'actions' }, button));
form.addEventListener('submit', async (event) => {
  event.preventDefault();
  answer.replaceChildren();
  button.disabled = true;
  button.textContent = 'Generating...';
  spinner.hidden = false;
  try {
    const response = await fetch(SERVICE, {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ content: description.value }),
    });
    await showAnswer(await response.json());
  } catch (failure) {
    answer.replaceChildren(alert(failure?.message ? String(failure.message) : 'Unknown error occurred'));
  } finally {
    button.disabled = false;
    button.textContent = 'Generate Bot';
    spinner.hidden = true;
  }
});

content.append(form, spinner, answer);
markReady();
