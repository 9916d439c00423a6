import { describe, expect, it, vi } from 'vitest';

import { createClipStore, filterClips, matchesSearch } from '../src/lib/clipStore.js';
import { scriptedInvoke } from './support/scriptedInvoke.js';

const clip = (id, content_type = 'text', extra = {}) => ({
  id,
  content_type,
  text_content: content_type === 'image' ? null : `clip ${id}`,
  has_image: content_type === 'image',
  source_app: null,
  created_at: '2026-01-01T00:00:00+00:00',
  last_used_at: '2026-01-01T00:00:00+00:00',
  use_count: 1,
  is_pinned: false,
  ...extra,
});

// A store over a scripted native side (see scriptedInvoke).
function setup(answers = {}) {
  const { invoke, calls } = scriptedInvoke(answers);
  const timers = [];
  const logger = { error: vi.fn() };
  const store = createClipStore({ invoke, logger, setTimer: (fn, ms) => timers.push({ fn, ms }) });
  return { store, calls, timers, logger, state: () => store.getState(), ids: () => store.getFiltered().map((c) => c.id) };
}

async function loaded(clips, answers = {}) {
  const s = setup({ get_clips: clips, ...answers });
  await s.store.actions.fetchClips();
  return s;
}

describe('addClip', () => {
  // As a load gives it: pinned first, then the most recently used.
  const pinned = clip(1, 'file_path', { is_pinned: true });
  const list = [pinned, clip(3), clip(2, 'image')];
  it.each([
    ['a new copy goes after the pinned cards', null, '', 0, clip(4), [1, 4, 3, 2]],
    ['a pinned clip goes first', null, '', 0, clip(5, 'text', { is_pinned: true }), [5, 1, 3, 2]],
    ['a known id moves to its new place once', null, '', 0, clip(2, 'image', { use_count: 2 }), [1, 2, 3]],
    ['a copy that does not match the filter is kept behind it', 'image', '', 0, clip(4), [2]],
    ['the pinned filter sees a pinned new clip', 'pinned', '', 0, clip(5, 'text', { is_pinned: true }), [5, 1]],
    ['the oldest unpinned clip goes as the history is pruned', null, '', 2, clip(4), [1, 4, 3]],
    ['pinned clips do not count against the history size', null, '', 2, clip(5, 'text', { is_pinned: true }), [5, 1, 3, 2]],
    ['a copy matching the search joins the results', null, 'CLIP 4', 0, clip(4), [1, 4, 3, 2]],
    ['a copy not matching the search stays out of the results', null, 'zzz', 0, clip(4), [1, 3, 2]],
  ])('%s', async (_name, filter, query, maxClips, added, ids) => {
    const s = await loaded(list, { search_clips: list });
    s.store.actions.setMaxClips(maxClips);
    if (query) await s.store.actions.setSearchQuery(query);
    if (filter) s.store.actions.setTypeFilter(filter);
    s.store.actions.addClip(added);
    expect(s.ids()).toEqual(ids);
    const all = s.state().clips;
    expect(all.filter((c) => c.id === added.id)).toHaveLength(ids.includes(added.id) || filter ? 1 : 0);
    // Pinned first, always.
    expect(all.map((c) => c.is_pinned)).toEqual([...all.map((c) => c.is_pinned)].sort((a, b) => b - a));
    expect(s.state().selected).toBe(ids.length ? 0 : -1);
  });

  it('a cut-short text that does not match in its visible part is left to the search', async () => {
    const s = await loaded([clip(1)], { search_clips: () => [clip(7, 'text', { text_content: 'a…', text_truncated: true }), clip(1)] });
    await s.store.actions.setSearchQuery('clip');
    const searches = () => s.calls.filter(([c]) => c === 'search_clips').length;
    expect(searches()).toBe(1);
    await s.store.actions.addClip(clip(7, 'text', { text_content: 'a…', text_truncated: true }));
    expect(searches()).toBe(2);
    expect(s.ids()).toEqual([7, 1]);
  });

  it('no list grows past the list limit', async () => {
    const many = Array.from({ length: 1000 }, (_, i) => clip(1000 - i));
    const s = await loaded(many);
    s.store.actions.addClip(clip(2000));
    expect(s.ids()).toHaveLength(1000);
    expect(s.ids()[0]).toBe(2000);
    expect(s.ids().at(-1)).toBe(2);
  });

  it.each([[null], [undefined]])('a payload of %s reloads the list instead of adding a card', async (payload) => {
    let answer = [clip(2), clip(1)];
    const s = await loaded(() => answer);
    answer = [];
    await s.store.actions.addClip(payload);
    expect(s.calls.filter(([c]) => c === 'get_clips')).toHaveLength(2);
    expect(s.state().clips).toEqual([]);
    expect(s.state().selected).toBe(-1);
  });
});

