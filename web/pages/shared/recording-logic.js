// Pure pieces of the recording pages, kept apart so they can be tested without a window.

// Elapsed seconds as mm:ss (minutes grow past 99: 6000 s shows 100:00).
export function formatElapsed(seconds) {
  const s = Math.max(0, Math.floor(Number(seconds) || 0));
  const pad = (n) => String(n).padStart(2, '0');
  return `${pad(Math.floor(s / 60))}:${pad(s % 60)}`;
}

// The rectangle between two drag corners: the smaller corner and the absolute differences.
export function dragRect(x0, y0, x1, y1) {
  return { x: Math.min(x0, x1), y: Math.min(y0, y1), w: Math.abs(x1 - x0), h: Math.abs(y1 - y0) };
}

// A drag stages a region only when it is wider and taller than 10 canvas pixels.
export function isStageable(rect) {
  return rect.w > 10 && rect.h > 10;
}

// Where the size label goes: above the rectangle, or below it when above would leave the top.
export function labelPlacement(rect, labelWidth, dpr) {
  const height = 28 * dpr;
  let top = rect.y - height - 4 * dpr;
  if (top < 0) top = rect.y + rect.h + 4 * dpr;
  return { left: rect.x, top, width: labelWidth, height };
}

// The label's text: the size in logical pixels.
export function sizeLabel(rect, dpr) {
  return `${Math.round(rect.w / dpr)} \u00D7 ${Math.round(rect.h / dpr)}  \u2014  Release to set up recording`;
}

// What the bar shows under its "The recording failed" heading: the native text without its own
// "Recording failed: " (the heading says it in the page's language).
export function failureReason(text) {
  const s = String(text ?? '');
  return s.startsWith('Recording failed: ') ? s.slice('Recording failed: '.length) : s;
}
