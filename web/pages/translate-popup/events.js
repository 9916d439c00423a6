// The native side's translation events: a request (with the selection or a notice), the streamed
// chunks, the end, an error, an abort, and no selection at all (said briefly, then the popup
// hides).
import { t } from '/i18n.js';
import { PHASE } from './logic.js';
import { $, popup, session } from './state.js';
import { appendChunk, clearTarget, drawSource, setButtons } from './view.js';
import { drawError, hidePopup, refreshSignedIn, startTranslation } from './translation.js';

function onRequest(payload) {
  $('model-list').hidden = true;
  if (popup.noSelectionTimer) {
    clearTimeout(popup.noSelectionTimer);
    popup.noSelectionTimer = null;
  }
  const text = payload && typeof payload.text === 'string' ? payload.text : '';
  const notice = !!(payload && payload.notice);
  refreshSignedIn().then(() => startTranslation(text, { notice }));
}

function onChunk(payload) {
  if (!session.chunk(payload && payload.text)) return;
  appendChunk(payload.text);
}

function onDone() {
  if (!session.done()) return;
  const caret = $('caret');
  if (caret) caret.remove();
  if (session.phase === PHASE.ERROR) drawError(t('translatePopup.noContent'));
  setButtons();
}

function onError(payload) {
  if (!session.error(payload && payload.message)) return;
  drawError(session.errorText);
}

function onAbort() {
  if (!session.abort()) return;
  clearTarget();
  setButtons();
}

function onNoSelection() {
  session.noSelection();
  drawSource();
  const target = clearTarget();
  const p = document.createElement('div');
  p.className = 'notice';
  p.id = 'no-selection';
  p.textContent = t('translatePopup.noSelection');
  target.append(p);
  setButtons();
  if (popup.noSelectionTimer) clearTimeout(popup.noSelectionTimer);
  popup.noSelectionTimer = setTimeout(() => {
    popup.noSelectionTimer = null;
    hidePopup();
  }, 2500);
}

// Resolves once every listener is in place.
export function listenToTranslation(api) {
  return Promise.all([
    api.event.listen('translate:request', (e) => onRequest(e.payload)),
    api.event.listen('translate:chunk', (e) => onChunk(e.payload)),
    api.event.listen('translate:done', () => onDone()),
    api.event.listen('translate:error', (e) => onError(e.payload)),
    api.event.listen('translate:abort', () => onAbort()),
    api.event.listen('translate:no_selection', () => onNoSelection()),
  ]);
}
