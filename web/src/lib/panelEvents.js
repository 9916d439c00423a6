// The panel's answers to native events and to the clip context menu.

export const TRACKED = { shown: 'panel_shown', hidden: 'panel_hidden' };

const quiet = (promise) => Promise.resolve(promise).catch(() => {});

// mark(name): a User Timing mark, so that the time from a show to painted cards can be measured.
export function createPanelEvents({
  store,
  invoke,
  applySettings,
  blurSearch = () => {},
  // Hands a search text still waiting for its debounce to the store.
  flushSearch = () => {},
  afterFrame = (fn) => fn(),
  mark = () => {},
}) {
  const { actions } = store;

  const events = {
    'clipboard-changed': (payload) => actions.addClip(payload),
    'clip-updated': (payload) => actions.updateClip(payload),
    'clips-synced': () => actions.reload(),
    'window-will-show': () => {
      flushSearch();
      afterFrame(() => mark('nimbrel:panel-shown'));
      // The kept search text and filter apply to the list loaded again, so that the field and
      // the row agree.
      Promise.resolve(actions.shown()).then(() => afterFrame(() => afterFrame(() => mark('nimbrel:cards-painted'))));
      quiet(invoke('get_settings', {}).then((settings) => applySettings(settings)));
      afterFrame(blurSearch);
      quiet(invoke('track_event', { eventName: TRACKED.shown }));
    },
    'window-will-hide': () => {
      flushSearch();
      actions.setVisible(false);
      quiet(invoke('do_hide_window', {}));
      quiet(invoke('track_event', { eventName: TRACKED.hidden }));
    },
    'context-menu-action': (payload) => {
      const id = store.getState().contextMenuClipId;
      if (id === null || id === undefined) return undefined;
      switch (payload) {
        case 'paste':
          return actions.pasteClip(id);
        case 'paste_plain':
          return actions.pasteClipPlain(id);
        case 'copy':
          return actions.copyClip(id).then(() => quiet(invoke('do_hide_window', {})));
        case 'pin':
          return actions.togglePin(id);
        case 'preview':
          return quiet(invoke('open_preview_window', { id }));
        case 'delete':
          return actions.deleteClip(id);
        default:
          return undefined;
      }
    },
  };

  // Right click on a card: the menu is native; while it is open the panel must not hide on the
  // focus it loses to the menu. The command answers when the menu closes and clears the pause
  // itself; a refused call leaves the pause to the page.
  async function openContextMenu(clip, x, y) {
    actions.setContextMenuClip(clip.id);
    await quiet(invoke('set_blur_paused', { paused: true }));
    invoke('show_clip_context_menu', { clipId: clip.id, isPinned: Boolean(clip.is_pinned), x, y }).catch(() =>
      quiet(invoke('set_blur_paused', { paused: false })),
    );
  }

  // Escape anywhere: hide the panel now.
  function escape() {
    if (!store.getState().visible) return;
    flushSearch();
    actions.setVisible(false);
    quiet(invoke('do_hide_window', {}));
  }

  return { events, openContextMenu, escape };
}
