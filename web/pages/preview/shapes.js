// The clip preview's annotation tools and its rules where they differ from the shared ones
// (editor-shapes.js, annotation-input.js): its text has one size, its arrows end in a filled
// triangle, and a drag counts when it moved more than 3 canvas pixels along either axis.
import { DRAG_COMMIT_MIN_PX } from '/editor-shapes.js';

// The annotation tools a picture clip offers, in toolbar order (names in the registry).
export const PREVIEW_TOOLS = Object.freeze(['arrow', 'rect', 'circle', 'line', 'text']);
export const PREVIEW_TEXT_SIZE = 16;
export const PREVIEW_DRAW_STYLE = Object.freeze({ arrowHead: 'filled' });

export function isCommittableDrag(x1, y1, x2, y2) {
  return Math.abs(x2 - x1) > DRAG_COMMIT_MIN_PX || Math.abs(y2 - y1) > DRAG_COMMIT_MIN_PX;
}
