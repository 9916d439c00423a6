// The screenshot overlay: the frozen monitor dimmed, a region dragged or a window picked, then an
// annotation toolbar; Confirm flattens the region with its shapes and sends it to the clipboard.
// The page is reused across sessions and resets itself on the session events.

const TAG = 'screenshot-overlay';
const DIM = 'rgba(0, 0, 0, 0.35)';
const ACCENT = '#0F7FFF';
const LABEL_FILL = 'rgba(15, 127, 255, 0.9)';
const QUEUED_TIMEOUT_MS = 4000;
const CLEAR_WIPE_MS = 250;

const log = globalThis.nbLogger;
const bridge = () => globalThis.window.__NIMBREL__;
const invoke = (command, args) => {
  const b = bridge();
  return b ? b.core.invoke(command, args) : Promise.reject('bridge unavailable');
};
const errorText = (e) => (typeof e === 'string' ? e : (e && e.message) || String(e));
const logWarn = (msg, extra) => { if (log) log.warn(TAG, msg, extra); };
const logError = (msg, extra) => { if (log) log.error(TAG, msg, extra); };

let pick = null;     // window-pick.js
let shapesLib = null; // editor-shapes.js
let placement = null; // toolbar-placement.js

const $ = (id) => document.getElementById(id);
const canvas = $('canvas');
const ctx = canvas.getContext('2d');
const toolbar = $('toolbar');
const errorLabel = $('error');
const fontSelect = $('font-size');
const textBox = $('text-box');

const s = {
  img: null,
  dragStart: null, dragEnd: null, isDragging: false, dragMoved: false,
  dragStartCss: null, lastMouse: { x: -1, y: -1 },
  pickWindows: [], hoverWin: null,
  pendingCrop: null, pendingRestoreRect: null,
  submitLocked: false, restoredWithError: false,
  overlaySession: 0,
  editRect: null,
  shapes: [],
  tool: null, color: '#ff0000', width: 3, fontSize: 24,
  drawing: null, pendingText: null,
  mosaicSource: null, mosaicFor: null,
  dpr: 1,
};

const viewport = () => ({ w: window.innerWidth, h: window.innerHeight });
const deviceRatio = () => window.devicePixelRatio || 1;

function sizeCanvas(width, height) {
  canvas.width = Math.max(1, Math.round(width));
  canvas.height = Math.max(1, Math.round(height));
  canvas.style.width = `${viewport().w}px`;
  canvas.style.height = `${viewport().h}px`;
}

function rectFromPoints(a, b) {
  return { x: Math.min(a.x, b.x), y: Math.min(a.y, b.y), w: Math.abs(b.x - a.x), h: Math.abs(b.y - a.y) };
}

function canvasPoint(e) {
  return { x: e.clientX * s.dpr, y: e.clientY * s.dpr };
}

// The rectangle the frame shows, by priority (canvas pixels).
function shownRect() {
  if (s.editRect) return s.editRect;
  if (s.isDragging && s.dragMoved && s.dragStart && s.dragEnd) return rectFromPoints(s.dragStart, s.dragEnd);
  if (s.pendingCrop) return s.pendingCrop;
  if (s.hoverWin) return { x: s.hoverWin.x * s.dpr, y: s.hoverWin.y * s.dpr, w: s.hoverWin.w * s.dpr, h: s.hoverWin.h * s.dpr };
  return null;
}

// Whether a shape's tool draws from the pixelated picture.
const usesMosaic = (sh) => Boolean(shapesLib.annotationTool(sh.tool)?.usesMosaicSource);

function needsMosaic() {
  return s.shapes.some(usesMosaic) || (s.drawing && usesMosaic(s.drawing));
}

function mosaicSource() {
  if (!shapesLib || !s.img) return null;
  if (s.mosaicSource && s.mosaicFor === s.img) return s.mosaicSource;
  s.mosaicSource = shapesLib.buildMosaicSource(s.img, s.img.naturalWidth, s.img.naturalHeight, shapesLib.mosaicBlockPx(s.dpr));
  s.mosaicFor = s.img;
  return s.mosaicSource;
}

