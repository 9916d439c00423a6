// The popup's drawing: the selected text, the translation as it streams in, the placeholder and
// the sign-in prompt, and which buttons can be used.
import { t } from '/i18n.js';
import { invoke } from '../shared/bridge.js';
import { detectLabel, hasVoiceFor, voiceLang } from './logic.js';
import { $, popup, session } from './state.js';

const doc = document;

export function speechAvailable(text) {
  if (!text || !window.speechSynthesis) return false;
  return hasVoiceFor(window.speechSynthesis.getVoices(), voiceLang(text));
}

export function setButtons() {
  const usable = session.canUseTranslation;
  $('copy-target').disabled = !usable;
  $('replace').disabled = !usable;
  $('speak-target').disabled = !usable;
  $('speak-target').hidden = !speechAvailable(session.translatedText);
  $('speak-source').hidden = !speechAvailable(session.originalText);
  $('copy-source').disabled = !session.originalText;
}

export function clearTarget() {
  const target = $('target-text');
  target.replaceChildren();
  popup.textNode = null;
  return target;
}

export function drawSource() {
  $('source-text').textContent = session.originalText;
  $('detected').textContent = session.originalText ? detectLabel(session.originalText) : '';
}

export function drawPlaceholder() {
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

export function appendChunk(text) {
  const target = $('target-text');
  if (!popup.textNode) {
    target.replaceChildren();
    popup.textNode = doc.createTextNode('');
    const caret = doc.createElement('span');
    caret.className = 'caret';
    caret.id = 'caret';
    target.append(popup.textNode, caret);
  }
  popup.textNode.appendData(text);
  target.scrollTop = target.scrollHeight;
}

export function drawLogin() {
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
