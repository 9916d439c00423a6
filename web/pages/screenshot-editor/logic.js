// The screenshot editor's decisions that do not need a page.

// The annotation tools the editor offers, in toolbar order (names in the registry, editor-shapes.js).
export const EDITOR_TOOLS = Object.freeze(['arrow', 'rect', 'circle', 'line', 'brush', 'mosaic', 'text']);

// Above this many pixels the editor works on a reduced copy: the decoded picture and the canvas
// together stay near 130 MB.
export const PIXEL_CAP = 16 * 1024 * 1024;

// The reduced size of a picture above the cap, or null when it fits.
export function downsampleSize(width, height) {
  const total = width * height;
  if (total <= PIXEL_CAP) return null;
  const scale = Math.sqrt(PIXEL_CAP / total);
  return { width: Math.max(1, Math.floor(width * scale)), height: Math.max(1, Math.floor(height * scale)) };
}

// A double-click copies and closes only when nothing else claims it: no armed tool, no stroke,
// no text recognition shown or loading (then it reaches zoom and pan, which fits the view).
export function quickCopyAllowed({ toolArmed, drawing, ocrShown, ocrLoading }) {
  return !toolArmed && !drawing && !ocrShown && !ocrLoading;
}

// A click on the recognition button while its previous click still waits does nothing.
export function createClickGuard() {
  let busy = false;
  return async (work) => {
    if (busy) return false;
    busy = true;
    try {
      await work();
    } finally {
      busy = false;
    }
    return true;
  };
}
