// The page's local storage, which a locked-down web view may refuse: a refused read is no value,
// a refused write keeps the choice for this page only.

export function pageStorage(win) {
  return {
    get(key) {
      try { return win.localStorage.getItem(key); } catch { return null; }
    },
    set(key, value) {
      try { win.localStorage.setItem(key, value); } catch { /* storage refused: the choice lasts this page */ }
    },
  };
}
