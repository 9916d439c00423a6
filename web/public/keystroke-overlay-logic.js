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