function drawChrome(r) {
  ctx.save();
  ctx.strokeStyle = ACCENT;
  ctx.lineWidth = 2 * s.dpr;
  ctx.strokeRect(r.x, r.y, r.w, r.h);
  const lw = 100 * s.dpr;
  const lh = 22 * s.dpr;
  const ly = r.y >= lh ? r.y - lh : r.y;
  ctx.fillStyle = LABEL_FILL;
  ctx.fillRect(r.x, ly, lw, lh);
  ctx.fillStyle = '#fff';
  ctx.font = `${12 * s.dpr}px sans-serif`;
  ctx.textBaseline = 'alphabetic';
  ctx.fillText(`${Math.round(r.w / s.dpr)} x ${Math.round(r.h / s.dpr)}`, r.x + 6 * s.dpr, ly + lh - 7 * s.dpr);
  ctx.restore();
}

function drawFrame() {
  const r = shownRect();
  const show = r && r.w > 2 && r.h > 2;
  ctx.clearRect(0, 0, canvas.width, canvas.height);
  if (!s.img) {
    ctx.fillStyle = DIM;
    ctx.fillRect(0, 0, canvas.width, canvas.height);
    if (show) {
      ctx.clearRect(r.x, r.y, r.w, r.h);
      drawChrome(r);
    }
    return;
  }
  ctx.drawImage(s.img, 0, 0);
  ctx.fillStyle = DIM;
  ctx.fillRect(0, 0, canvas.width, canvas.height);
  if (!show) return;
  ctx.drawImage(s.img, r.x, r.y, r.w, r.h, r.x, r.y, r.w, r.h);
  if (s.editRect && shapesLib) {
    ctx.save();
    ctx.beginPath();
    ctx.rect(r.x, r.y, r.w, r.h);
    ctx.clip();
    const options = needsMosaic() ? { mosaicSource: mosaicSource() } : {};
    for (const sh of s.shapes) shapesLib.drawShape(ctx, sh, s.dpr, options);
    if (s.drawing) shapesLib.drawShape(ctx, s.drawing, s.dpr, options);
    ctx.restore();
  }
  drawChrome(r);
}

// ---- toolbar

function placeToolbarNow() {
  if (!s.editRect || !placement) return;
  const vp = viewport();
  const sel = { x: s.editRect.x / s.dpr, y: s.editRect.y / s.dpr, w: s.editRect.w / s.dpr, h: s.editRect.h / s.dpr };
  const { left, top } = placement.placeToolbar(sel, vp.w, vp.h, toolbar.offsetWidth, toolbar.offsetHeight);
  toolbar.style.left = `${left}px`;
  toolbar.style.top = `${top}px`;
}

function showError(on) {
  errorLabel.hidden = !on;
  placeToolbarNow();
}

function setTool(tool) {
  commitText();
  s.tool = s.tool === tool ? null : tool;
  for (const b of toolbar.querySelectorAll('[data-tool]')) b.classList.toggle('active', b.dataset.tool === s.tool);
  fontSelect.hidden = shapesLib?.annotationTool(s.tool)?.input !== 'text';
  canvas.style.cursor = s.tool ? 'crosshair' : 'default';
  placeToolbarNow();
}

// The session's phase on the body, for outside tools (tests, accessibility checks).
function markPhase() {
  document.body.dataset.backdrop = s.img ? 'loaded' : 'none';
  document.body.dataset.phase = s.editRect ? 'editing' : 'selecting';
}

function leaveEditPhase() {
  s.editRect = null;
  s.shapes = [];
  s.drawing = null;
  s.tool = null;
  s.pendingText = null;
  toolbar.classList.remove('shown');
  errorLabel.hidden = true;
  fontSelect.hidden = true;
  textBox.classList.remove('shown');
  textBox.value = '';
  for (const b of toolbar.querySelectorAll('[data-tool]')) b.classList.remove('active');
  canvas.style.cursor = '';
}

function enterEditPhase(rect) {
  if (!shapesLib || !placement || !s.img) {
    s.submitLocked = true;
    cropFallback(rect);
    return;
  }
  const iw = s.img.naturalWidth;
  const ih = s.img.naturalHeight;
  const x = Math.min(Math.max(Math.round(rect.x), 0), iw - 1);
  const y = Math.min(Math.max(Math.round(rect.y), 0), ih - 1);
  const w = Math.min(Math.max(Math.round(rect.w), 1), iw - x);
  const h = Math.min(Math.max(Math.round(rect.h), 1), ih - y);
  s.shapes = [];
  s.tool = null;
  for (const b of toolbar.querySelectorAll('[data-tool]')) b.classList.remove('active');
  fontSelect.hidden = true;
  s.editRect = { x, y, w, h };
  s.hoverWin = null;
  s.submitLocked = false;
  errorLabel.hidden = true;
  canvas.style.cursor = 'default';
  drawFrame();
  toolbar.classList.add('shown');
  placeToolbarNow();
  markPhase();
  if (s.restoredWithError) {
    s.restoredWithError = false;
    showError(true);
  }
}

