// The panel page's arrow keys, rendered with React in jsdom, with animation frames run by hand.
// @vitest-environment jsdom
import React from 'react';
import { act } from 'react';
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { App } from '../src/components/App.jsx';
import { SEARCH_DEBOUNCE_MS, withoutLastCharacter } from '../src/components/SearchBar.jsx';
import { PanelContext } from '../src/components/context.js';
import { createClipStore } from '../src/lib/clipStore.js';
import { createFrameClock } from '../src/lib/frameClock.js';
import { createI18n } from '../src/lib/i18n.js';
import { createImageVersions } from '../src/lib/imageVersions.js';
import { createPaintedRow } from '../src/lib/rowScroll.js';
import { scriptedInvoke } from './support/scriptedInvoke.js';

globalThis.IS_REACT_ACT_ENVIRONMENT = true;

const clip = (id) => ({
  id,
  content_type: 'text',
  text_content: `clip ${id}`,
  has_image: false,
  source_app: null,
  created_at: '2026-01-01T00:00:00+00:00',
  last_used_at: '2026-01-01T00:00:00+00:00',
  use_count: 1,
  is_pinned: false,
});

let root;
let container;
let frames;
let tasks;
let renders;
let store;
let calls;

// A frame: the frame callbacks queued so far, the paint, then the tasks they queued.
const frame = () =>
  act(() => {
    frames.splice(0).forEach((fn) => fn());
    tasks.splice(0).forEach((fn) => fn());
  });

// age: how long ago the key event was made when the page gets it (a busy machine's queue).
const key = (name, { repeat = false, age, ...rest } = {}) =>
  act(() => {
    const ev = new KeyboardEvent('keydown', { key: name, code: name, repeat, bubbles: true, cancelable: true, ...rest });
    if (age !== undefined) Object.defineProperty(ev, 'timeStamp', { value: performance.now() - age });
    window.dispatchEvent(ev);
  });

const selectedCard = () => document.querySelector('.card--selected .card__body, .card--selected')?.textContent ?? '';

beforeEach(async () => {
  frames = [];
  tasks = [];
  renders = [];
  vi.stubGlobal('requestAnimationFrame', (fn) => frames.push(fn));
  vi.stubGlobal('cancelAnimationFrame', () => {});
  // jsdom has no layout: every element is as wide as a panel, so the row shows its first cards.
  vi.spyOn(HTMLElement.prototype, 'offsetWidth', 'get').mockReturnValue(1000);
  vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get').mockReturnValue(200);
  // Nor scrolling.
  Element.prototype.scrollTo = function scrollTo({ left }) {
    this.scrollLeft = left;
  };
  const history = Array.from({ length: 12 }, (_, i) => clip(i + 1));
  const scripted = scriptedInvoke({
    get_clips: history,
    search_clips: ({ query }) => history.filter((c) => c.text_content.includes(query)),
  });
  calls = scripted.calls;
  const clock = createFrameClock({ request: (fn) => requestAnimationFrame(fn), later: (fn) => tasks.push(fn), commit: flushSync });
  store = createClipStore({ invoke: scripted.invoke, logger: { error: () => {} }, frames: clock });
  const painted = createPaintedRow();
  const context = {
    store,
    // Every list and selection React puts into the page.
    paintedRow: { ...painted, committed: (clips, selected) => { renders.push(selected); painted.committed(clips, selected); } },
    mark: () => {},
    i18n: createI18n({ load: async () => ({}) }),
    logger: { error: () => {} },
    imageVersions: createImageVersions(),
    events: { escape: vi.fn(), openContextMenu: vi.fn() },
    registerSearch: () => () => {},
    registerSearchFlush: () => () => {},
    openSettings: () => {},
  };
  container = document.createElement('div');
  document.body.appendChild(container);
  root = createRoot(container);
  await act(async () => {
    root.render(React.createElement(PanelContext.Provider, { value: context }, React.createElement(App)));
    await store.actions.fetchClips();
  });
  frame();
  renders.length = 0;
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  delete Element.prototype.scrollTo;
});

