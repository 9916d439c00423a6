// The translate popup page: shows the selected text and its translation as it streams in, and
// lets the user copy it, replace the selection with it, pick the model, pin and close.
import { applyDom, initI18n, t } from '/i18n.js';
import { bridge, invoke, waitForBridge } from '../shared/bridge.js';
import { $, popup, session } from './state.js';
import { setButtons } from './view.js';
import { copyText, hidePopup, refreshSignedIn, replaceSelection, speak } from './translation.js';
import { loadModels, toggleModelList } from './model-picker.js';
import { listenToTranslation } from './events.js';
import { dragByCard, followTheme, observeSize } from './window.js';

async function start() {
  await waitForBridge();
  await initI18n();
  applyDom();
  const mac = /Mac/i.test(navigator.platform || '');
  $('replace').title = t('translatePopup.replaceShortcut', { shortcut: mac ? '⌘⏎' : 'Ctrl+Enter' });
  followTheme();

  dragByCard();
  $('pin').addEventListener('click', () => {
    popup.pinned = !popup.pinned;
    $('pin').setAttribute('aria-pressed', String(popup.pinned));
    invoke('translate_set_pinned', { pinned: popup.pinned }).catch(() => {});
  });
  $('close').addEventListener('click', hidePopup);
  $('copy-target').addEventListener('click', () => copyText(session.translatedText, $('copy-target')));
  $('copy-source').addEventListener('click', () => copyText(session.originalText, $('copy-source')));
  $('replace').addEventListener('click', replaceSelection);
  $('speak-target').addEventListener('click', () => speak(session.translatedText));
  $('speak-source').addEventListener('click', () => speak(session.originalText));
  $('model-trigger').addEventListener('click', (e) => { e.stopPropagation(); toggleModelList(); });
  document.addEventListener('click', (e) => {
    if (!e.target.closest('#model-list')) $('model-list').hidden = true;
  });
  document.addEventListener('visibilitychange', () => {
    if (document.hidden && window.speechSynthesis) window.speechSynthesis.cancel();
  });
  document.addEventListener('keydown', (e) => {
    const mod = e.ctrlKey || e.metaKey;
    if (e.key === 'Escape' && !popup.pinned) {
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
  if (api) await listenToTranslation(api);
  await loadModels();
  await refreshSignedIn();
  observeSize();
  setButtons();
  invoke('translate_popup_ready').catch(() => {});
}

start();
