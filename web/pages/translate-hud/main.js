// The translation HUD: the pill that shows the silent translation's state.
import { applyDom, initI18n, t } from '/i18n.js';
import { hudView } from './hud-view.js';

const pill = document.getElementById('pill');
const message = document.getElementById('message');
// The language's direction too: in a right-to-left language the icon sits after the text.
const ready = initI18n().then(() => applyDom());

function clear() {
  pill.classList.remove('visible', 'error');
  delete pill.dataset.state;
  message.textContent = '';
}

async function show(payload) {
  if (!payload || typeof payload.state !== 'string') return;
  await ready;
  const view = hudView(payload.state);
  message.textContent = t(view.key);
  pill.dataset.state = payload.state;
  pill.classList.toggle('error', view.error);
  pill.classList.add('visible');
}

const api = window.__NIMBREL__;
if (api && api.event) {
  api.event.listen('translate-hud-state', (e) => show(e.payload));
  api.event.listen('translate-hud-clear', () => clear());
}
