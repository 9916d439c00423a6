// The scroll-capture controls: polls the capture's status and thumbnail, shows the time, frames,
// size and direction, and ends the capture with Done (or by itself at the scroll's end) or
// Cancel. Every command's rejection is swallowed: the native side closes the window.

export const CLOCK_MS = 1000;
export const STATUS_MS = 500;
export const PREVIEW_MS = 800;
export const AUTO_STOP_DELAY_MS = 1000;
export const WARNING_MS = 600;
// How long the text under the amber ring stays after the last frame that could not be joined.
export const WARNING_TEXT_MS = 3000;

export function formatClock(seconds) {
  const s = Math.max(0, Math.floor(seconds));
  return `${String(Math.floor(s / 60)).padStart(2, '0')}:${String(s % 60).padStart(2, '0')}`;
}

export function formatSize(width, height) {
  if (!width || !height) return '-';
  const h = height > 9999 ? `${(height / 1000).toFixed(1)}K` : String(height);
  return `${width} × ${h} px`;
}

export function directionGlyph(direction) {
  if (direction === 'down') return '↓';
  if (direction === 'up') return '↑';
  return '•';
}

export function startScrollControls({ win = globalThis.window, invoke, listen, t }) {
  const doc = win.document;
  const $ = (id) => doc.getElementById(id);
  const quiet = (cmd) => {
    try {
      return Promise.resolve(invoke(cmd)).catch(() => null);
    } catch {
      return Promise.resolve(null);
    }
  };
  let seconds = 0;
  let timers = [];
  let autoStop = null;
  let warning = null;
  let warningText = null;

  const stopIntervals = () => {
    for (const id of timers) win.clearInterval(id);
    timers = [];
  };

  const showClock = () => { $('clock').textContent = formatClock(seconds); };

  function placeholder() {
    const thumb = $('thumb');
    thumb.replaceChildren();
    const span = doc.createElement('span');
    span.className = 'thumb-placeholder';
    span.dataset.i18n = 'scrollCaptureControls.scrollToCapture';
    // Until the locale document has loaded, the built-in English text.
    const text = t('scrollCaptureControls.scrollToCapture');
    span.textContent = text === 'scrollCaptureControls.scrollToCapture' ? 'Scroll to capture...' : text;
    thumb.appendChild(span);
  }

  function hideWarningText() {
    if (warningText !== null) win.clearTimeout(warningText);
    warningText = null;
    $('warning').hidden = true;
  }

  // The ring flashes with every frame that could not be joined; the text says why and what to
  // do, long enough to be read. The automatic stop's notice takes its place.
  function warnCannotJoin() {
    const panel = $('panel');
    panel.classList.add('too-fast');
    if (warning !== null) win.clearTimeout(warning);
    warning = win.setTimeout(() => { panel.classList.remove('too-fast'); warning = null; }, WARNING_MS);
    if (autoStop !== null) return;
    $('warning').hidden = false;
    if (warningText !== null) win.clearTimeout(warningText);
    warningText = win.setTimeout(hideWarningText, WARNING_TEXT_MS);
  }

  function startAutoStop() {
    if (autoStop !== null) return;
    hideWarningText();
    $('notice').hidden = false;
    $('notice').classList.add('shown');
    autoStop = win.setTimeout(() => { quiet('stop_scroll_capture'); }, AUTO_STOP_DELAY_MS);
  }

  async function pollStatus() {
    let status;
    try {
      status = await invoke('get_scroll_capture_status');
    } catch {
      return;
    }
    if (!status) return;
    if (!status.is_capturing) {
      stopIntervals();
      if (status.frame_count > 0 && autoStop === null) startAutoStop();
      return;
    }
    $('frames').textContent = String(status.frame_count);
    $('size').textContent = formatSize(status.width, status.total_height);
    $('direction').textContent = directionGlyph(status.scroll_direction);
    seconds = status.elapsed_secs;
    showClock();
  }

  async function pollPreview() {
    let b64;
    try {
      b64 = await invoke('get_scroll_capture_preview');
    } catch {
      return;
    }
    if (!b64) return;
    const img = doc.createElement('img');
    img.alt = '';
    img.src = `data:image/png;base64,${b64}`;
    $('thumb').replaceChildren(img);
  }

  function init() {
    if (autoStop !== null) win.clearTimeout(autoStop);
    autoStop = null;
    stopIntervals();
    seconds = 0;
    showClock();
    $('frames').textContent = '0';
    $('size').textContent = '-';
    $('direction').textContent = '-';
    placeholder();
    $('panel').classList.remove('too-fast');
    hideWarningText();
    $('notice').hidden = true;
    $('notice').classList.remove('shown');
    $('done').disabled = false;
    timers.push(win.setInterval(() => { seconds += 1; showClock(); }, CLOCK_MS));
    timers.push(win.setInterval(pollStatus, STATUS_MS));
    timers.push(win.setInterval(pollPreview, PREVIEW_MS));
  }

  $('done').addEventListener('click', () => {
    const done = $('done');
    done.disabled = true;
    done.removeAttribute('data-i18n');
    done.textContent = t('common.saving');
    stopIntervals();
    quiet('stop_scroll_capture');
  });
  $('cancel').addEventListener('click', () => {
    stopIntervals();
    quiet('cancel_scroll_capture');
  });
  win.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') quiet('cancel_scroll_capture');
  });
  // The panel is the window's handle, but for its buttons.
  $('panel').addEventListener('mousedown', (e) => {
    if (e.button !== 0 || e.target.closest('.buttons')) return;
    quiet('plugin:window|start_dragging');
  });

  if (listen) {
    listen('scroll-too-fast', warnCannotJoin);
    listen('scroll-capture-auto-stop', () => startAutoStop());
  }

  init();
  return { init, stopIntervals };
}
