// Where the clip row scrolls after a change of the selection or a show.
//
// A show starts the row at its beginning, edge padding included, at once: a smooth scroll from
// wherever the last show left it would paint the old position first and then slide. Later moves
// bring the selected card into view (the nearest edge, keeping the edge padding) smoothly; a
// held key's repeated moves jump, so that the row never trails behind the keys.
//
// offsetForIndex(i): the row offset that shows card i (the list virtualiser's answer), or
// undefined. Returns { left, smooth } or null when the row stays where it is.
export function rowScroll({ showStarted, selected, count, current, offsetForIndex, repeat = false }) {
  if (showStarted) return current === 0 ? null : { left: 0, smooth: false };
  if (selected < 0 || selected >= count) return null;
  const left = offsetForIndex(selected);
  if (left === undefined || Math.abs(left - current) < 1) return null;
  return { left, smooth: !repeat };
}

// What the screen shows of the row: the list and selection of the last frame painted. Digits act
// on it, so that a digit pastes the card that carries that digit on the screen, also when a newer
// list was rendered but not painted yet. committed() is called when React has put a list into the
// page, frame() at the next animation frame, which paints it.
export function createPaintedRow() {
  let painted = { clips: [], selected: -1 };
  let pending = null;
  return {
    committed(clips, selected) {
      pending = { clips, selected };
    },
    frame() {
      if (pending) painted = pending;
      pending = null;
    },
    get: () => painted,
  };
}