// ---- sessions

// The native session's number from "screenshot-overlay-show": until the page has painted that
// session's picture, the window shows the picture itself (dimmed as this page dims it); the page
// says when it has taken over.
let nativeSession = null;

function resetSession(payload) {
  nativeSession = payload && Number.isFinite(payload.session) ? payload.session : null;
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

function clearSession() {
  s.overlaySession += 1;
  nativeSession = null;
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

// ---- selection phase

function updateHover() {
  if (s.editRect || (s.isDragging && s.dragMoved) || !pick || s.lastMouse.x < 0) return;
  const win = pick.pickWindowAt(s.lastMouse.x, s.lastMouse.y, s.pickWindows);
  if (win !== s.hoverWin) {
    s.hoverWin = win;
    drawFrame();
  }
}

function onSelectionDown(e) {
  if (s.submitLocked) return;
  s.lastMouse = { x: e.clientX, y: e.clientY };
  updateHover();
  s.isDragging = true;
  s.dragMoved = false;
  s.dragStart = canvasPoint(e);
  s.dragEnd = s.dragStart;
  s.dragStartCss = { x: e.clientX, y: e.clientY };
}

function onSelectionMove(e) {
  s.lastMouse = { x: e.clientX, y: e.clientY };
  if (!s.isDragging) {
    updateHover();
    return;
  }
  if (!s.dragMoved) {
    const dx = e.clientX - s.dragStartCss.x;
    const dy = e.clientY - s.dragStartCss.y;
    if (!pick || pick.exceedsDragThreshold(dx, dy)) {
      s.dragMoved = true;
      s.hoverWin = null;
    }
  }
  s.dragEnd = canvasPoint(e);
  drawFrame();
}

function onSelectionUp(e) {
  if (!s.isDragging || s.submitLocked) return;
  s.isDragging = false;
  s.dragEnd = canvasPoint(e);
  let selection = null;
  if (s.dragMoved) {
    const r = rectFromPoints(s.dragStart, s.dragEnd);
    if (r.w > 5 && r.h > 5) selection = r;
  } else if (s.hoverWin) {
    selection = { x: s.hoverWin.x * s.dpr, y: s.hoverWin.y * s.dpr, w: s.hoverWin.w * s.dpr, h: s.hoverWin.h * s.dpr };
  }
  s.dragMoved = false;
  if (!selection) {
    invoke('close_screenshot_overlay').catch(() => {});
    return;
  }
  if (s.img) {
    enterEditPhase(selection);
    return;
  }
  s.submitLocked = true;
  s.pendingCrop = selection;
  drawFrame();
  setTimeout(() => {
    if (s.pendingCrop !== selection) return;
    s.pendingCrop = null;
    logWarn('queued crop timed out waiting for capture');
    invoke('close_screenshot_overlay').catch(() => {});
  }, QUEUED_TIMEOUT_MS);
}

// ---- edit phase

function clampToEdit(p) {
  const r = s.editRect;
  return { x: Math.min(Math.max(p.x, r.x), r.x + r.w), y: Math.min(Math.max(p.y, r.y), r.y + r.h) };
}

function commitText() {
  if (!s.pendingText) return;
  const shape = shapesLib && shapesLib.buildTextShape({
    pendingPos: s.pendingText, text: textBox.value, color: s.color, width: s.width, cssFontSize: s.fontSize, zoom: 1,
  });
  s.pendingText = null;
  textBox.classList.remove('shown');
  textBox.value = '';
  if (shape) s.shapes.push(shape);
  drawFrame();
}

function discardText() {
  s.pendingText = null;
  textBox.classList.remove('shown');
  textBox.value = '';
}

function onEditDown(e) {
  if (!s.tool || s.submitLocked) return;
  commitText();
  const p = clampToEdit(canvasPoint(e));
  const input = shapesLib.annotationTool(s.tool)?.input;
  if (input === 'text') {
    s.pendingText = p;
    const { TEXT_OVERLAY_OFFSET_X: ox, TEXT_OVERLAY_OFFSET_Y: oy } = shapesLib;
    textBox.style.left = `${p.x / s.dpr - ox}px`;
    textBox.style.top = `${p.y / s.dpr - oy}px`;
    textBox.style.color = s.color;
    textBox.style.fontSize = `${s.fontSize}px`;
    textBox.value = '';
    textBox.classList.add('shown');
    requestAnimationFrame(() => textBox.focus());
    return;
  }
  s.drawing = { tool: s.tool, color: s.color, width: s.width, x1: p.x, y1: p.y, x2: p.x, y2: p.y };
  if (input === 'path') s.drawing.points = [p];
}

function onEditMove(e) {
  if (!s.drawing) return;
  const p = clampToEdit(canvasPoint(e));
  s.drawing.x2 = p.x;
  s.drawing.y2 = p.y;
  if (s.drawing.points) s.drawing.points.push(p);
  drawFrame();
}

function finishDrawing(e) {
  if (!s.drawing) return;
  const d = s.drawing;
  if (e) {
    const p = clampToEdit(canvasPoint(e));
    d.x2 = p.x;
    d.y2 = p.y;
    if (d.points) {
      const last = d.points[d.points.length - 1];
      if (!last || last.x !== p.x || last.y !== p.y) d.points.push(p);
    }
  }
  s.drawing = null;
  if (d.points) {
    if (shapesLib.isCommittablePath(d.points, s.dpr)) {
      s.shapes.push({ tool: d.tool, color: d.color, width: d.width, points: d.points });
    }
  } else if (shapesLib.isCommittableDrag(d.x1 / s.dpr, d.y1 / s.dpr, d.x2 / s.dpr, d.y2 / s.dpr)) {
    s.shapes.push({ tool: d.tool, color: d.color, width: d.width, x1: d.x1, y1: d.y1, x2: d.x2, y2: d.y2 });
  }
  drawFrame();
}

function undo() {
  if (!shapesLib) return;
  const next = shapesLib.popUndo(s.shapes);
  if (next === null) return;
  s.shapes = next;
  drawFrame();
}

// ---- submitting

function flatten() {
  const r = s.editRect;
  const out = document.createElement('canvas');
  out.width = r.w;
  out.height = r.h;
  const c = out.getContext('2d');
  c.drawImage(s.img, r.x, r.y, r.w, r.h, 0, 0, r.w, r.h);
  c.translate(-r.x, -r.y);
  const options = s.shapes.some(usesMosaic) ? { mosaicSource: mosaicSource() } : {};
  for (const sh of s.shapes) shapesLib.drawShape(c, sh, s.dpr, options);
  return out.toDataURL('image/png').replace(/^data:image\/png;base64,/, '');
}

function refused() {
  if (!s.editRect) return;
  s.submitLocked = false;
  showError(true);
}

function confirm(openEditor) {
  if (!s.editRect || !s.img || s.submitLocked) return;
  finishDrawing(null);
  commitText();
  s.submitLocked = true;
  errorLabel.hidden = true;
  const r = { ...s.editRect };
  let data;
  try {
    data = flatten();
  } catch (e) {
    logError('flatten failed', e);
    if (s.shapes.length === 0 && openEditor) {
      cropFallback(r);
      return;
    }
    refused();
    return;
  }
  invoke('confirm_overlay_capture', { data, width: r.w, height: r.h, openEditor }).catch((e) => {
    logError('confirm_overlay_capture failed', e);
    if (errorText(e) === 'No screenshot data' || !s.editRect) return;
    refused();
  });
}

function cropFallback(r) {
  invoke('crop_screenshot_region', {
    x: Math.round(r.x), y: Math.round(r.y), width: Math.round(r.w), height: Math.round(r.h),
  }).catch((e) => {
    console.error('crop_screenshot_region failed', e);
    if (errorText(e) !== 'No screenshot data') invoke('close_screenshot_overlay').catch(() => {});
  });
}

function switchMode(command) {
  if (!s.editRect || s.submitLocked) return;
  s.submitLocked = true;
  errorLabel.hidden = true;
  const r = s.editRect;
  invoke(command, { x: Math.round(r.x), y: Math.round(r.y), width: Math.round(r.w), height: Math.round(r.h) })
    .catch((e) => {
      logError(`${command} failed`, e);
      refused();
    });
}

function restoreEdit(payload) {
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

// ---- wiring

function insideEdit(p) {
  const r = s.editRect;
  return r && p.x >= r.x && p.x <= r.x + r.w && p.y >= r.y && p.y <= r.y + r.h;
}

canvas.addEventListener('mousedown', (e) => {
  if (e.button !== 0) return;
  if (s.editRect) onEditDown(e);
  else onSelectionDown(e);
});
canvas.addEventListener('mousemove', (e) => {
  if (s.editRect) onEditMove(e);
  else onSelectionMove(e);
});
canvas.addEventListener('mouseup', (e) => {
  if (e.button !== 0) return;
  if (s.editRect) finishDrawing(e);
  else onSelectionUp(e);
});
// A drag still drawing ends wherever the button comes up.
document.addEventListener('mouseup', (e) => {
  if (e.target === canvas) return;
  if (s.editRect && s.drawing) finishDrawing(e);
  else if (!s.editRect && s.isDragging) onSelectionUp(e);
});
canvas.addEventListener('dblclick', (e) => {
  if (insideEdit(canvasPoint(e))) confirm(false);
});

for (const b of toolbar.querySelectorAll('[data-tool]')) b.addEventListener('click', () => setTool(b.dataset.tool));
$('color').addEventListener('input', (e) => { s.color = e.target.value; });
$('width').addEventListener('input', (e) => { s.width = Number(e.target.value); });
fontSelect.addEventListener('change', (e) => { s.fontSize = Number(e.target.value); });
$('undo').addEventListener('click', undo);
$('cancel').addEventListener('click', () => invoke('close_screenshot_overlay').catch(() => {}));
$('confirm').addEventListener('click', () => confirm(false));
$('open-editor').addEventListener('click', () => confirm(true));
$('scroll-capture').addEventListener('click', () => switchMode('switch_screenshot_to_scroll_capture'));
$('record').addEventListener('click', () => switchMode('switch_screenshot_to_recording'));

textBox.addEventListener('keydown', (e) => {
  e.stopPropagation();
  if (e.key === 'Enter' && !e.shiftKey) {
    e.preventDefault();
    commitText();
  } else if (e.key === 'Escape') {
    e.preventDefault();
    discardText();
  }
});
textBox.addEventListener('blur', () => commitText());

document.addEventListener('keydown', (e) => {
  if (e.key === 'Escape') {
    e.preventDefault();
    invoke('close_screenshot_overlay').catch(() => {});
    return;
  }
  if (!s.editRect) return;
  if (e.key === 'Enter') {
    if (toolbar.contains(document.activeElement)) return;
    e.preventDefault();
    confirm(false);
  } else if ((e.ctrlKey || e.metaKey) && !e.shiftKey && (e.key === 'z' || e.key === 'Z')) {
    e.preventDefault();
    undo();
  }
});

// Once the frame with the session's picture, laid over the whole window, has reached the
// screen's side (two animation frames), the native side lets the window show the page. A window
// not yet at the monitor's size reports after its resize.
function reportPainted(session) {
  const native = nativeSession;
  if (native === null || !s.img) return;
  const fits = (css, px) => Math.abs(css * deviceRatio() - px) <= 2;
  if (!fits(viewport().w, s.img.naturalWidth) || !fits(viewport().h, s.img.naturalHeight)) return;
  requestAnimationFrame(() => requestAnimationFrame(() => {
    if (s.overlaySession !== session || nativeSession !== native) return;
    nativeSession = null;
    invoke('capture_overlay_painted', { session: native }).catch((e) => logWarn('capture_overlay_painted failed', e));
  }));
}

window.addEventListener('resize', () => {
  if (!s.img) sizeCanvas(viewport().w * s.dpr, viewport().h * s.dpr);
  else {
    canvas.style.width = `${viewport().w}px`;
    canvas.style.height = `${viewport().h}px`;
    s.dpr = s.img.naturalWidth / (viewport().w || 1) || 1;
  }
  drawFrame();
  placeToolbarNow();
  reportPainted(s.overlaySession);
});

function listen(event, handler) {
  const b = bridge();
  if (b) b.event.listen(event, (e) => handler(e ? e.payload : undefined));
}
listen('screenshot-overlay-show', (payload) => resetSession(payload));
listen('screenshot-overlay-clear', () => clearSession());
listen('screenshot-overlay-windows', (payload) => {
  s.pickWindows = Array.isArray(payload) ? payload : [];
  updateHover();
});
listen('screenshot-overlay-restore-edit', (payload) => restoreEdit(payload));

import('/window-pick.js').then((m) => { pick = m; updateHover(); }, (e) => logError('window-pick.js load failed', e));
Promise.all([import('/editor-shapes.js'), import('/toolbar-placement.js')]).then(([shapes, place]) => {
  shapesLib = shapes;
  placement = place;
}, (e) => logError('edit-phase module load failed', e));
import('/i18n.js').then(async (i18n) => {
  await i18n.initI18n();
  i18n.applyDom(document);
  placeToolbarNow();
}).catch(() => {});

resetSession();
