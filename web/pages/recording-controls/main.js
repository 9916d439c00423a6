// The recording control bar: microphone and system audio, Start and Cancel; then the timer, the
// keystroke overlay toggle and Stop; and when a recording could not be saved, why, until the
// user closes it.
import { initI18n, applyDom } from '/i18n.js';
import { failureReason, formatElapsed } from '../shared/recording-logic.js';

const api = window.__NIMBREL__;
const invoke = (cmd, args) => api.core.invoke(cmd, args);
const $ = (id) => document.getElementById(id);
const el = { ready: $('ready'), recording: $('recording'), mic: $('mic'), start: $('start'), cancel: $('cancel'),
  sysRow: $('sysRow'), sys: $('sys'), dot: $('dot'), timer: $('timer'), keys: $('keys'), stop: $('stop'),
  failed: $('failed'), failReason: $('failReason'), dismiss: $('dismiss') };
const st = { mode: 'ready', startLocked: false, stopping: false, seconds: 0, overlayEnabled: false, sysSupported: null,
  sessionToken: 0, interval: null, syncInterval: null };

function stopTimers() {
  if (st.interval) clearInterval(st.interval);
  if (st.syncInterval) clearInterval(st.syncInterval);
  st.interval = st.syncInterval = null;
}

async function fillMicrophones() {
  const token = st.sessionToken;
  while (el.mic.options.length > 1) el.mic.remove(1);
  el.mic.selectedIndex = 0;
  try {
    const devices = await invoke('list_audio_devices');
    if (token !== st.sessionToken) return;
    for (const d of devices || []) {
      const o = document.createElement('option');
      o.value = d.id;
      o.textContent = d.name;
      el.mic.appendChild(o);
    }
  } catch (e) {
    console.error('Failed to list audio devices:', e);
  }
}

async function showSystemAudioRow() {
  if (st.sysSupported === null) {
    try {
      st.sysSupported = Boolean(await invoke('system_audio_supported'));
    } catch (e) {
      console.error('system_audio_supported failed:', e);
      st.sysSupported = false;
    }
  }
  el.sysRow.hidden = !st.sysSupported;
}

function init() {
  st.sessionToken += 1;
  st.mode = 'ready';
  st.startLocked = false;
  stopTimers();
  el.ready.hidden = false;
  el.recording.hidden = true;
  el.failed.hidden = true;
  el.start.classList.remove('loading', 'failed');
  el.sys.setAttribute('aria-checked', 'false');
  fillMicrophones();
  showSystemAudioRow();
}

function showTime() {
  el.timer.textContent = formatElapsed(st.seconds);
}

function enterRecording() {
  st.mode = 'recording';
  st.stopping = false;
  st.seconds = 0;
  st.overlayEnabled = false;
  el.timer.textContent = '00:00';
  el.ready.hidden = true;
  el.recording.hidden = false;
  el.stop.classList.remove('loading');
  el.keys.classList.remove('active');
  el.dot.classList.remove('still');
  stopTimers();
  st.interval = setInterval(() => { st.seconds += 1; showTime(); }, 1000);
  st.syncInterval = setInterval(async () => {
    try {
      const [active, elapsed] = await invoke('get_recording_status');
      if (!active) { stopTimers(); return; }
      st.seconds = elapsed;
      showTime();
    } catch {
      stopTimers();
    }
  }, 5000);
}

el.start.addEventListener('click', async () => {
  if (st.startLocked) return;
  st.startLocked = true;
  const token = st.sessionToken;
  el.start.classList.remove('failed');
  el.start.classList.add('loading');
  try {
    await invoke('begin_screen_recording', { audioDevice: el.mic.value || null,
      systemAudio: el.sys.getAttribute('aria-checked') === 'true' });
    if (token === st.sessionToken) enterRecording();
  } catch (e) {
    console.error('Start recording failed:', e);
    if (token !== st.sessionToken) return;
    st.startLocked = false;
    el.start.classList.remove('loading');
    void el.start.offsetWidth;
    el.start.classList.add('failed');
  }
});

el.sys.addEventListener('click', () => {
  el.sys.setAttribute('aria-checked', el.sys.getAttribute('aria-checked') === 'true' ? 'false' : 'true');
});

el.keys.addEventListener('click', async () => {
  st.overlayEnabled = !st.overlayEnabled;
  el.keys.classList.toggle('active', st.overlayEnabled);
  try {
    await invoke('toggle_input_overlay', { enabled: st.overlayEnabled });
  } catch (e) {
    console.error('Toggle overlay failed:', e);
    st.overlayEnabled = !st.overlayEnabled;
    el.keys.classList.toggle('active', st.overlayEnabled);
  }
});

// The recording could not be saved: the bar stays and says why (from the stop's answer, or from
// the native side when the hotkey stopped it) until the user closes it.
function showFailure(message) {
  st.mode = 'failed';
  stopTimers();
  el.ready.hidden = true;
  el.recording.hidden = true;
  el.failed.hidden = false;
  el.failReason.textContent = failureReason(message);
  el.failReason.title = String(message ?? '');
  document.body.dataset.phase = 'failed';
}

function dismiss() {
  invoke('close_recording_controls').catch((e) => console.error('Close failed:', e));
}

// After a successful stop the native side only hid this window, so that this answer could
// arrive; the page closes it now.
function stop() {
  if (st.stopping) return Promise.resolve(null);
  st.stopping = true;
  el.stop.classList.add('loading');
  el.dot.classList.add('still');
  return invoke('stop_screen_recording').then((path) => {
    document.body.dataset.phase = 'stopped';
    dismiss();
    return path;
  }, (e) => {
    st.stopping = false;
    showFailure(e);
    throw e;
  });
}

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
