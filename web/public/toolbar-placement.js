// Where the overlay's toolbar goes next to a selection (CSS pixels): right-aligned below it,
// else above it, else inside along its bottom edge; always inside the viewport.

const MARGIN = 8;

export function placeToolbar(selection, viewportWidth, viewportHeight, toolbarWidth, toolbarHeight) {
  const right = selection.x + selection.w;
  const bottom = selection.y + selection.h;
  const left = Math.max(MARGIN, Math.min(right - toolbarWidth, viewportWidth - toolbarWidth - MARGIN));
  let top;
  const below = bottom + MARGIN;
  const above = selection.y - toolbarHeight - MARGIN;
  if (below >= MARGIN && below + toolbarHeight + MARGIN <= viewportHeight) {
    top = below;
  } else if (above >= MARGIN) {
    top = above;
  } else {
    top = bottom - toolbarHeight - MARGIN;
  }
  top = Math.max(MARGIN, Math.min(top, viewportHeight - toolbarHeight - MARGIN));
  return { left, top };
}
