// The editor's ways out: Save writes the picture back into its clip or, for a fresh capture, to a
// file picked in the save dialog (with a toast that reveals it); Copy puts it on the clipboard and
// closes the window, as does a double-click on the picture when nothing else claims it.
import { t } from '/i18n.js';
import { invoke } from '../shared/bridge.js';
import { quickCopyAllowed } from './logic.js';
import { errorText } from './picture.js';

// The Save button's passing tick or cross, and the toast at the bottom (also the text layers'
// status): hidden again after ms, kept when ms is 0.
export function createToasts(el, state) {
  return {
    buttonState(ok) {
      clearTimeout(state.buttonTimer);
      el.save.classList.toggle('saved', ok);
      el.save.classList.toggle('failed', !ok);
      el.saveLabel.textContent = ok ? `\u2713 ${t('screenshotEditor.status.saved')}` : `\u2715 ${t('screenshotEditor.status.failed')}`;
      state.buttonTimer = setTimeout(() => {
        el.save.classList.remove('saved', 'failed');
        el.saveLabel.textContent = t('common.save');
      }, 2000);
    },
    copyToast(text, error, ms) {
      clearTimeout(state.toastTimer);
      el.copyToast.textContent = text;
      el.copyToast.classList.toggle('error', error);
      el.copyToast.classList.remove('hidden');
      if (ms) state.toastTimer = setTimeout(() => el.copyToast.classList.add('hidden'), ms);
    },
  };
}

export function wireSaving({ el, state, log, picture, toasts }) {
  const { buttonState, copyToast } = toasts;
  const exportData = () => picture.exportData();
  const input = picture.input;

  el.save.addEventListener('click', async () => {
    try {
      const data = exportData();
      const clipId = await invoke('save_edited_image', { data });
      if (clipId === null || clipId === undefined) {
        const path = await invoke('save_image_to_disk', { data, defaultName: window.nbSaveNames.imageSaveName() });
        if (path === null || path === undefined) return;
        state.lastSavedPath = path;
        el.savePath.textContent = path;
        el.saveToast.classList.remove('hidden');
        clearTimeout(state.saveTimer);
        state.saveTimer = setTimeout(() => el.saveToast.classList.add('hidden'), 6000);
        invoke('track_event', { eventName: 'screenshot_saved' }).catch(() => {});
      }
      buttonState(true);
    } catch (e) {
      log('error', `save failed: ${errorText(e)}`);
      buttonState(false);
    }
  });
  el.reveal.addEventListener('click', () => {
    if (state.lastSavedPath) invoke('reveal_in_finder', { path: state.lastSavedPath }).catch(() => {});
  });
  el.copy.addEventListener('click', async () => {
    try {
      await invoke('copy_screenshot_to_clipboard', { data: exportData() });
      await invoke('close_editor');
    } catch (e) {
      console.error('copy failed', e);
    }
  });
  el.area.addEventListener(
    'dblclick',
    async (e) => {
      const ocr = state.textLayers?.ocr;
      if (!quickCopyAllowed({ toolArmed: Boolean(input.tool), drawing: input.drawing, ocrShown: Boolean(ocr?.active), ocrLoading: Boolean(ocr?.loading) })) return;
      e.stopPropagation();
      if (state.closing) return;
      state.closing = true;
      try {
        await invoke('copy_screenshot_to_clipboard', { data: exportData() });
        copyToast(t('screenshotEditor.status.copied'), false, 0);
        setTimeout(() => {
          invoke('close_editor').catch(() => {
            el.copyToast.classList.add('hidden');
            state.closing = false;
          });
        }, 1000);
      } catch (err) {
        state.closing = false;
        log('error', `dblclick copy failed: ${errorText(err)}`);
        copyToast(t('screenshotEditor.status.failed'), true, 1500);
      }
    },
    true,
  );
}
