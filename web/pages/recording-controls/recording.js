// During and after the recording: the timer kept in step with the native side, the keystroke
// overlay toggle, Stop, and a recording that could not be saved.
import { failureReason, formatElapsed } from '../shared/recording-logic.js';
import { el, invoke, st, stopTimers } from './bar.js';

function showTime() {
  el.timer.textContent = formatElapsed(st.seconds);
}

export function enterRecording() {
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

export function wireKeystrokeToggle() {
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
}

// The recording could not be saved: the bar stays and says why (from the stop's answer, or from
// the native side when the hotkey stopped it) until the user closes it.
export function showFailure(message) {
  st.mode = 'failed';
  stopTimers();
  el.ready.hidden = true;
  el.recording.hidden = true;
  el.failed.hidden = false;
  el.failReason.textContent = failureReason(message);
  el.failReason.title = String(message ?? '');
  document.body.dataset.phase = 'failed';
}

export function dismiss() {
  invoke('close_recording_controls').catch((e) => console.error('Close failed:', e));
}

// After a successful stop the native side only hid this window, so that this answer could
// arrive; the page closes it now.
export function stop() {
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
