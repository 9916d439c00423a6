// The annotation toolbar: placed beside the region, its refusal note, and the tool buttons.
import { canvas, errorLabel, fontSelect, libs, s, toolbar, viewport } from './overlay.js';
import { commitText } from './edit.js';

export function placeToolbarNow() {
  if (!s.editRect || !libs.placement) return;
  const vp = viewport();
  const sel = { x: s.editRect.x / s.dpr, y: s.editRect.y / s.dpr, w: s.editRect.w / s.dpr, h: s.editRect.h / s.dpr };
  const { left, top } = libs.placement.placeToolbar(sel, vp.w, vp.h, toolbar.offsetWidth, toolbar.offsetHeight);
  toolbar.style.left = `${left}px`;
  toolbar.style.top = `${top}px`;
}

export function showError(on) {
  errorLabel.hidden = !on;
  placeToolbarNow();
}

export function setTool(tool) {
  commitText();
  s.tool = s.tool === tool ? null : tool;
  for (const b of toolbar.querySelectorAll('[data-tool]')) b.classList.toggle('active', b.dataset.tool === s.tool);
  fontSelect.hidden = libs.shapes?.annotationTool(s.tool)?.input !== 'text';
  canvas.style.cursor = s.tool ? 'crosshair' : 'default';
  placeToolbarNow();
}
