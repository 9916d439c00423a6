// What the keystroke overlay shows: one pill per polled event, the newest six at most.

export const MAX_PILLS = 6;

// The pill an event [kind, text] becomes: clicks are drawn red, everything else as a key.
export function pillFor(event) {
  const [kind, text] = Array.isArray(event) ? event : [];
  return { text: String(text ?? ''), click: kind === 'click' };
}

// Adds the polled events to the shown pills (oldest first); returns the pills to show and those
// pushed out, oldest first.
export function addPills(shown, events, max = MAX_PILLS) {
  const all = [...shown, ...(events || []).map(pillFor)];
  const cut = Math.max(0, all.length - max);
  return { shown: all.slice(cut), removed: all.slice(0, cut) };
}

// The pills' corner radius and how far their shadow reaches, as the page's style draws them.
export const PILL_RADIUS = 8;
export const SHADOW_REACH = 12;

// The part of the window that shows, as [x, y, w, h] rectangles in page pixels, for the pills'
// boxes {x, y, w, h}. Without a compositor the window is opaque wherever it is not cut away: only
// the pills show, their rounded corners stepped row by row so that no corner pixel of the window
// covers the screen. With a compositor the window is see-through: each box with its shadow.
export function overlayShape(boxes, { opaque, radius = PILL_RADIUS, shadow = SHADOW_REACH } = {}) {
  if (!opaque) return boxes.map((b) => [b.x - shadow, b.y - shadow, b.w + 2 * shadow, b.h + 2 * shadow]);
  const rects = [];
  for (const b of boxes) {
    const r = Math.max(0, Math.min(radius, Math.floor(b.w / 2), Math.floor(b.h / 2)));
    if (b.h - 2 * r > 0) rects.push([b.x, b.y + r, b.w, b.h - 2 * r]);
    for (let i = 0; i < r; i++) {
      // The row's outer edge crosses the corner's circle this far in from the side: a pixel the
      // circle only partly covers stays out.
      const dy = r - i;
      const inset = Math.ceil(r - Math.sqrt(r * r - dy * dy));
      if (b.w - 2 * inset <= 0) continue;
      rects.push([b.x + inset, b.y + i, b.w - 2 * inset, 1]);
      rects.push([b.x + inset, b.y + b.h - 1 - i, b.w - 2 * inset, 1]);
    }
  }
  return rects;
}
