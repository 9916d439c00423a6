// The screenshot overlay: the frozen monitor dimmed, a region dragged or a window picked, then an
// annotation toolbar; Confirm flattens the region with its shapes and sends it to the clipboard.
// The page is reused across sessions and resets itself on the session events.
import {
  $, bridge, canvas, canvasPoint, fontSelect, invoke, libs, logError, s, sizeCanvas, textBox, toolbar, viewport,
} from './overlay.js';
import { drawFrame } from './frame.js';
import { commitText, discardText, finishDrawing, onEditDown, onEditMove, undo } from './edit.js';
import { placeToolbarNow, setTool } from './toolbar.js';
import { confirm, switchMode } from './submit.js';
import { clearSession, reportPainted, resetSession, restoreEdit } from './session.js';
import { onSelectionDown, onSelectionMove, onSelectionUp, updateHover } from './selection.js';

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

import('/window-pick.js').then((m) => { libs.pick = m; updateHover(); }, (e) => logError('window-pick.js load failed', e));
Promise.all([import('/editor-shapes.js'), import('/toolbar-placement.js')]).then(([shapes, place]) => {
  libs.shapes = shapes;
  libs.placement = place;
}, (e) => logError('edit-phase module load failed', e));
import('/i18n.js').then(async (i18n) => {
  await i18n.initI18n();
  i18n.applyDom(document);
  placeToolbarNow();
}).catch(() => {});

resetSession();
