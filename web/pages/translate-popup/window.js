// The popup's window: its size follows the card's, the card's free space drags it, and it takes
// the stored theme (and the system's, when that is the choice).
import { invoke } from '../shared/bridge.js';
import { nextSize } from './logic.js';
import { $, popup } from './state.js';

export function observeSize() {
  const card = $('card');
  let queued = false;
  const send = () => {
    queued = false;
    const size = nextSize(popup.lastSize, card.getBoundingClientRect().width, card.scrollHeight);
    if (!size) return;
    popup.lastSize = size;
    invoke('translate_resize', size).catch(() => {});
  };
  const observer = new ResizeObserver(() => {
    if (queued) return;
    queued = true;
    requestAnimationFrame(send);
  });
  observer.observe(card);
  observer.observe($('target-text'));
  requestAnimationFrame(send);
}

// The drag region: the toolbar's free space and the card's padding move the window.
export function dragByCard() {
  $('card').addEventListener('mousedown', (e) => {
    if (e.button !== 0) return;
    if (e.target.closest('button, .source-text, .target-text, .model-list, .langbar, input')) return;
    invoke('plugin:window|start_dragging').catch(() => {});
  });
}

const darkQuery = window.matchMedia ? window.matchMedia('(prefers-color-scheme: dark)') : null;
function applyTheme() {
  let theme = 'system';
  try { theme = localStorage.getItem('nimbrel-theme') || 'system'; } catch { /* no storage */ }
  const dark = theme === 'dark' || (theme === 'system' && !!darkQuery && darkQuery.matches);
  document.documentElement.setAttribute('data-theme', dark ? 'dark' : 'light');
}

export function followTheme() {
  applyTheme();
  window.addEventListener('storage', (e) => { if (e.key === 'nimbrel-theme') applyTheme(); });
  if (darkQuery && darkQuery.addEventListener) darkQuery.addEventListener('change', applyTheme);
}
