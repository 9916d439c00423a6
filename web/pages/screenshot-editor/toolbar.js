// The editor's drawing controls: the text sizes, and the colour and line width the tools start
// with, the width shown beside its slider.
import {
  DEFAULT_DRAW_COLOR, DEFAULT_DRAW_WIDTH, DEFAULT_FONT_SIZE, DRAW_WIDTH_MAX, DRAW_WIDTH_MIN, EDITOR_FONT_SIZES,
} from '/editor-shapes.js';

export function fillDrawingControls(el) {
  for (const size of EDITOR_FONT_SIZES) {
    const o = document.createElement('option');
    o.value = String(size);
    o.textContent = String(size);
    if (size === DEFAULT_FONT_SIZE) o.selected = true;
    el.font.append(o);
  }
  el.color.value = DEFAULT_DRAW_COLOR;
  el.width.min = String(DRAW_WIDTH_MIN);
  el.width.max = String(DRAW_WIDTH_MAX);
  el.width.value = String(DEFAULT_DRAW_WIDTH);
  el.widthLabel.textContent = `${DEFAULT_DRAW_WIDTH}px`;
}

export function followWidth(el) {
  el.width.addEventListener('input', () => {
    el.widthLabel.textContent = `${el.width.value}px`;
  });
}
