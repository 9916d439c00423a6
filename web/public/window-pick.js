// Hit testing of the overlay's window list (CSS pixels, front to back).

export const DRAG_THRESHOLD_PX = 4;

// The first window containing the point (right and bottom edges excluded), or null.
export function pickWindowAt(x, y, windows) {
  if (!Array.isArray(windows)) return null;
  for (const w of windows) {
    if (!w) continue;
    if (x >= w.x && x < w.x + w.w && y >= w.y && y < w.y + w.h) return w;
  }
  return null;
}

// Per axis, strictly greater: a press that travels 4 px is still a click.
export function exceedsDragThreshold(dx, dy, threshold = DRAG_THRESHOLD_PX) {
  return Math.abs(dx) > threshold || Math.abs(dy) > threshold;
}
