// The panel's one store: the clips as last loaded, searched or announced, the search text, the
// type filter, the selection and the toast. Every component reads it; its actions talk to the
// native side through `invoke`.
import { errorText } from '../../pages/shared/bridge.js';
import { clampSelection, selectionAfterDelete } from './selection.js';

export const FILTERS = ['text', 'html', 'image', 'file_path', 'pinned'];
export const TOAST_MS = 1500;
// The most clips one list request asks for.
export const LIST_LIMIT = 1000;

export function filterClips(clips, typeFilter) {
  if (!typeFilter) return clips;
  if (typeFilter === 'pinned') return clips.filter((c) => c.is_pinned);
  return clips.filter((c) => c.content_type === typeFilter);
}

const SUMMARY_KEYS = ['id', 'content_type', 'text_content', 'has_image', 'source_app', 'created_at', 'last_used_at',
  'use_count', 'is_pinned', 'text_truncated', 'file_count'];

// Whether a text contains the search text the way the native search compares: ASCII letters
// regardless of case, everything else exactly.
const asciiLower = (text) => text.replace(/[A-Z]+/g, (m) => m.toLowerCase());
export function matchesSearch(text, query) {
  if (typeof text !== 'string') return false;
  return asciiLower(text).includes(asciiLower(query));
}

// The list with a newly announced clip in its place: after the pinned clips unless it is pinned
// itself (the order a reload gives: pinned first, then the most recently used), any older entry
// with its id removed. Without a search the unpinned clips beyond the history size are dropped, as
// the native side prunes them right after announcing the clip; no list grows past LIST_LIMIT.
export function withNewClip(clips, clip, { maxClips = 0, searching = false } = {}) {
  const rest = clips.filter((c) => c.id !== clip.id);
  let at = 0;
  if (!clip.is_pinned) while (at < rest.length && rest[at].is_pinned) at++;
  let next = [...rest.slice(0, at), clip, ...rest.slice(at)];
  if (!searching && maxClips > 0) {
    let unpinned = 0;
    next = next.filter((c) => c.is_pinned || ++unpinned <= maxClips);
  }
  return next.length > LIST_LIMIT ? next.slice(0, LIST_LIMIT) : next;
}

// Two lists with the same clips in the same order. A reload that finds the history unchanged (the
// usual case at a show) keeps the current list, so nothing is rendered again.
export function sameClips(a, b) {
  if (a === b) return true;
  if (!Array.isArray(a) || !Array.isArray(b) || a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) {
    const x = a[i];
    const y = b[i];
    for (const key of SUMMARY_KEYS) {
      if (x[key] !== y[key]) return false;
    }
  }
  return true;
}

