// The translate popup page: shows the selected text and its translation as it streams in, and
// lets the user copy it, replace the selection with it, pick the model, pin and close.
import { applyDom, initI18n, t } from './i18n.js';
import {
  PHASE, PopupSession, costLabel, detectLabel, dropdownPlacement, hasVoiceFor, nextSize, providerIcon, providerMark,
  voiceLang,
} from './translate-popup-logic.js';

const doc = document;
const $ = (id) => doc.getElementById(id);
const session = new PopupSession();
let models = [];
let currentModel = null;
let pinned = false;
let signedIn = false;
let noSelectionTimer = null;
let textNode = null;
let lastSize = null;

function bridge() {
  const api = window.__NIMBREL__;
  return api && api.core && typeof api.core.invoke === 'function' ? api : null;
}

function invoke(command, args = {}) {
  const api = bridge();
  if (!api) return Promise.reject('the page bridge is not available');
  return api.core.invoke(command, args);
}

function waitForBridge() {
  return new Promise((resolve) => {
    const started = Date.now();
    const look = () => {
      if (bridge()) resolve(true);
      else if (Date.now() - started >= 3000) resolve(false);
      else setTimeout(look, 50);
    };
    look();
  });
}

// --- theme ---------------------------------------------------------------------------------

const darkQuery = window.matchMedia ? window.matchMedia('(prefers-color-scheme: dark)') : null;
function applyTheme() {
  let theme = 'system';
  try { theme = localStorage.getItem('nimbrel-theme') || 'system'; } catch { /* no storage */ }
  const dark = theme === 'dark' || (theme === 'system' && !!darkQuery && darkQuery.matches);
  doc.documentElement.setAttribute('data-theme', dark ? 'dark' : 'light');
}

// --- drawing -------------------------------------------------------------------------------

function setButtons() {
  const usable = session.canUseTranslation;
  $('copy-target').disabled = !usable;
  $('replace').disabled = !usable;
  $('speak-target').disabled = !usable;
  $('speak-target').hidden = !speechAvailable(session.translatedText);
  $('speak-source').hidden = !speechAvailable(session.originalText);
  $('copy-source').disabled = !session.originalText;
}

function speechAvailable(text) {
  if (!text || !window.speechSynthesis) return false;
  return hasVoiceFor(window.speechSynthesis.getVoices(), voiceLang(text));
}

function clearTarget() {
  const target = $('target-text');
  target.replaceChildren();
  textNode = null;
  return target;
}

function drawSource() {
  $('source-text').textContent = session.originalText;
  $('detected').textContent = session.originalText ? detectLabel(session.originalText) : '';
}

function drawPlaceholder() {
  const target = clearTarget();
  const span = doc.createElement('span');
  span.className = 'placeholder';
  span.textContent = t('translatePopup.translating');
  const dots = doc.createElement('span');
  dots.className = 'dots';
  for (let i = 0; i < 3; i += 1) {
    const d = doc.createElement('span');
    d.textContent = '.';
    dots.append(d);
  }
  span.append(dots);
  target.append(span);
}

function appendChunk(text) {
  const target = $('target-text');
  if (!textNode) {
    target.replaceChildren();
    textNode = doc.createTextNode('');
    const caret = doc.createElement('span');
    caret.className = 'caret';
    caret.id = 'caret';
    target.append(textNode, caret);
  }
  textNode.appendData(text);
  target.scrollTop = target.scrollHeight;
}

function drawError(message) {
  const target = clearTarget();
  const p = doc.createElement('div');
  p.className = 'error';
  p.id = 'error-text';
  p.textContent = message;
  target.append(p);
  if (session.originalText && session.phase !== PHASE.NOTICE) {
    const retry = doc.createElement('button');
    retry.type = 'button';
    retry.className = 'retry';
    retry.textContent = t('translatePopup.retry');
    retry.addEventListener('click', () => startTranslation(session.originalText));
    target.append(retry);
  }
  setButtons();
}

function drawLogin() {
  const target = clearTarget();
  const box = doc.createElement('div');
  box.className = 'login';
  box.id = 'login-prompt';
  const title = doc.createElement('strong');
  title.textContent = t('translatePopup.loginRequired');
  const text = doc.createElement('p');
  text.textContent = t('translatePopup.loginRequiredDesc');
  const button = doc.createElement('button');
  button.type = 'button';
  button.className = 'primary';
  button.textContent = t('translatePopup.openSettings');
  button.addEventListener('click', () => invoke('open_settings_window').catch(() => {}));
  box.append(title, text, button);
  target.append(box);
  setButtons();
}