describe('arrow keys', () => {
  it('a burst of presses between two frames renders one move, then the last press\'s card after the paint', () => {
    key('ArrowRight');
    for (let i = 0; i < 4; i++) key('ArrowRight', { repeat: true });
    key('ArrowLeft', { repeat: true });
    // The first press is rendered at once; the others wait for the frame.
    expect(renders).toEqual([1]);
    expect(store.selectionTarget()).toBe(4);
    frame();
    expect(renders).toEqual([1, 4]);
    expect(store.getState()).toMatchObject({ selected: 4, moveRepeat: true });
    expect(selectedCard()).toContain('clip 5');
    // Nothing is left to render.
    frame();
    frame();
    expect(renders).toEqual([1, 4]);
  });

  it('a frame renders at most one move; End, Home and the row\'s ends land right', () => {
    key('ArrowRight');
    frame();
    key('ArrowRight');
    key('ArrowRight');
    expect(renders).toEqual([1, 2]);
    key('End');
    frame();
    key('ArrowRight');
    frame();
    key('Home');
    key('ArrowLeft');
    frame();
    frame();
    expect(renders).toEqual([1, 2, 11, 0]);
    expect(selectedCard()).toContain('clip 1');
  });

  it.each([
    ['Enter pastes', 'Enter', {}, 'paste_clip'],
    ['Ctrl+C copies', 'c', { ctrlKey: true }, 'copy_clip'],
    ['Ctrl+P pins', 'p', { ctrlKey: true }, 'toggle_pin'],
    ['Delete deletes', 'Delete', {}, 'delete_clip'],
    ['Backspace with an empty search field deletes', 'Backspace', {}, 'delete_clip'],
  ])('%s the card a move still waiting for its frame went to', async (_name, name, mods, command) => {
    key('ArrowRight');
    key('ArrowRight');
    key(name, mods);
    // The paste waits for the key to go up.
    if (command === 'paste_clip') await act(async () => window.dispatchEvent(new KeyboardEvent('keyup', { key: name, code: name })));
    await act(async () => {});
    expect(calls.filter(([c]) => c === command)).toEqual([[command, { id: 3 }]]);
  });

  it('a show drops a move still waiting for its frame', async () => {
    key('ArrowRight');
    key('ArrowRight');
    await act(async () => {
      await store.actions.shown();
    });
    frame();
    expect(store.getState().selected).toBe(0);
    expect(selectedCard()).toContain('clip 1');
  });
});

describe('a held key on a busy machine', () => {
  it('repeats that waited in the queue stop moving the selection once the key is up, fresh ones move', () => {
    vi.spyOn(performance, 'now').mockReturnValue(10000);
    key('ArrowRight');
    frame();
    expect(store.getState().selected).toBe(1);
    // A burst of repeats typed 500 to 100 ms ago reaches the page at once: the move just made
    // stands for them, nothing more moves.
    for (const age of [500, 400, 300, 200, 150]) key('ArrowRight', { repeat: true, age });
    frame();
    expect(store.getState().selected).toBe(1);
    // A fresh repeat still moves, and so does a stale one when no move landed for a while, so a
    // held key keeps going on a slow machine.
    key('ArrowRight', { repeat: true, age: 5 });
    frame();
    expect(store.getState().selected).toBe(2);
    performance.now.mockReturnValue(10200);
    key('ArrowRight', { repeat: true, age: 400 });
    frame();
    expect(store.getState().selected).toBe(3);
    // A first press is never dropped, however old.
    key('ArrowLeft', { age: 900 });
    frame();
    expect(store.getState().selected).toBe(2);
  });
});

describe('the search field and the cards', () => {
  const field = () => document.querySelector('.search__input');
  // Typing into the field as the browser reports it to React.
  const type = (text) =>
    act(() => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(field(), text);
      field().dispatchEvent(new Event('input', { bubbles: true }));
    });
  const debounce = () => act(() => new Promise((r) => setTimeout(r, SEARCH_DEBOUNCE_MS + 20)));
  const deletes = () => calls.filter(([c]) => c === 'delete_clip');

  it('Backspace on the cards under a kept search edits the search text; Delete still deletes', async () => {
    type('clip 1');
    await debounce();
    // As after a show: the kept search on screen, the focus on the cards.
    act(() => field().blur());
    expect(document.activeElement).not.toBe(field());
    expect(selectedCard()).toContain('clip 1');

    key('Backspace');
    expect(deletes()).toEqual([]);
    expect(document.activeElement).toBe(field());
    expect(field().value).toBe('clip ');
    expect([field().selectionStart, field().selectionEnd]).toEqual([5, 5]);
    await debounce();
    expect(calls.filter(([c]) => c === 'search_clips').at(-1)).toEqual(['search_clips', { query: 'clip ', limit: 1000 }]);
    expect(store.getState().searchQuery).toBe('clip ');

    act(() => field().blur());
    key('Delete');
    await act(async () => {});
    expect(deletes()).toEqual([['delete_clip', { id: 1 }]]);
  });

  // Backspace takes what the user sees as one character, never half of one.
  it.each([
    ['note', 'not'],
    ['', ''],
    ['cafe\u0301', 'caf'],
    ['ok \u{1F44D}\u{1F3FD}', 'ok '],
    ['a\u{1F468}\u200D\u{1F469}\u200D\u{1F467}', 'a'],
    ['\u05E9\u05DC\u05D5\u05DD', '\u05E9\u05DC\u05D5'],
  ])('Backspace after %j leaves %j', (text, left) => {
    expect(withoutLastCharacter(text)).toBe(left);
  });

  it('a right click selects the card whose menu it opens', () => {
    const third = document.querySelectorAll('.card')[2];
    act(() => {
      third.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 40, clientY: 50 }));
    });
    expect(store.getState().selected).toBe(2);
    expect(document.querySelectorAll('.card--selected')).toHaveLength(1);
    expect(selectedCard()).toContain('clip 3');
  });
});
