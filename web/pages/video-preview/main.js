// The preview of a finished recording: plays it, copies it as a file, saves a copy, reveals it.
import { initI18n, applyDom, t } from '/i18n.js';
import { invokeThrough } from '../shared/bridge.js';
import { applyTheme, THEME_KEY } from '../shared/page-setup.js';
import { blobUrlOf, fileNameOf, formatDuration, recordingSource } from '../shared/preview-logic.js';

const api = window.__NIMBREL__;
const invoke = invokeThrough(window);
const $ = (id) => document.getElementById(id);
const el = { name: $('name'), video: $('video'), status: $('status'), duration: $('duration'), copy: $('copy'),
  saveAs: $('saveAs'), reveal: $('reveal'), toast: $('toast') };
const log = (level, message) => (window.nbLogger ? window.nbLogger[level]('video-preview', message) : console.error(message));
const st = { videoPath: '', blobUrl: '' };

function setStatus(text) { el.status.textContent = text; }

async function start() {
  el.video.addEventListener('error', () => {
    const err = el.video.error;
    log('error', err ? `MediaError code=${err.code} message="${err.message}" src=${String(el.video.src).slice(0, 80)}`
      : `MediaError no MediaError src=${String(el.video.src).slice(0, 80)}`);
    setStatus(t('videoPreview.loadError', { error: err && err.message ? err.message : `code ${err ? err.code : 0}` }));
  });
  el.video.addEventListener('loadedmetadata', () => { el.duration.textContent = formatDuration(el.video.duration); });
  try {
    st.videoPath = await invoke('get_video_path');
    el.name.textContent = fileNameOf(st.videoPath);
    const checked = await invoke('read_recording_bytes', { path: st.videoPath });
    const source = await recordingSource(checked,
      async (path) => blobUrlOf(await fetch(api.core.convertFileSrc(path))));
    st.blobUrl = source.blobUrl;
    if (source.crossOrigin) el.video.crossOrigin = source.crossOrigin;
    el.video.src = source.src;
    setStatus(t('videoPreview.recording'));
  } catch (e) {
    log('error', `init failed: ${e}`);
    setStatus(t('videoPreview.loadFailed'));
  }
}

el.copy.addEventListener('click', async () => {
  if (!st.videoPath) { log('warn', 'copy clicked but videoPath is empty'); return; }
  try {
    await invoke('copy_video_to_clipboard', { path: st.videoPath });
    el.toast.classList.add('visible');
    setTimeout(() => el.toast.classList.remove('visible'), 1500);
  } catch (e) {
    log('error', `copy failed: ${e}`);
    setStatus(t('videoPreview.copyFailed', { error: String(e) }));
  }
});

el.reveal.addEventListener('click', () => {
  if (st.videoPath) invoke('reveal_in_finder', { path: st.videoPath }).catch((e) => console.error(e));
});

el.saveAs.addEventListener('click', async () => {
  if (!st.videoPath) { log('warn', 'save-as clicked but videoPath is empty'); return; }
  try {
    const defaultName = window.nbSaveNames.videoSaveName(st.videoPath);
    const saved = await invoke('save_video_to_disk', { sourcePath: st.videoPath, defaultName });
    if (!saved) return;
    const before = el.saveAs.textContent;
    el.saveAs.textContent = `\u2713 ${t('common.saved')}`;
    el.saveAs.classList.add('saved');
    setTimeout(() => { el.saveAs.textContent = before; el.saveAs.classList.remove('saved'); }, 1800);
    setStatus(t('common.savedToPath', { path: saved }));
  } catch (e) {
    log('error', `save-as failed: ${e}`);
    setStatus(t('videoPreview.saveFailed', { error: String(e) }));
  }
});

window.addEventListener('keydown', (e) => {
  if (e.key === 'Escape') invoke('close_video_preview').catch(() => {});
});
window.addEventListener('beforeunload', () => { if (st.blobUrl) URL.revokeObjectURL(st.blobUrl); });
window.addEventListener('storage', (e) => { if (e.key === THEME_KEY) applyTheme(); });

applyTheme();
initI18n().then(() => applyDom()).catch(() => {});
start();
