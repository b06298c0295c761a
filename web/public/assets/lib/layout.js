// The frame every page shares: the side menu, the page's heading and content, and the loading
// overlay that covers the whole window while a page waits for its first answer or a form is sent.

import { el, icon } from './dom.js';

const MENU = [
  { label: 'Create Backtest', href: '/backtest/create',
    icon: ['M12 5v14', 'M5 12h14'] },
  { label: 'Backtest history', href: '/backtest/collection',
    icon: ['M4 19V5', 'M4 19h16', 'M8 15l3-4 3 2 5-6'] },
  { label: 'Trade Setup', href: '/online/create',
    icon: ['M7 4v16', 'M17 4v16', 'M5 8h4v6H5z', 'M15 10h4v5h-4z'] },
  { label: 'Trade History', href: '/online/collection',
    icon: ['M12 7v5l3 2', 'M3 12a9 9 0 1 0 3-6.7', 'M3 4v4h4'] },
  { label: 'Settings', href: null,
    icon: ['M12 15a3 3 0 1 0 0-6 3 3 0 0 0 0 6z',
      'M19.4 15a1.7 1.7 0 0 0 .3 1.8l.1.1a2 2 0 1 1-2.8 2.8l-.1-.1a1.7 1.7 0 0 0-1.8-.3 1.7 1.7 0 0 0-1 1.5V21a2 2 0 1 1-4 0v-.1a1.7 1.7 0 0 0-1.1-1.5 1.7 1.7 0 0 0-1.8.3l-.1.1a2 2 0 1 1-2.8-2.8l.1-.1a1.7 1.7 0 0 0 .3-1.8 1.7 1.7 0 0 0-1.5-1H3a2 2 0 1 1 0-4h.1a1.7 1.7 0 0 0 1.5-1.1 1.7 1.7 0 0 0-.3-1.8l-.1-.1a2 2 0 1 1 2.8-2.8l.1.1a1.7 1.7 0 0 0 1.8.3H9a1.7 1.7 0 0 0 1-1.5V3a2 2 0 1 1 4 0v.1a1.7 1.7 0 0 0 1 1.5 1.7 1.7 0 0 0 1.8-.3l.1-.1a2 2 0 1 1 2.8 2.8l-.1.1a1.7 1.7 0 0 0-.3 1.8V9a1.7 1.7 0 0 0 1.5 1H21a2 2 0 1 1 0 4h-.1a1.7 1.7 0 0 0-1.5 1z'] },
];

function currentSection() {
  const path = location.pathname.replace(/\.html$/, '');
  return MENU.find((entry) => entry.href && path === entry.href)?.href ?? null;
}

function sideMenu() {
  const active = currentSection();
  const toggle = el('button', {
    class: 'menu-toggle', type: 'button', title: 'Collapse menu', 'aria-label': 'Toggle menu',
    onclick: () => {
      const collapsed = document.body.classList.toggle('menu-collapsed');
      toggle.title = collapsed ? 'Expand menu' : 'Collapse menu';
    },
  }, icon(['M4 6h16', 'M4 12h16', 'M4 18h16']));
  const entries = MENU.map((entry) => {
    const inner = [icon(entry.icon), el('span', { class: 'menu-label' }, entry.label)];
    return el('li', {},
      entry.href
        ? el('a', { href: entry.href, class: entry.href === active ? 'menu-item active' : 'menu-item',
          title: entry.label }, inner)
        : el('button', { type: 'button', class: 'menu-item', title: entry.label }, inner));
  });
  return el('aside', { class: 'side-menu' }, el('div', { class: 'menu-inner' },
    el('div', { class: 'menu-head' },
      el('img', { src: '/logo.png', alt: 'Velquor', class: 'logo', width: 28, height: 28 }),
      el('span', { class: 'brand menu-label' }, 'Velquor'),
      toggle),
    el('nav', {}, el('ul', {}, entries))));
}

// Builds the frame and answers the element that holds the page's own content.
export function mountLayout(heading) {
  const content = el('div', { class: 'page-body' });
  const main = el('main', { class: 'page' },
    heading ? el('h1', { class: 'page-title' }, heading) : null,
    content);
  document.body.replaceChildren(el('div', { class: 'app' }, sideMenu(), main), overlayElement());
  return content;
}

let overlay = null;
function overlayElement() {
  overlay = el('div', { class: 'loading-overlay', hidden: true, 'aria-busy': 'true' },
    el('div', { class: 'spinner', role: 'status', 'aria-label': 'Loading' }));
  return overlay;
}

export function showOverlay() {
  if (overlay) overlay.hidden = false;
}

export function hideOverlay() {
  if (overlay) overlay.hidden = true;
}

// Runs `work` under the overlay; the overlay goes whether it succeeded or failed.
export async function underOverlay(work) {
  showOverlay();
  try {
    return await work();
  } finally {
    hideOverlay();
  }
}

// A parameter of the page's address, decoded the standard way; null when it is missing.
export function queryParam(name) {
  return new URLSearchParams(location.search).get(name);
}

// Marks the page as drawn with its data, for tests and timing.
export function markReady() {
  performance.mark('page-ready');
  document.body.dataset.ready = 'true';
}
