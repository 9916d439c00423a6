// The scroll-capture selection: the frozen monitor, dimmed, over which the user drags the
// rectangle to capture. Coordinates are canvas pixels (the picture's, the monitor's physical
// pixels); `dpr` is canvas pixels per page pixel.
import { invokeThrough } from '../shared/bridge.js';

export const FRAME_COLOR = '#10B981';
// A rectangle wider and higher than this (canvas pixels) starts a capture; anything smaller is a
// click that closes the overlay.
export const MIN_SELECTION = 10;
// The rectangle is drawn (undimmed, framed, labelled) once it is larger than this.
const MIN_DRAWN = 2;

export function rectFrom(x1, y1, x2, y2) {
  return { x: Math.min(x1, x2), y: Math.min(y1, y2), w: Math.abs(x2 - x1), h: Math.abs(y2 - y1) };
}

// What releasing the button over `rect` does: 'begin' with the rounded rectangle, or 'close'.
export function releaseAction(rect) {
  if (rect.w > MIN_SELECTION && rect.h > MIN_SELECTION) {
    return { kind: 'begin', args: { x: Math.round(rect.x), y: Math.round(rect.y), width: Math.round(rect.w), height: Math.round(rect.h) } };
  }
  return { kind: 'close' };
}

// The label's text: the size in page (logical) pixels.
export function labelText(rect, dpr) {
  return `${Math.round(rect.w / dpr)} × ${Math.round(rect.h / dpr)}  —  Release to start scroll capture`;
}

// Where the label goes: 4 × dpr above the rectangle, or below it when it would leave the top edge.
export function labelBox(rect, dpr, textWidth) {
  const h = 28 * dpr;
  const w = textWidth + 16 * dpr;
  let y = rect.y - 4 * dpr - h;
  if (y < 0) y = rect.y + rect.h + 4 * dpr;
  return { x: rect.x, y, w, h };
}

function errorText(e) {
  return typeof e === 'string' ? e : (e && e.message) || String(e);
}

export function startScrollOverlay(win = globalThis.window) {
  const doc = win.document;
  const canvas = doc.getElementById('canvas');
  const ctx = canvas.getContext('2d');
  const api = win.__NIMBREL__;
  const invoke = invokeThrough(win, () => new Error('no bridge'));
  const s = { img: null, startX: 0, startY: 0, currentX: 0, currentY: 0, isDragging: false, submitLocked: false, dpr: 1 };
  const deviceRatio = () => win.devicePixelRatio || 1;
  const closeOverlay = () => invoke('close_scroll_capture_overlay').catch(() => {});

  function drawFrame() {
    if (!s.img) {
      ctx.clearRect(0, 0, canvas.width, canvas.height);
      ctx.fillStyle = 'rgba(0, 0, 0, 0.35)';
      ctx.fillRect(0, 0, canvas.width, canvas.height);
      return;
    }
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    ctx.drawImage(s.img, 0, 0);
    ctx.fillStyle = 'rgba(0, 0, 0, 0.35)';
    ctx.fillRect(0, 0, canvas.width, canvas.height);
    if (!s.isDragging) return;
    const r = rectFrom(s.startX, s.startY, s.currentX, s.currentY);
    if (r.w <= MIN_DRAWN || r.h <= MIN_DRAWN) return;
    const d = s.dpr;
    ctx.drawImage(s.img, r.x, r.y, r.w, r.h, r.x, r.y, r.w, r.h);
    ctx.strokeStyle = FRAME_COLOR;
    ctx.lineWidth = 2 * d;
    ctx.strokeRect(r.x, r.y, r.w, r.h);
    const text = labelText(r, d);
    ctx.font = `${12 * d}px system-ui, -apple-system, sans-serif`;
    const box = labelBox(r, d, ctx.measureText(text).width);
    ctx.fillStyle = 'rgba(16, 185, 129, 0.9)';
    ctx.beginPath();
    if (ctx.roundRect) ctx.roundRect(box.x, box.y, box.w, box.h, 6 * d);
    else ctx.rect(box.x, box.y, box.w, box.h);
    ctx.fill();
    ctx.fillStyle = '#ffffff';
    ctx.fillText(text, box.x + 8 * d, box.y + box.h - 8 * d);
  }

  function init() {
    s.img = null;
    s.isDragging = false;
    s.submitLocked = false;
    s.dpr = deviceRatio();
    canvas.width = Math.max(1, Math.round(win.innerWidth * deviceRatio()));
    canvas.height = Math.max(1, Math.round(win.innerHeight * deviceRatio()));
    canvas.style.width = `${win.innerWidth}px`;
    canvas.style.height = `${win.innerHeight}px`;
    doc.body.dataset.phase = 'loading';
    drawFrame();
    invoke('get_screenshot_path').then((path) => {
      if (!path) return;
      const image = new win.Image();
      image.onload = () => {
        s.img = image;
        canvas.width = image.naturalWidth;
        canvas.height = image.naturalHeight;
        canvas.style.width = `${win.innerWidth}px`;
        canvas.style.height = `${win.innerHeight}px`;
        s.dpr = (win.innerWidth > 0 ? image.naturalWidth / win.innerWidth : 0) || deviceRatio() || 1;
        drawFrame();
        doc.body.dataset.phase = 'selecting';
      };
      image.onerror = (e) => console.error('Failed to load screenshot:', e && e.type);
      image.src = api.core.convertFileSrc(path);
    }, (e) => {
      if (errorText(e) !== 'No screenshot data') console.error('Failed to load screenshot:', e);
    });
  }

  win.addEventListener('mousedown', (e) => {
    if (s.submitLocked) return;
    s.startX = s.currentX = e.clientX * s.dpr;
    s.startY = s.currentY = e.clientY * s.dpr;
    s.isDragging = true;
  });
  win.addEventListener('mousemove', (e) => {
    if (!s.isDragging) return;
    s.currentX = e.clientX * s.dpr;
    s.currentY = e.clientY * s.dpr;
    drawFrame();
  });
  win.addEventListener('mouseup', (e) => {
    if (s.submitLocked || !s.isDragging) return;
    s.isDragging = false;
    s.currentX = e.clientX * s.dpr;
    s.currentY = e.clientY * s.dpr;
    const action = releaseAction(rectFrom(s.startX, s.startY, s.currentX, s.currentY));
    drawFrame();
    if (action.kind === 'begin') {
      s.submitLocked = true;
      doc.body.dataset.phase = 'submitted';
      invoke('begin_scroll_capture', action.args).catch((error) => {
        console.error('Scroll capture failed:', error);
        closeOverlay();
      });
    } else {
      closeOverlay();
    }
  });
  win.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') closeOverlay();
  });
  // Gestures over the overlay neither scroll nor navigate the view nor open a menu.
  for (const type of ['wheel', 'contextmenu', 'dragstart']) {
    win.addEventListener(type, (e) => {
      e.preventDefault();
      e.stopPropagation();
    }, { capture: true, passive: false });
  }

  init();
  return { state: s, drawFrame };
}