describe('selection', () => {
  it.each([
    ['the first card after a load', [1, 2, 3], null, 0],
    ['the last card of three', [1, 2, 3], 2, 1],
    ['the middle card of three', [1, 2, 3], 1, 1],
    ['the first card of three', [1, 2, 3], 0, 0],
    ['the only card', [1], 0, -1],
  ])('after deleting %s', async (_name, ids, deleteAt, expected) => {
    const s = await loaded(ids.map((id) => clip(id)));
    if (deleteAt !== null) {
      s.store.actions.select(deleteAt);
      await s.store.actions.deleteClip(ids[deleteAt]);
    }
    expect(s.state().selected).toBe(expected);
  });

  it('deleting keeps the position in the filtered list', async () => {
    const s = await loaded([clip(1), clip(2, 'image'), clip(3), clip(4, 'image'), clip(5, 'image')]);
    s.store.actions.setTypeFilter('image');
    s.store.actions.select(1);
    await s.store.actions.deleteClip(4);
    expect(s.ids()).toEqual([2, 5]);
    expect(s.state().selected).toBe(1);
    expect(s.state().lastDeletedIndex).toBe(1);
  });

  it('a changed filter or search selects the first card; a shorter list clamps', async () => {
    const s = await loaded([clip(1), clip(2), clip(3), clip(4)], { search_clips: [clip(1), clip(2)] });
    s.store.actions.select(3);
    s.store.actions.setTypeFilter('html');
    expect(s.state().selected).toBe(-1);
    s.store.actions.setTypeFilter('html');
    expect(s.state().selected).toBe(0);
    s.store.actions.select(3);
    await s.store.actions.setSearchQuery('clip');
    expect(s.ids()).toEqual([1, 2]);
    expect(s.state().selected).toBe(0);
    s.store.actions.select(1);
    s.store.actions.addClip(clip(9));
    expect(s.state().selected).toBe(1);
  });

  it('a failed delete keeps the card and shows the error', async () => {
    const s = await loaded([clip(1), clip(2)], { delete_clip: new Error('database is locked') });
    s.store.actions.select(1);
    await s.store.actions.deleteClip(2);
    expect(s.ids()).toEqual([1, 2]);
    expect(s.state().selected).toBe(1);
    expect(s.state().toastMessage).toBe('Delete failed: database is locked');
  });
});

