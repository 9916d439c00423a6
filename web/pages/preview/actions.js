// The preview's buttons: Save writes an edited text or picture back into the clip, Save As a
// picture or video to a file, Copy and Paste use the stored clip (a picture as edited); the
// status line tells the outcome.
import { t } from '/i18n.js';
import { invoke } from '../shared/bridge.js';
import { fileNameOf } from '../shared/preview-logic.js';

export const errorText = (e) => (e instanceof Error ? e.message : String(e));

export function startActions({ el, state, log, setStatus, dimensions, countLine, markEdited, exportCanvas }) {
  function flashSaved(text, ms) {
    el.save.classList.add('saved');
    el.saveLabel.textContent = `\u2713 ${t('common.saved')}`;
    if (text) setStatus(text);
    clearTimeout(state.statusTimer);
    state.statusTimer = setTimeout(() => {
      el.save.classList.remove('saved');
      el.saveLabel.textContent = t('common.save');
      if (state.mode === 'image') setStatus(dimensions());
      else if (state.mode === 'text') setStatus(countLine(el.text.value));
    }, ms);
  }

  el.save.addEventListener('click', async () => {
    if (!state.clip) return;
    if (state.mode === 'image') {
      if (!state.isEdited) return;
      try {
        await invoke('update_clip_image_data', { id: state.clip.id, data: exportCanvas() });
        state.isEdited = false;
        flashSaved(t('preview.status.imageSaved'), 1500);
      } catch (e) {
        log('error', `image save failed: ${errorText(e)}`);
        setStatus(t('preview.status.saveFailed', { error: errorText(e) }));
      }
    } else if (state.mode === 'text') {
      if (!state.isEdited) return;
      const text = el.text.value;
      try {
        await invoke('update_clip_text', { id: state.clip.id, text });
        state.isEdited = false;
        el.save.disabled = true;
        flashSaved('', 1500);
      } catch (e) {
        log('error', `text save failed: ${errorText(e)}`);
        setStatus(t('preview.status.saveFailed', { error: errorText(e) }));
      }
    }
  });
  el.saveAs.addEventListener('click', async () => {
    try {
      let saved = null;
      if (state.mode === 'image') {
        saved = await invoke('save_image_to_disk', { data: exportCanvas(), defaultName: window.nbSaveNames.imageSaveName() });
      } else if (state.mode === 'video') {
        saved = await invoke('save_video_to_disk', {
          sourcePath: state.videoPath, defaultName: window.nbSaveNames.videoSaveName(state.videoPath),
        });
      }
      if (saved === null || saved === undefined) return;
      flashSaved(t('common.savedToPath', { path: saved }), 1800);
    } catch (e) {
      log('error', `save-as failed: ${errorText(e)}`);
      setStatus(t('preview.status.saveFailed', { error: errorText(e) }));
    }
  });
  el.copy.addEventListener('click', async () => {
    if (!state.clip) return;
    log('info', `copy clicked id=${state.clip.id} mode=${state.mode}`);
    try {
      if (state.mode === 'image') await invoke('copy_screenshot_to_clipboard', { data: exportCanvas() });
      else await invoke('copy_clip', { id: state.clip.id });
      setStatus(t('common.copied'));
      setTimeout(() => {
        if (state.mode === 'image') setStatus(dimensions());
        else if (state.mode === 'video') setStatus(fileNameOf(state.videoPath));
        else setStatus(countLine(el.text.value));
      }, 1500);
    } catch (e) {
      if (state.mode === 'image') log('error', `copy image failed: ${errorText(e)}`);
      setStatus(t('preview.status.copyFailed', { error: errorText(e) }));
    }
  });
  el.paste.addEventListener('click', () => {
    if (state.clip) invoke('paste_clip', { id: state.clip.id });
  });
  el.text.addEventListener('input', () => {
    markEdited();
    setStatus(countLine(el.text.value));
  });
}
