// The popup's flows: a translation started (or refused until sign-in), an error with its retry,
// copying, replacing the selection, reading aloud and hiding the popup.
import { t } from '/i18n.js';
import { invoke } from '../shared/bridge.js';
import { PHASE, voiceLang } from './logic.js';
import { $, popup, session } from './state.js';
import { clearTarget, drawLogin, drawPlaceholder, drawSource, setButtons } from './view.js';

export async function refreshSignedIn() {
  try {
    const status = await invoke('get_auth_status');
    popup.signedIn = !!(status && status.is_logged_in);
  } catch {
    popup.signedIn = false;
  }
}

export function drawError(message) {
  const target = clearTarget();
  const p = document.createElement('div');
  p.className = 'error';
  p.id = 'error-text';
  p.textContent = message;
  target.append(p);
  if (session.originalText && session.phase !== PHASE.NOTICE) {
    const retry = document.createElement('button');
    retry.type = 'button';
    retry.className = 'retry';
    retry.textContent = t('translatePopup.retry');
    retry.addEventListener('click', () => startTranslation(session.originalText));
    target.append(retry);
  }
  setButtons();
}

export function startTranslation(text, { notice = false } = {}) {
  const start = session.request(text, { signedIn: popup.signedIn, notice });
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
  invoke('translate_start', { text, model: popup.currentModel, prompt: null }).catch((error) => {
    if (session.startFailed(generation, error)) drawError(session.errorText);
  });
}

export async function copyText(text, button) {
  if (!text) return;
  try {
    await invoke('translate_copy', { text });
    button.classList.add('ok');
    setTimeout(() => button.classList.remove('ok'), 1200);
  } catch (error) {
    console.error('translate_copy failed:', error);
  }
}

export async function replaceSelection() {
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

export function speak(text) {
  const synth = window.speechSynthesis;
  if (!synth || !text) return;
  synth.cancel();
  const utterance = new SpeechSynthesisUtterance(text);
  utterance.lang = voiceLang(text);
  synth.speak(utterance);
}

export function hidePopup() {
  invoke('translate_hide_popup').catch(() => {});
}