// frames: a frame clock (frameClock.js) that paces the keys' selection moves; without one each
// applies at once.
export function createClipStore({ invoke, logger, setTimer = setTimeout, frames = null }) {
  let state = {
    clips: [],
    searchQuery: '',
    typeFilter: null,
    isLoading: false,
    lastDeletedIndex: null,
    toastMessage: '',
    contextMenuClipId: null,
    selected: -1,
    visible: true,
    hotkey: '',
    // The history size of the settings (0 while unknown).
    maxClips: 0,
    // Counts the shows, so that the row can start each one at its beginning.
    shows: 0,
    // Whether the last selection move came from a held key.
    moveRepeat: false,
  };
  // The filtered list of the current state, made again only when the clips or the filter change.
  let filtered = state.clips;
  const listeners = new Set();
  // Only the newest list request may replace the clips: a slow load must not overwrite the
  // answer of a search typed after it.
  let listRequest = 0;
  let toastSerial = 0;
  // The keys' selection moves: one is rendered at once, and until the frame showing it has been
  // painted later moves wait, only the last one kept ({ index, repeat } or null). So at most one
  // move is rendered per frame however many presses arrive (a held key on a busy machine), and no
  // queue of renders is left to drain after the key goes up.
  let queuedMove = null;
  let moveUnpainted = false;

  const set = (patch, { deleted = false } = {}) => {
    const prev = state;
    const prevLength = filtered.length;
    state = { ...state, ...patch };
    // Selection moves, toasts and visibility leave the list as it is.
    if (state.clips !== prev.clips || state.typeFilter !== prev.typeFilter) {
      filtered = filterClips(state.clips, state.typeFilter);
    }
    const length = filtered.length;
    let selected = state.selected;
    if (state.typeFilter !== prev.typeFilter || state.searchQuery !== prev.searchQuery) {
      queuedMove = null;
      selected = length ? 0 : -1;
    } else if (deleted && state.lastDeletedIndex !== null) {
      queuedMove = null;
      selected = selectionAfterDelete(state.lastDeletedIndex, length);
    } else if (length !== prevLength) {
      selected = clampSelection(selected, length);
    }
    if (selected !== state.selected) state = { ...state, selected };
    listeners.forEach((l) => l());
  };

  const showToast = (message) => {
    const serial = ++toastSerial;
    set({ toastMessage: message });
    // Each toast clears itself only: a newer toast keeps its own full time.
    setTimer(() => {
      if (toastSerial === serial) set({ toastMessage: '' });
    }, TOAST_MS);
  };

  const loadList = async (command, args, onError) => {
    const mine = ++listRequest;
    set({ isLoading: true });
    try {
      const clips = await invoke(command, args);
      if (mine !== listRequest) return;
      const next = Array.isArray(clips) ? clips : [];
      set({ clips: sameClips(state.clips, next) ? state.clips : next, isLoading: false });
    } catch (e) {
      if (mine !== listRequest) return;
      set({ isLoading: false });
      onError(e);
    }
  };

  const find = (id) => state.clips.find((c) => c.id === id);

  const actions = {
    fetchClips: () =>
      loadList('get_clips', { limit: LIST_LIMIT, offset: 0 }, (e) => showToast(`Failed to load clips: ${errorText(e)}`)),

    searchClips: (text) => loadList('search_clips', { query: text, limit: LIST_LIMIT }, () => {}),

    // The list again as the search field and the filter say: the search results while a search
    // text is kept, else the history.
    reload() {
      const query = state.searchQuery;
      return query.trim() === '' ? actions.fetchClips() : actions.searchClips(query);
    },

    setSearchQuery(text) {
      set({ searchQuery: text });
      return text.trim() === '' ? actions.fetchClips() : actions.searchClips(text);
    },

    setTypeFilter(key) {
      const next = state.typeFilter === key ? null : key;
      set({ typeFilter: next });
      invoke('track_event', { eventName: 'filter_changed', properties: { filter: next ?? 'all' } }).catch(() => {});
    },

    async deleteClip(id) {
      const position = filtered.findIndex((c) => c.id === id);
      try {
        await invoke('delete_clip', { id });
      } catch (e) {
        showToast(`Delete failed: ${errorText(e)}`);
        return;
      }
      const clips = state.clips.filter((c) => c.id !== id);
      if (position >= 0) set({ clips, lastDeletedIndex: position }, { deleted: true });
      else set({ clips });
    },

    async copyClip(id) {
      try {
        await invoke('copy_clip', { id });
        showToast('Copied to clipboard');
      } catch {
        // A failed copy shows nothing.
      }
    },

    async pasteClip(id) {
      try {
        await invoke('paste_clip', { id });
      } catch (e) {
        logger.error('clipStore', 'paste_clip failed', e);
        showToast(`Paste failed: ${errorText(e)}`);
      }
    },

    async pasteClipPlain(id) {
      try {
        await invoke('paste_clip_plain', { id });
      } catch {
        // Silent, as a menu action.
      }
    },

    async togglePin(id) {
      try {
        const pinned = await invoke('toggle_pin', { id });
        set({ clips: state.clips.map((c) => (c.id === id ? { ...c, is_pinned: Boolean(pinned) } : c)) });
      } catch (e) {
        showToast(`Pin failed: ${errorText(e)}`);
      }
    },

    async clearHistory() {
      try {
        await invoke('clear_history', {});
        set({ clips: state.clips.filter((c) => c.is_pinned) });
      } catch (e) {
        showToast(`Clear failed: ${errorText(e)}`);
      }
    },

    // A clip announced by "clipboard-changed", in the place a reload would give it, replacing any
    // entry with its id. While a search text is kept only a matching clip joins the results, so
    // that the row always shows what the field says; a clip whose text came cut short and does
    // not match in the part at hand is left to the search itself. Null (the whole history was
    // wiped) reloads the list.
    addClip(clip) {
      if (clip === null || clip === undefined || typeof clip !== 'object') {
        return actions.reload();
      }
      const query = state.searchQuery;
      const searching = query.trim() !== '';
      if (searching && !matchesSearch(clip.text_content, query)) {
        const clips = state.clips.filter((c) => c.id !== clip.id);
        if (clips.length !== state.clips.length) set({ clips });
        return clip.text_truncated ? actions.reload() : undefined;
      }
      set({ clips: withNewClip(state.clips, clip, { maxClips: state.maxClips, searching }) });
      return undefined;
    },

    // A clip changed in place (its text edited in the preview): its card shows the new summary
    // where it stands; a clip the list does not hold is left to the next load.
    updateClip(clip) {
      if (!clip || typeof clip !== 'object' || !state.clips.some((c) => c.id === clip.id)) return;
      set({ clips: state.clips.map((c) => (c.id === clip.id ? clip : c)) });
    },

    showToast,
    // repeat: the move comes from a held key.
    select(index, { repeat = false } = {}) {
      queuedMove = null;
      set({ selected: clampSelection(index, filtered.length), moveRepeat: repeat });
    },
    // A move by a key: rendered at once unless a rendered move waits for its frame to be painted.
    moveSelection(index, { repeat = false } = {}) {
      if (!frames) {
        actions.select(index, { repeat });
        return;
      }
      if (moveUnpainted) {
        queuedMove = { index, repeat };
        return;
      }
      queuedMove = null;
      moveUnpainted = true;
      set({ selected: clampSelection(index, filtered.length), moveRepeat: repeat });
      frames.afterPaint(() => {
        moveUnpainted = false;
        const move = queuedMove;
        if (move) actions.moveSelection(move.index, { repeat: move.repeat });
      });
    },
    // A waiting move lands now: the other keys act on the card the moves went to.
    settleSelection() {
      if (queuedMove) actions.select(queuedMove.index, { repeat: queuedMove.repeat });
    },
    setVisible(visible) {
      set({ visible });
    },
    setHotkey(hotkey) {
      set({ hotkey });
    },
    setMaxClips(maxClips) {
      if (Number.isFinite(maxClips) && maxClips >= 0) set({ maxClips });
    },
    // A show: the first card selected, the row back at its start, the list again as the kept
    // search text and filter say.
    shown() {
      queuedMove = null;
      set({ visible: true, selected: clampSelection(0, filtered.length), shows: state.shows + 1, moveRepeat: false });
      return actions.reload();
    },
    setContextMenuClip(id) {
      set({ contextMenuClipId: id });
    },
  };

  return {
    getState: () => state,
    getFiltered: () => filtered,
    // The card the keys' moves go to: a waiting move's, else the selected one.
    selectionTarget: () => (queuedMove ? clampSelection(queuedMove.index, filtered.length) : state.selected),
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    actions,
  };
}
