// The two phases of a session: selecting a region, then editing it with the toolbar shown. The
// phase is marked on the body.
import { canvas, errorLabel, fontSelect, libs, s, textBox, toolbar } from './overlay.js';
import { drawFrame } from './frame.js';
import { placeToolbarNow, showError } from './toolbar.js';
import { cropFallback } from './submit.js';

// The session's phase on the body, for outside tools (tests, accessibility checks).
export function markPhase() {
  document.body.dataset.backdrop = s.img ? 'loaded' : 'none';
  document.body.dataset.phase = s.editRect ? 'editing' : 'selecting';
}

export function leaveEditPhase() {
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

export function enterEditPhase(rect) {
  if (!libs.shapes || !libs.placement || !s.img) {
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
