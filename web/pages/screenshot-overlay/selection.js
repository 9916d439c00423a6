// The selection phase: a drag marks a region, a click picks the window under the pointer, and a
// click on nothing closes the overlay. A region chosen before the picture arrives waits for it.
import { QUEUED_TIMEOUT_MS, canvasPoint, invoke, libs, logWarn, rectFromPoints, s } from './overlay.js';
import { drawFrame } from './frame.js';
import { enterEditPhase } from './phase.js';

export function updateHover() {
  if (s.editRect || (s.isDragging && s.dragMoved) || !libs.pick || s.lastMouse.x < 0) return;
  const win = libs.pick.pickWindowAt(s.lastMouse.x, s.lastMouse.y, s.pickWindows);
  if (win !== s.hoverWin) {
    s.hoverWin = win;
    drawFrame();
  }
}

export function onSelectionDown(e) {
  if (s.submitLocked) return;
  s.lastMouse = { x: e.clientX, y: e.clientY };
  updateHover();
  s.isDragging = true;
  s.dragMoved = false;
  s.dragStart = canvasPoint(e);
  s.dragEnd = s.dragStart;
  s.dragStartCss = { x: e.clientX, y: e.clientY };
}

export function onSelectionMove(e) {
  s.lastMouse = { x: e.clientX, y: e.clientY };
  if (!s.isDragging) {
    updateHover();
    return;
  }
  if (!s.dragMoved) {
    const dx = e.clientX - s.dragStartCss.x;
    const dy = e.clientY - s.dragStartCss.y;
    if (!libs.pick || libs.pick.exceedsDragThreshold(dx, dy)) {
      s.dragMoved = true;
      s.hoverWin = null;
    }
  }
  s.dragEnd = canvasPoint(e);
  drawFrame();
}

export function onSelectionUp(e) {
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
