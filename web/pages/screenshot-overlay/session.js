// The overlay's sessions: the page is reused, reset on every "screenshot-overlay-show" with the
// session's frozen picture and wiped on "screenshot-overlay-clear"; a refused region comes back
// with "screenshot-overlay-restore-edit".
import {
  CLEAR_WIPE_MS, bridge, canvas, ctx, deviceRatio, errorText, invoke, logError, logWarn, native, s, sizeCanvas,
  viewport,
} from './overlay.js';
import { drawFrame } from './frame.js';
import { enterEditPhase, leaveEditPhase, markPhase } from './phase.js';

export function resetSession(payload) {
  native.session = payload && Number.isFinite(payload.session) ? payload.session : null;
  s.overlaySession += 1;
  s.isDragging = false;
  s.dragMoved = false;
  s.dragStart = s.dragEnd = s.dragStartCss = null;
  s.pendingCrop = null;
  s.pendingRestoreRect = null;
  s.pickWindows = [];
  s.hoverWin = null;
  s.restoredWithError = false;
  s.submitLocked = false;
  leaveEditPhase();
  s.img = null;
  s.mosaicSource = null;
  s.mosaicFor = null;
  s.dpr = deviceRatio();
  sizeCanvas(viewport().w * s.dpr, viewport().h * s.dpr);
  drawFrame();
  markPhase();
  loadBackdrop();
}

export function clearSession() {
  s.overlaySession += 1;
  native.session = null;
  const session = s.overlaySession;
  // The decoded picture goes with the last reference to it.
  if (s.img) {
    s.img.onload = null;
    s.img.onerror = null;
    s.img.src = '';
  }
  s.img = null;
  s.mosaicSource = null;
  s.mosaicFor = null;
  s.isDragging = false;
  s.dragMoved = false;
  s.dragStart = s.dragEnd = null;
  s.pendingCrop = null;
  s.pendingRestoreRect = null;
  s.pickWindows = [];
  s.hoverWin = null;
  leaveEditPhase();
  markPhase();
  // The dim layer stays until the window is off screen, so it never flashes the live screen.
  let done = false;
  // Off screen the canvas shrinks to one pixel, so that the hidden page holds no picture of the
  // monitor; the next session sizes it again.
  const wipe = () => {
    if (done) return;
    done = true;
    document.removeEventListener('visibilitychange', wipe);
    if (s.overlaySession !== session) return;
    sizeCanvas(1, 1);
    ctx.clearRect(0, 0, canvas.width, canvas.height);
  };
  if (document.hidden) {
    wipe();
  } else {
    document.addEventListener('visibilitychange', wipe);
    setTimeout(wipe, CLEAR_WIPE_MS);
  }
}

function loadBackdrop() {
  const session = s.overlaySession;
  invoke('get_screenshot_path').then((path) => {
    if (!path || s.overlaySession !== session) return;
    const url = bridge().core.convertFileSrc(path);
    const image = new Image();
    image.crossOrigin = 'anonymous';
    image.onload = () => backdropLoaded(image, session);
    image.onerror = () => {
      if (s.overlaySession !== session) return;
      logWarn('cors backdrop load failed, retrying plain (inline confirm will degrade)');
      const plain = new Image();
      plain.onload = () => backdropLoaded(plain, session);
      plain.onerror = (e) => logError('backdrop load failed', { url, path, type: e && e.type });
      plain.src = url;
    };
    image.src = url;
  }, (e) => {
    if (errorText(e) !== 'No screenshot data') logError('failed to load screenshot path', e);
  });
}

function backdropLoaded(image, session) {
  if (s.overlaySession !== session) return;
  s.img = image;
  canvas.width = image.naturalWidth;
  canvas.height = image.naturalHeight;
  canvas.style.width = `${viewport().w}px`;
  canvas.style.height = `${viewport().h}px`;
  const old = s.dpr;
  const next = viewport().w > 0 ? image.naturalWidth / viewport().w : (deviceRatio() || 1);
  s.dpr = next || 1;
  if (s.dpr !== old) {
    const k = s.dpr / old;
    const scale = (p) => (p ? { x: p.x * k, y: p.y * k } : p);
    s.dragStart = scale(s.dragStart);
    s.dragEnd = scale(s.dragEnd);
    if (s.pendingCrop) s.pendingCrop = { x: s.pendingCrop.x * k, y: s.pendingCrop.y * k, w: s.pendingCrop.w * k, h: s.pendingCrop.h * k };
  }
  drawFrame();
  markPhase();
  reportPainted(session);
  if (s.pendingRestoreRect) {
    const r = s.pendingRestoreRect;
    s.pendingRestoreRect = null;
    enterEditPhase(r);
  } else if (s.pendingCrop) {
    const r = s.pendingCrop;
    s.pendingCrop = null;
    enterEditPhase(r);
  }
}

// Once the frame with the session's picture, laid over the whole window, has reached the
// screen's side (two animation frames), the native side lets the window show the page. A window
// not yet at the monitor's size reports after its resize.
export function reportPainted(session) {
  const shown = native.session;
  if (shown === null || !s.img) return;
  const fits = (css, px) => Math.abs(css * deviceRatio() - px) <= 2;
  if (!fits(viewport().w, s.img.naturalWidth) || !fits(viewport().h, s.img.naturalHeight)) return;
  requestAnimationFrame(() => requestAnimationFrame(() => {
    if (s.overlaySession !== session || native.session !== shown) return;
    native.session = null;
    invoke('capture_overlay_painted', { session: shown }).catch((e) => logWarn('capture_overlay_painted failed', e));
  }));
}

export function restoreEdit(payload) {
  if (!Array.isArray(payload) || payload.length < 4) return;
  const [x, y, w, h] = payload;
  if (!(w > 0 && h > 0)) return;
  s.restoredWithError = true;
  const r = { x, y, w, h };
  if (s.img) {
    enterEditPhase(r);
  } else {
    s.submitLocked = true;
    s.pendingRestoreRect = r;
  }
}
