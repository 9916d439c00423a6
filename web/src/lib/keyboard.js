// The panel's keyboard: which action a key press asks for. The caller applies the action and
// cancels the browser's default when `prevent` is set.

// ev: { key, ctrlKey, metaKey, shiftKey, altKey }; ctx: { inTextField, count, selected, searchText }
// (searchText: what the search field holds).
// Returns null for a key the panel leaves alone, otherwise { action, index?, prevent }.
export function resolveKey(ev, { inTextField, count, selected, searchText = '' }) {
  if (count === 0) return null;
  const key = ev.key;
  const mod = ev.ctrlKey || ev.metaKey;

  if (inTextField) {
    if (key === 'Enter') return { action: 'paste', index: selected, prevent: true };
    if (key === 'Escape') return { action: 'blurSearch', prevent: false };
    return null;
  }

  switch (key) {
    case 'Home':
      return { action: 'select', index: 0, prevent: true };
    case 'End':
      return { action: 'select', index: count - 1, prevent: true };
    case 'ArrowLeft':
      return { action: 'select', index: Math.max(0, selected - 1), prevent: true };
    case 'ArrowRight':
      return { action: 'select', index: Math.min(count - 1, selected + 1), prevent: true };
    case 'Enter':
      return { action: 'paste', index: selected, prevent: true };
    case 'Tab':
      return { action: 'focusSearch', prevent: true };
    case 'Backspace':
      // Under a kept search Backspace goes on editing the search text, as it did before the
      // focus left the field: it never deletes a clip the user only meant to un-type.
      if (searchText !== '') return { action: 'searchBackspace', prevent: true };
      return { action: 'delete', index: selected, prevent: true };
    case 'Delete':
      return { action: 'delete', index: selected, prevent: true };
    default:
      break;
  }
  const lower = typeof key === 'string' ? key.toLowerCase() : '';
  if (mod && lower === 'c') return { action: 'copy', index: selected, prevent: true };
  if (mod && ev.shiftKey && lower === 'v') return { action: 'paste', index: selected, prevent: true };
  if (mod && lower === 'p') return { action: 'pin', index: selected, prevent: true };
  if (!mod && /^[1-9]$/.test(key)) {
    const index = Number(key) - 1;
    // A digit past the last card is typed into the search field like any other character.
    if (index < count) return { action: 'paste', index, prevent: true };
  }
  if (key === '?' && ev.shiftKey) return { action: 'settings', prevent: true };
  if (typeof key === 'string' && [...key].length === 1 && !mod && !ev.altKey) {
    return { action: 'focusSearch', prevent: false };
  }
  return null;
}

// Runs fn once the key pressed with `code` is released (or after `timeoutMs`, for a release that
// never comes). Actions that hide the panel wait for it: WebKit delivers a key's press and release
// to the page one after the other, and a window hidden in between drops the next key press after
// it shows again (the first letter typed into the search field would be lost).
export function afterRelease(target, code, fn, { timeoutMs = 300, setTimer = setTimeout, clearTimer = clearTimeout } = {}) {
  let done = false;
  let timer = null;
  const finish = () => {
    if (done) return;
    done = true;
    target.removeEventListener('keyup', onUp, true);
    clearTimer(timer);
    fn();
  };
  const onUp = (e) => {
    if (e.code === code) finish();
  };
  target.addEventListener('keyup', onUp, true);
  timer = setTimer(finish, timeoutMs);
}

// A held key's repeats that waited in the system's queue (a busy machine hands them to the page in
// a burst, well after they were typed) keep the selection moving after the key is released. A
// repeat older than staleMs is dropped unless no move landed for staleMs, so a held key still
// moves on a slow machine but stops when the user lets go. Ages on another clock count as fresh.
export function isStaleRepeat(ev, { now, lastMoveAt, staleMs = 100 }) {
  if (!ev.repeat) return false;
  const age = now - ev.timeStamp;
  if (!(age > staleMs) || age > 60000) return false;
  return now - lastMoveAt < staleMs;
}
