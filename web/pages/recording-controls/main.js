// The recording control bar: microphone and system audio, Start and Cancel; then the timer, the
// keystroke overlay toggle and Stop; and when a recording could not be saved, why, until the
// user closes it.
import { applyDom, initI18n } from '/i18n.js';
import { api, el, invoke, st } from './bar.js';
import { init, wireReady } from './ready.js';
import { dismiss, showFailure, stop, wireKeystrokeToggle } from './recording.js';

wireReady();
wireKeystrokeToggle();

el.stop.addEventListener('click', () => { stop().catch((e) => console.error('Stop failed:', e)); });
el.cancel.addEventListener('click', () => { invoke('cancel_pending_recording').catch(() => {}); });
el.dismiss.addEventListener('click', dismiss);

window.addEventListener('keydown', (e) => {
  if (e.key !== 'Escape') return;
  if (st.mode === 'ready') invoke('cancel_pending_recording').catch(() => {});
  else if (st.mode === 'failed') dismiss();
  else stop().catch(() => {});
});

api.event.listen('recording-stop-failed', (e) => showFailure(e.payload && e.payload.message))
  .catch((e) => console.error('Listening for stop failures failed:', e));

initI18n().then(() => applyDom()).catch(() => {});
init();
