// The screenshot overlay's shared parts: the page's elements, its session state, the bridge and
// the logger, and the conversions between page and canvas pixels.
import { BRIDGE_UNAVAILABLE, bridge, makeInvoke } from '../shared/bridge.js';

export const TAG = 'screenshot-overlay';
export const DIM = 'rgba(0, 0, 0, 0.35)';
export const ACCENT = '#0F7FFF';
export const LABEL_FILL = 'rgba(15, 127, 255, 0.9)';
export const QUEUED_TIMEOUT_MS = 4000;
export const CLEAR_WIPE_MS = 250;

export const log = globalThis.nbLogger;
export { bridge };
export const invoke = makeInvoke(undefined, () => BRIDGE_UNAVAILABLE);
export const errorText = (e) => (typeof e === 'string' ? e : (e && e.message) || String(e));
export const logWarn = (msg, extra) => { if (log) log.warn(TAG, msg, extra); };
export const logError = (msg, extra) => { if (log) log.error(TAG, msg, extra); };

// The shared scripts the page loads on demand: window-pick.js, editor-shapes.js and
// toolbar-placement.js, null until they are there.
export const libs = { pick: null, shapes: null, placement: null };

export const $ = (id) => document.getElementById(id);
export const canvas = $('canvas');
export const ctx = canvas.getContext('2d');
export const toolbar = $('toolbar');
export const errorLabel = $('error');
export const fontSelect = $('font-size');
export const textBox = $('text-box');

export const s = {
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

// The native session's number from "screenshot-overlay-show": until the page has painted that
// session's picture, the window shows the picture itself (dimmed as this page dims it); the page
// says when it has taken over.
export const native = { session: null };

export const viewport = () => ({ w: window.innerWidth, h: window.innerHeight });
export const deviceRatio = () => window.devicePixelRatio || 1;

export function sizeCanvas(width, height) {
  canvas.width = Math.max(1, Math.round(width));
  canvas.height = Math.max(1, Math.round(height));
  canvas.style.width = `${viewport().w}px`;
  canvas.style.height = `${viewport().h}px`;
}

export function rectFromPoints(a, b) {
  return { x: Math.min(a.x, b.x), y: Math.min(a.y, b.y), w: Math.abs(b.x - a.x), h: Math.abs(b.y - a.y) };
}

export function canvasPoint(e) {
  return { x: e.clientX * s.dpr, y: e.clientY * s.dpr };
}
