import { describe, expect, it, vi } from 'vitest';

import { createClipStore } from '../src/lib/clipStore.js';
import { createPanelEvents } from '../src/lib/panelEvents.js';
import { scriptedInvoke } from './support/scriptedInvoke.js';

const clip = (id, extra = {}) => ({ id, content_type: 'text', text_content: `c${id}`, is_pinned: false, ...extra });

function setup(answers = {}) {
  const { invoke, calls } = scriptedInvoke(answers);
  const store = createClipStore({ invoke, logger: { error() {} }, setTimer: () => {} });
  const applySettings = vi.fn();
  const blurSearch = vi.fn();
  const panel = createPanelEvents({ store, invoke, applySettings, blurSearch });
  const names = () => calls.map(([c]) => c);
  return { store, panel, calls, names, applySettings, blurSearch };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe('context menu', () => {
  it('pauses the hide-on-blur first and leaves the unpause to the command', async () => {
    const s = setup({ show_clip_context_menu: null });
    await s.panel.openContextMenu(clip(7, { is_pinned: true }), 120.5, 33);
    await flush();
    expect(s.calls).toEqual([
      ['set_blur_paused', { paused: true }],
      ['show_clip_context_menu', { clipId: 7, isPinned: true, x: 120.5, y: 33 }],
    ]);
    expect(s.store.getState().contextMenuClipId).toBe(7);
  });

  it('unpauses itself when the menu is refused', async () => {
    const s = setup({ show_clip_context_menu: new Error('no display') });
    await s.panel.openContextMenu(clip(7), 1, 2);
    await flush();
    expect(s.calls.at(-1)).toEqual(['set_blur_paused', { paused: false }]);
  });

  it('opens the menu even when the pause is refused', async () => {
    const s = setup({ set_blur_paused: new Error('Command set_blur_paused not found') });
    await s.panel.openContextMenu(clip(7), 1, 2);
    await flush();
    expect(s.names()).toContain('show_clip_context_menu');
  });

  it.each([
    ['paste', ['paste_clip', { id: 4 }]],
    ['paste_plain', ['paste_clip_plain', { id: 4 }]],
    ['pin', ['toggle_pin', { id: 4 }]],
    ['delete', ['delete_clip', { id: 4 }]],
    ['preview', ['open_preview_window', { id: 4 }]],
  ])('"%s" acts on the remembered clip', async (item, call) => {
    const s = setup({ get_clips: [clip(3), clip(4)] });
    await s.store.actions.fetchClips();
    await s.panel.openContextMenu(clip(4), 0, 0);
    await s.panel.events['context-menu-action'](item);
    await flush();
    expect(s.calls.at(-1)).toEqual(call);
  });

  it('"copy" copies and then hides the panel', async () => {
    const s = setup();
    await s.panel.openContextMenu(clip(4), 0, 0);
    await s.panel.events['context-menu-action']('copy');
    await flush();
    expect(s.calls.slice(-2)).toEqual([['copy_clip', { id: 4 }], ['do_hide_window', {}]]);
    expect(s.store.getState().toastMessage).toBe('Copied to clipboard');
  });

  it('a refused preview (not available yet) stays silent', async () => {
    const s = setup({ open_preview_window: new Error('Command open_preview_window not found') });
    await s.panel.openContextMenu(clip(4), 0, 0);
    await s.panel.events['context-menu-action']('preview');
    await flush();
    expect(s.store.getState().toastMessage).toBe('');
  });

  it('ignores actions before any menu and unknown items', async () => {
    const s = setup();
    await s.panel.events['context-menu-action']('paste');
    expect(s.calls).toEqual([]);
    await s.panel.openContextMenu(clip(4), 0, 0);
    const before = s.calls.length;
    await s.panel.events['context-menu-action']('tray-quit');
    expect(s.calls.length).toBe(before);
  });
});

describe('window events', () => {
  it('a show reloads, reads the settings, selects the first card and reports it', async () => {
    const s = setup({ get_clips: [clip(1), clip(2)], get_settings: { font_size: 14 } });
    await s.store.actions.fetchClips();
    s.store.actions.select(1);
    s.store.actions.setVisible(false);
    s.panel.events['window-will-show']();
    await flush();
    expect(s.names()).toEqual(['get_clips', 'get_clips', 'get_settings', 'track_event']);
    expect(s.calls.at(-1)).toEqual(['track_event', { eventName: 'panel_shown' }]);
    expect(s.applySettings).toHaveBeenCalledWith({ font_size: 14 });
    expect(s.store.getState()).toMatchObject({ visible: true, selected: 0 });
    expect(s.blurSearch).toHaveBeenCalled();
  });

  // The field and the row agree after a show: the kept search text and filter apply to the list
  // loaded again, whatever the history holds by then.
  const history = [clip(1, { is_pinned: true, text_content: 'pinned' }), clip(2, { text_content: 'a note' }),
    clip(3, { content_type: 'image', text_content: null }), clip(4, { text_content: 'NOTE two' })];
  const search = ({ query }) => history.filter((c) => (c.text_content ?? '').toLowerCase().includes(query.trim().toLowerCase()));
  it.each([
    ['no search, no filter', '', null, 'get_clips', [1, 2, 3, 4]],
    ['a kept search', 'note', null, 'search_clips', [2, 4]],
    ['a kept search and filter', 'note', 'pinned', 'search_clips', []],
    ['a kept filter', '', 'image', 'get_clips', [3]],
    ['a search of blanks is no search', '  ', null, 'get_clips', [1, 2, 3, 4]],
  ])('a show with %s lists what the field and the filter say', async (_name, query, filter, command, ids) => {
    let answer = [clip(9)];
    const s = setup({ get_clips: () => answer, search_clips: (args) => (answer === history ? search(args) : answer) });
    await s.store.actions.fetchClips();
    if (query) await s.store.actions.setSearchQuery(query);
    if (filter) s.store.actions.setTypeFilter(filter);
    s.store.actions.setVisible(false);
    answer = history;
    s.panel.events['window-will-show']();
    await flush();
    const loads = s.calls.filter(([c]) => c === 'get_clips' || c === 'search_clips');
    expect(loads.at(-1)[0]).toBe(command);
    if (command === 'search_clips') expect(loads.at(-1)[1]).toEqual({ query, limit: 1000 });
    expect(s.store.getState()).toMatchObject({ searchQuery: query, typeFilter: filter, visible: true });
    expect(s.store.getFiltered().map((c) => c.id)).toEqual(ids);
    expect(s.store.getState().selected).toBe(ids.length ? 0 : -1);
  });

  it('a search text still waiting for its debounce counts at a hide, Escape and a show', async () => {
    const { invoke, calls } = scriptedInvoke({ get_clips: [clip(1)], search_clips: [] });
    const store = createClipStore({ invoke, logger: { error() {} }, setTimer: () => {} });
    let typed = null;
    const flushSearch = vi.fn(() => {
      if (typed !== null) store.actions.setSearchQuery(typed);
      typed = null;
    });
    const panel = createPanelEvents({ store, invoke, applySettings() {}, flushSearch });
    typed = 'abc';
    panel.escape();
    expect(store.getState().searchQuery).toBe('abc');
    typed = 'abcd';
    panel.events['window-will-hide']();
    expect(store.getState().searchQuery).toBe('abcd');
    typed = 'q';
    panel.events['window-will-show']();
    await flush();
    expect(flushSearch).toHaveBeenCalledTimes(3);
    const loads = calls.filter(([c]) => c === 'get_clips' || c === 'search_clips');
    expect(loads.at(-1)).toEqual(['search_clips', { query: 'q', limit: 1000 }]);
  });

  it('clips-synced and a wiped history reload with the kept search', async () => {
    const s = setup({ get_clips: [clip(1)], search_clips: [clip(2)] });
    await s.store.actions.setSearchQuery('x');
    await s.panel.events['clips-synced']({ pulled: 1 });
    await s.panel.events['clipboard-changed'](null);
    expect(s.names().filter((n) => n === 'search_clips')).toHaveLength(3);
    expect(s.names()).not.toContain('get_clips');
  });

  it('each show counts, so that the row starts at its beginning', async () => {
    const s = setup({ get_clips: [clip(1), clip(2)] });
    const before = s.store.getState().shows;
    s.panel.events['window-will-show']();
    s.panel.events['window-will-show']();
    expect(s.store.getState().shows).toBe(before + 2);
  });

  it('a hide request answers with the hide and reports it', async () => {
    const s = setup();
    s.panel.events['window-will-hide']();
    await flush();
    expect(s.calls).toEqual([['do_hide_window', {}], ['track_event', { eventName: 'panel_hidden' }]]);
    expect(s.store.getState().visible).toBe(false);
  });

  it('Escape hides a visible panel once', async () => {
    const s = setup();
    s.panel.escape();
    s.panel.escape();
    expect(s.calls).toEqual([['do_hide_window', {}]]);
  });

  it('clip-updated shows an edited clip in its place at once; a clip not listed is left to the next load', async () => {
    const s = setup({ get_clips: [clip(1, { is_pinned: true }), clip(2), clip(3)] });
    await s.store.actions.fetchClips();
    s.store.actions.select(2);
    const before = s.names().length;
    s.panel.events['clip-updated'](clip(2, { text_content: 'edited in the preview', last_used_at: 'x' }));
    expect(s.store.getState().clips.map((c) => [c.id, c.text_content])).toEqual([[1, 'c1'], [2, 'edited in the preview'], [3, 'c3']]);
    expect(s.store.getState().selected).toBe(2);
    s.panel.events['clip-updated'](clip(9, { text_content: 'not listed' }));
    s.panel.events['clip-updated'](null);
    expect(s.store.getState().clips.map((c) => c.id)).toEqual([1, 2, 3]);
    expect(s.names().length).toBe(before);
  });

  it('clipboard-changed adds a clip; its null reloads; clips-synced reloads', async () => {
    const s = setup({ get_clips: [clip(1)] });
    await s.panel.events['clipboard-changed'](clip(2));
    expect(s.store.getState().clips.map((c) => c.id)).toEqual([2]);
    await s.panel.events['clipboard-changed'](null);
    expect(s.store.getState().clips.map((c) => c.id)).toEqual([1]);
    await s.panel.events['clips-synced']({ pulled: 1 });
    expect(s.names().filter((n) => n === 'get_clips')).toHaveLength(2);
  });
});
