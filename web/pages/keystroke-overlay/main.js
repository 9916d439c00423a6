// The keystroke overlay: polls the pressed keys and clicks and shows each as a short-lived pill.
// The native window shows only the part the page names: after every change the pills' outline.
import { addPills, overlayShape } from './pills.js';

const POLL_MS = 80;
const BRIDGE_RETRY_MS = 100;
const FADE_AFTER_MS = 700;
const REMOVE_AFTER_FADE_MS = 300;

const box = document.getElementById('pills');
let shown = [];
let shapePending = false;

// The pills as boxes in page pixels (their layout, not the slide-in); without a compositor only
// those still in full view.
function pillBoxes(opaque) {
  return [...box.querySelectorAll(opaque ? '.pill:not(.fading)' : '.pill')].map((node) => ({
    x: box.offsetLeft + node.offsetLeft, y: box.offsetTop + node.offsetTop, w: node.offsetWidth, h: node.offsetHeight,
  }));
}

// After layout, once per frame however many pills changed. Without a compositor a fading pill
// could only fade into the window's own backdrop: it leaves the outline as it starts to fade.
function updateShape() {
  if (shapePending) return;
  shapePending = true;
  requestAnimationFrame(() => {
    shapePending = false;
    const api = window.__NIMBREL__;
    const opaque = !(api?.window?.transparent ?? false);
    Promise.resolve(api?.core?.invoke('set_input_overlay_shape', { rects: overlayShape(pillBoxes(opaque), { opaque }) }))
      .catch((e) => console.warn('keystroke overlay shape:', e));
  });
}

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
      updateShape();
      setTimeout(() => {
        node.remove();
        shown = shown.filter((q) => q.node !== node);
        updateShape();
      }, REMOVE_AFTER_FADE_MS);
    }, FADE_AFTER_MS);
  }
  shown = next;
  updateShape();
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
