// A video clip in the preview's player. The clip's file streams from the program's loopback
// server, read in parts as it plays, so a video of any length plays; without that server it is
// read whole (up to a limit).
import { t } from '/i18n.js';
import { assetUrl, invoke } from '../shared/bridge.js';
import { blobUrlOf, fileNameOf, recordingSource, videoStatus } from '../shared/preview-logic.js';
import { errorText } from './actions.js';

export async function showVideo({ el, state, log, setStatus }) {
  el.badge.textContent = t('preview.type.video');
  el.saveAs.classList.remove('hidden');
  el.video.classList.remove('hidden');
  setStatus(fileNameOf(state.videoPath));
  el.video.addEventListener('loadedmetadata', () => setStatus(videoStatus(el.video.duration, state.videoPath)));
  let stream = null;
  try {
    stream = await invoke('get_preview_video_url');
  } catch (e) {
    log('warn', `video stream refused: ${errorText(e)}`);
  }
  let source = null;
  try {
    source = await recordingSource({ url: stream, path: state.videoPath },
      async (path) => blobUrlOf(await fetch(assetUrl(path))));
  } catch (e) {
    log('error', `video read failed: ${errorText(e)}`);
  }
  if (source) {
    el.video.addEventListener('error', () => setStatus(t('preview.status.videoLoadError')));
    if (source.crossOrigin) el.video.crossOrigin = source.crossOrigin;
    el.video.src = source.src;
  } else {
    setStatus(t('preview.status.videoLoadError'));
  }
}