describe('actions', () => {
  it('a pin toggles in place; the next load puts it first', async () => {
    let list = [clip(1), clip(2)];
    const s = await loaded(() => list, { toggle_pin: true });
    await s.store.actions.togglePin(2);
    expect(s.state().clips.map((c) => [c.id, c.is_pinned])).toEqual([[1, false], [2, true]]);
    list = [clip(2, 'text', { is_pinned: true }), clip(1)];
    await s.store.actions.fetchClips();
    expect(s.ids()).toEqual([2, 1]);
  });

  it('a reload that finds the same clips keeps the list; any changed field replaces it', async () => {
    let list = [clip(1), clip(2)];
    const s = await loaded(() => list.map((c) => ({ ...c })));
    const first = s.state().clips;
    await s.store.actions.fetchClips();
    expect(s.state().clips).toBe(first);
    for (const change of [{ use_count: 2 }, { is_pinned: true }, { text_content: 'edited' }, { last_used_at: 'later' }]) {
      list = [clip(1), clip(2, 'text', change)];
      await s.store.actions.fetchClips();
      expect(s.state().clips).not.toBe(first);
      expect(s.state().clips[1]).toMatchObject(change);
      list = [clip(1), clip(2)];
      await s.store.actions.fetchClips();
    }
    list = [clip(2), clip(1)];
    await s.store.actions.fetchClips();
    expect(s.ids()).toEqual([2, 1]);
  });

  it('clearing keeps the pinned cards', async () => {
    const s = await loaded([clip(1), clip(2, 'text', { is_pinned: true }), clip(3)]);
    await s.store.actions.clearHistory();
    expect(s.ids()).toEqual([2]);
    expect(s.calls.at(-1)).toEqual(['clear_history', {}]);
  });

  it.each([
    ['pasteClip', 'paste_clip', 'Paste failed: Clip not found', true],
    ['togglePin', 'toggle_pin', 'Pin failed: Clip not found', false],
    ['clearHistory', 'clear_history', 'Clear failed: Clip not found', false],
    ['copyClip', 'copy_clip', '', false],
    ['pasteClipPlain', 'paste_clip_plain', '', false],
  ])('a failed %s shows %j', async (action, command, toast, logged) => {
    const s = await loaded([clip(1)], { [command]: new Error('Clip not found') });
    await s.store.actions[action](1);
    expect(s.state().toastMessage).toBe(toast);
    expect(s.logger.error.mock.calls.length > 0).toBe(logged);
    if (logged) expect(s.logger.error).toHaveBeenCalledWith('clipStore', 'paste_clip failed', 'Clip not found');
  });

  it('a copy confirms with a toast that clears itself after 1500 ms', async () => {
    const s = await loaded([clip(1)]);
    await s.store.actions.copyClip(1);
    expect(s.calls.at(-1)).toEqual(['copy_clip', { id: 1 }]);
    expect(s.state().toastMessage).toBe('Copied to clipboard');
    expect(s.timers.at(-1).ms).toBe(1500);
    s.timers.at(-1).fn();
    expect(s.state().toastMessage).toBe('');
  });

  it("an older toast's timer leaves a newer toast alone", async () => {
    const s = await loaded([clip(1)]);
    s.store.actions.showToast('first');
    s.store.actions.showToast('second');
    s.timers[0].fn();
    expect(s.state().toastMessage).toBe('second');
    s.timers[1].fn();
    expect(s.state().toastMessage).toBe('');
  });

  it('a failed load says so; a failed search only stops loading', async () => {
    const s = setup({ get_clips: new Error('disk I/O error'), search_clips: new Error('x') });
    await s.store.actions.fetchClips();
    expect(s.state()).toMatchObject({ isLoading: false, toastMessage: 'Failed to load clips: disk I/O error' });
    s.store.actions.showToast('');
    await s.store.actions.setSearchQuery('a');
    expect(s.state()).toMatchObject({ isLoading: false, toastMessage: '' });
  });

  it.each([
    ['a blank search loads the history', '   ', 'get_clips', { limit: 1000, offset: 0 }],
    ['a search sends the untrimmed text', ' a_b ', 'search_clips', { query: ' a_b ', limit: 1000 }],
  ])('%s', async (_name, text, command, args) => {
    const s = setup({ get_clips: [], search_clips: [] });
    await s.store.actions.setSearchQuery(text);
    expect(s.calls.at(-1)).toEqual([command, args]);
    expect(s.state().searchQuery).toBe(text);
  });

  it('only the newest list request replaces the clips', async () => {
    const pending = [];
    const invoke = vi.fn((command) => new Promise((resolve) => pending.push({ command, resolve })));
    const store = createClipStore({ invoke, logger: { error() {} } });
    const first = store.actions.fetchClips();
    const second = store.actions.setSearchQuery('b');
    pending[1].resolve([clip(2)]);
    pending[0].resolve([clip(1), clip(2), clip(3)]);
    await Promise.all([first, second]);
    expect(store.getState().clips.map((c) => c.id)).toEqual([2]);
  });

  it.each([
    ['a new filter', [], 'image', 'image'],
    ['the same filter again switches it off', ['image'], 'image', 'all'],
    ['another filter replaces it', ['image'], 'pinned', 'pinned'],
  ])('%s is reported', async (_name, before, key, reported) => {
    const s = await loaded([clip(1)]);
    before.forEach((k) => s.store.actions.setTypeFilter(k));
    s.store.actions.setTypeFilter(key);
    expect(s.calls.at(-1)).toEqual(['track_event', { eventName: 'filter_changed', properties: { filter: reported } }]);
    expect(s.state().typeFilter).toBe(reported === 'all' ? null : reported);
  });
});

it('filterClips keeps the pinned ones or the ones of the type', () => {
  const list = [clip(1, 'text', { is_pinned: true }), clip(2, 'html'), clip(3, 'image'), clip(4, 'file_path')];
  expect(filterClips(list, null).map((c) => c.id)).toEqual([1, 2, 3, 4]);
  expect(filterClips(list, 'pinned').map((c) => c.id)).toEqual([1]);
  expect(filterClips(list, 'html').map((c) => c.id)).toEqual([2]);
  expect(filterClips(list, 'file_path').map((c) => c.id)).toEqual([4]);
});

it.each([
  ['ASCII letters regardless of case', 'Hello World', 'WORLD', true],
  ['other letters exactly', 'Ärger', 'ärger', false],
  ['a literal percent sign', '100% sure', '0%', true],
  ['no text', null, 'a', false],
])('matchesSearch: %s', (_name, text, query, expected) => {
  expect(matchesSearch(text, query)).toBe(expected);
});
