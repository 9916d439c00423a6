// Before the recording: the microphone list, the system-audio switch where the system can record
// its sound, and Start, which enters the recording once the native side has begun.
import { el, invoke, st, stopTimers } from './bar.js';
import { enterRecording } from './recording.js';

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

export function init() {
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

export function wireReady() {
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
}