function drawModel() {
  const model = models.find((m) => m.id === currentModel);
  const icon = model ? providerIcon(doc, model.provider) : null;
  $('model-icon').replaceChildren(...(icon ? [icon] : []));
  $('model-icon').hidden = !icon;
  $('model-name').textContent = model ? model.name : (models.length ? '' : t('translatePopup.noModels'));
  $('model-cost').textContent = model ? costLabel(model.cost_multiplier) : '';
  const list = $('model-list');
  list.replaceChildren();
  const anyIcon = models.some((m) => providerMark(m.provider));
  for (const m of models) {
    const item = doc.createElement('button');
    item.type = 'button';
    item.className = 'model-item';
    item.setAttribute('role', 'option');
    item.setAttribute('aria-selected', String(m.id === currentModel));
    // Entries without a badge keep an empty slot of the same width, so the names stay aligned.
    if (anyIcon) {
      const slot = doc.createElement('span');
      slot.className = 'provider-slot';
      const icon = providerIcon(doc, m.provider);
      if (icon) slot.append(icon);
      item.append(slot);
    }
    const name = doc.createElement('span');
    name.className = 'model-item-name';
    name.textContent = m.name;
    const cost = doc.createElement('span');
    cost.className = 'cost';
    cost.textContent = costLabel(m.cost_multiplier);
    item.append(name, cost);
    item.addEventListener('click', () => pickModel(m.id));
    list.append(item);
  }
}

// --- flows ---------------------------------------------------------------------------------

async function refreshSignedIn() {
  try {
    const status = await invoke('get_auth_status');
    signedIn = !!(status && status.is_logged_in);
  } catch {
    signedIn = false;
  }
}

function startTranslation(text, { notice = false } = {}) {
  const start = session.request(text, { signedIn, notice });
  if (!session.originalText) return;
  drawSource();
  if (session.phase === PHASE.NOTICE) {
    clearTarget();
    setButtons();
    return;
  }
  if (session.phase === PHASE.LOGIN) {
    drawLogin();
    return;
  }
  if (!start) return;
  setButtons();
  drawPlaceholder();
  const generation = session.generation;
  invoke('translate_start', { text, model: currentModel, prompt: null }).catch((error) => {
    if (session.startFailed(generation, error)) drawError(session.errorText);
  });
}

function pickModel(id) {
  $('model-list').hidden = true;
  if (id === currentModel) return;
  currentModel = id;
  drawModel();
  invoke('translate_save_model', { model: id }).catch((e) => console.error('translate_save_model failed:', e));
  if (session.originalText && session.phase !== PHASE.NOTICE) startTranslation(session.originalText);
}

function toggleModelList() {
  const list = $('model-list');
  if (!list.hidden) {
    list.hidden = true;
    return;
  }
  list.hidden = false;
  list.style.height = 'auto';
  const natural = list.scrollHeight;
  const place = dropdownPlacement($('model-trigger').getBoundingClientRect(), natural, window.innerHeight);
  list.style.top = `${place.top}px`;
  list.style.height = `${place.height}px`;
}

async function copyText(text, button) {
  if (!text) return;
  try {
    await invoke('translate_copy', { text });
    button.classList.add('ok');
    setTimeout(() => button.classList.remove('ok'), 1200);
  } catch (error) {
    console.error('translate_copy failed:', error);
  }
}

async function replaceSelection() {
  const text = session.translatedText;
  if (!text || !session.canUseTranslation) return;
  try {
    await invoke('translate_replace', { text });
    invoke('translate_hide_popup').catch(() => {});
  } catch (error) {
    const message = typeof error === 'string' ? error : `Replace failed: ${error}`;
    session.fail(message);
    drawError(message);
  }
}

function speak(text) {
  const synth = window.speechSynthesis;
  if (!synth || !text) return;
  synth.cancel();
  const utterance = new SpeechSynthesisUtterance(text);
  utterance.lang = voiceLang(text);
  synth.speak(utterance);
}

function hidePopup() {
  invoke('translate_hide_popup').catch(() => {});
}

// --- events --------------------------------------------------------------------------------

