// The keystroke overlay: polls the pressed keys and clicks and shows each as a short-lived pill.
import { addPills } from './keystroke-overlay-logic.js';

const POLL_MS = 80;
const BRIDGE_RETRY_MS = 100;
const FADE_AFTER_MS = 700;
const REMOVE_AFTER_FADE_MS = 300;

const box = document.getElementById('pills');
let shown = [];

function show(events) {
  const { shown: next, removed } = addPills(shown, events);
  for (const p of removed) p.node?.remove();
  for (const p of next) {
    if (p.node) continue;
    const node = document.createElement('div');
    node.className = p.click ? 'pill click' : 'pill';
    node.textContent = p.text;
    box.appendChild(node);
    p.node = node;
    setTimeout(() => {
      node.classList.add('fading');
      setTimeout(() => {
        node.remove();
        shown = shown.filter((q) => q.node !== node);
      }, REMOVE_AFTER_FADE_MS);
    }, FADE_AFTER_MS);
  }
  shown = next;
}

function start() {
  const api = window.__NIMBREL__;
  if (!api?.core?.invoke) {
    setTimeout(start, BRIDGE_RETRY_MS);
    return;
  }
  setInterval(async () => {
    try {
      const events = await api.core.invoke('get_pending_input_events');
      if (Array.isArray(events) && events.length) show(events);
    } catch {
      // A failed poll is retried by the next one.
    }
  }, POLL_MS);
}

start();
