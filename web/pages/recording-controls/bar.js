// The recording control bar's elements and state, and its clocks.
import { invokeThrough } from '../shared/bridge.js';

export const api = window.__NIMBREL__;
export const invoke = invokeThrough(window);
const $ = (id) => document.getElementById(id);
export const el = { ready: $('ready'), recording: $('recording'), mic: $('mic'), start: $('start'), cancel: $('cancel'),
  sysRow: $('sysRow'), sys: $('sys'), dot: $('dot'), timer: $('timer'), keys: $('keys'), stop: $('stop'),
  failed: $('failed'), failReason: $('failReason'), dismiss: $('dismiss') };
export const st = { mode: 'ready', startLocked: false, stopping: false, seconds: 0, overlayEnabled: false, sysSupported: null,
  sessionToken: 0, interval: null, syncInterval: null };

export function stopTimers() {
  if (st.interval) clearInterval(st.interval);
  if (st.syncInterval) clearInterval(st.syncInterval);
  st.interval = st.syncInterval = null;
}