function onRequest(payload) {
  $('model-list').hidden = true;
  if (noSelectionTimer) {
    clearTimeout(noSelectionTimer);
    noSelectionTimer = null;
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
  const p = doc.createElement('div');
  p.className = 'notice';
  p.id = 'no-selection';
  p.textContent = t('translatePopup.noSelection');
  target.append(p);
  setButtons();
  if (noSelectionTimer) clearTimeout(noSelectionTimer);
  noSelectionTimer = setTimeout(() => {
    noSelectionTimer = null;
    hidePopup();
  }, 2500);
}

function observeSize() {
  const card = $('card');
  let queued = false;
  const send = () => {
    queued = false;
    const size = nextSize(lastSize, card.getBoundingClientRect().width, card.scrollHeight);
    if (!size) return;
    lastSize = size;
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

async function start() {
  await waitForBridge();
  await initI18n();
  applyDom();
  const mac = /Mac/i.test(navigator.platform || '');
  $('replace').title = t('translatePopup.replaceShortcut', { shortcut: mac ? '⌘⏎' : 'Ctrl+Enter' });
  applyTheme();
  window.addEventListener('storage', (e) => { if (e.key === 'nimbrel-theme') applyTheme(); });
  if (darkQuery && darkQuery.addEventListener) darkQuery.addEventListener('change', applyTheme);

  // The drag region: the toolbar's free space and the card's padding move the window.
  $('card').addEventListener('mousedown', (e) => {
    if (e.button !== 0) return;
    if (e.target.closest('button, .source-text, .target-text, .model-list, .langbar, input')) return;
    invoke('plugin:window|start_dragging').catch(() => {});
  });
  $('pin').addEventListener('click', () => {
    pinned = !pinned;
    $('pin').setAttribute('aria-pressed', String(pinned));
    invoke('translate_set_pinned', { pinned }).catch(() => {});
  });
  $('close').addEventListener('click', hidePopup);
  $('copy-target').addEventListener('click', () => copyText(session.translatedText, $('copy-target')));
  $('copy-source').addEventListener('click', () => copyText(session.originalText, $('copy-source')));
  $('replace').addEventListener('click', replaceSelection);
  $('speak-target').addEventListener('click', () => speak(session.translatedText));
  $('speak-source').addEventListener('click', () => speak(session.originalText));
  $('model-trigger').addEventListener('click', (e) => { e.stopPropagation(); toggleModelList(); });
  doc.addEventListener('click', (e) => {
    if (!e.target.closest('#model-list')) $('model-list').hidden = true;
  });
  doc.addEventListener('visibilitychange', () => {
    if (doc.hidden && window.speechSynthesis) window.speechSynthesis.cancel();
  });
  doc.addEventListener('keydown', (e) => {
    const mod = e.ctrlKey || e.metaKey;
    if (e.key === 'Escape' && !pinned) {
      e.preventDefault();
      hidePopup();
    } else if (mod && e.key === 'Enter' && !$('replace').disabled) {
      e.preventDefault();
      replaceSelection();
    } else if (mod && (e.key === 'c' || e.key === 'C') && !$('copy-target').disabled && !String(window.getSelection() || '')) {
      e.preventDefault();
      copyText(session.translatedText, $('copy-target'));
    }
  });
  if (window.speechSynthesis) window.speechSynthesis.addEventListener?.('voiceschanged', setButtons);

  const api = bridge();
  if (api) {
    await Promise.all([
      api.event.listen('translate:request', (e) => onRequest(e.payload)),
      api.event.listen('translate:chunk', (e) => onChunk(e.payload)),
      api.event.listen('translate:done', () => onDone()),
      api.event.listen('translate:error', (e) => onError(e.payload)),
      api.event.listen('translate:abort', () => onAbort()),
      api.event.listen('translate:no_selection', () => onNoSelection()),
    ]);
  }
  try {
    models = await invoke('translate_get_models');
    if (!Array.isArray(models)) models = [];
  } catch {
    models = [];
  }
  let saved = '';
  try {
    const settings = await invoke('translate_get_settings');
    saved = settings && typeof settings.model === 'string' ? settings.model : '';
  } catch { /* the first model then */ }
  currentModel = models.some((m) => m.id === saved) ? saved : (models[0] ? models[0].id : null);
  drawModel();
  await refreshSignedIn();
  observeSize();
  setButtons();
  invoke('translate_popup_ready').catch(() => {});
}

start();
