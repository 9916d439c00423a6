// The edit phase's drawing: a press, drag and release with the chosen tool make a shape inside the
// region, a text tool opens the text box, and undo takes the last shape back.
import { canvasPoint, libs, s, textBox } from './overlay.js';
import { drawFrame } from './frame.js';

function clampToEdit(p) {
  const r = s.editRect;
  return { x: Math.min(Math.max(p.x, r.x), r.x + r.w), y: Math.min(Math.max(p.y, r.y), r.y + r.h) };
}

export function commitText() {
  if (!s.pendingText) return;
  const shape = libs.shapes && libs.shapes.buildTextShape({
    pendingPos: s.pendingText, text: textBox.value, color: s.color, width: s.width, cssFontSize: s.fontSize, zoom: 1,
  });
  s.pendingText = null;
  textBox.classList.remove('shown');
  textBox.value = '';
  if (shape) s.shapes.push(shape);
  drawFrame();
}

export function discardText() {
  s.pendingText = null;
  textBox.classList.remove('shown');
  textBox.value = '';
}

export function onEditDown(e) {
  if (!s.tool || s.submitLocked) return;
  commitText();
  const p = clampToEdit(canvasPoint(e));
  const input = libs.shapes.annotationTool(s.tool)?.input;
  if (input === 'text') {
    s.pendingText = p;
    const { TEXT_OVERLAY_OFFSET_X: ox, TEXT_OVERLAY_OFFSET_Y: oy } = libs.shapes;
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

export function onEditMove(e) {
  if (!s.drawing) return;
  const p = clampToEdit(canvasPoint(e));
  s.drawing.x2 = p.x;
  s.drawing.y2 = p.y;
  if (s.drawing.points) s.drawing.points.push(p);
  drawFrame();
}

export function finishDrawing(e) {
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
    if (libs.shapes.isCommittablePath(d.points, s.dpr)) {
      s.shapes.push({ tool: d.tool, color: d.color, width: d.width, points: d.points });
    }
  } else if (libs.shapes.isCommittableDrag(d.x1 / s.dpr, d.y1 / s.dpr, d.x2 / s.dpr, d.y2 / s.dpr)) {
    s.shapes.push({ tool: d.tool, color: d.color, width: d.width, x1: d.x1, y1: d.y1, x2: d.x2, y2: d.y2 });
  }
  drawFrame();
}

export function undo() {
  if (!libs.shapes) return;
  const next = libs.shapes.popUndo(s.shapes);
  if (next === null) return;
  s.shapes = next;
  drawFrame();
}
