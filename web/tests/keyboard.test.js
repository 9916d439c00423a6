import { describe, expect, it } from 'vitest';

import { afterRelease, resolveKey } from '../src/lib/keyboard.js';

const key = (k, mods = {}) => ({ key: k, ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, ...mods });
const row = { inTextField: false, count: 5, selected: 2 };

describe('resolveKey on the row', () => {
  it.each([
    ['Home', key('Home'), { action: 'select', index: 0, prevent: true }],
    ['End', key('End'), { action: 'select', index: 4, prevent: true }],
    ['ArrowLeft', key('ArrowLeft'), { action: 'select', index: 1, prevent: true }],
    ['ArrowRight', key('ArrowRight'), { action: 'select', index: 3, prevent: true }],
    ['Enter', key('Enter'), { action: 'paste', index: 2, prevent: true }],
    ['Tab', key('Tab'), { action: 'focusSearch', prevent: true }],
    ['Backspace', key('Backspace'), { action: 'delete', index: 2, prevent: true }],
    ['Delete', key('Delete'), { action: 'delete', index: 2, prevent: true }],
    ['Ctrl+C', key('c', { ctrlKey: true }), { action: 'copy', index: 2, prevent: true }],
    ['Meta+C', key('c', { metaKey: true }), { action: 'copy', index: 2, prevent: true }],
    ['Ctrl+Shift+V', key('V', { ctrlKey: true, shiftKey: true }), { action: 'paste', index: 2, prevent: true }],
    ['Ctrl+V alone is left to the page', key('v', { ctrlKey: true }), null],
    ['Ctrl+P', key('p', { ctrlKey: true }), { action: 'pin', index: 2, prevent: true }],
    ['digit 1', key('1'), { action: 'paste', index: 0, prevent: true }],
    ['digit 3 pastes the third card', key('3'), { action: 'paste', index: 2, prevent: true }],
    ['digit 5 (the last card)', key('5'), { action: 'paste', index: 4, prevent: true }],
    ['digit 7 past the end goes to the search', key('7'), { action: 'focusSearch', prevent: false }],
    ['digit 0 goes to the search', key('0'), { action: 'focusSearch', prevent: false }],
    ['Ctrl+1 is not a paste', key('1', { ctrlKey: true }), null],
    ['Alt+2 still pastes', key('2', { altKey: true }), { action: 'paste', index: 1, prevent: true }],
    ['Shift+?', key('?', { shiftKey: true }), { action: 'settings', prevent: true }],
    ['a letter focuses the search and is typed there', key('a'), { action: 'focusSearch', prevent: false }],
    ['a capital letter', key('Q', { shiftKey: true }), { action: 'focusSearch', prevent: false }],
    ['a non-Latin letter', key('ж'), { action: 'focusSearch', prevent: false }],
    ['Alt+letter is left alone', key('a', { altKey: true }), null],
    ['F5 is left alone', key('F5'), null],
    ['Escape is left to the hide handler', key('Escape'), null],
  ])('%s', (_name, ev, expected) => {
    expect(resolveKey(ev, row)).toEqual(expected);
  });

  // A search kept from the last show is on screen with the focus on the cards: Backspace edits
  // it (a pinned clip under it was once deleted by the key), Delete still deletes.
  it.each([
    ['Backspace under a kept search edits it', key('Backspace'), 'note', { action: 'searchBackspace', prevent: true }],
    ['Backspace under a one-space search edits it', key('Backspace'), ' ', { action: 'searchBackspace', prevent: true }],
    ['Delete under a kept search deletes', key('Delete'), 'note', { action: 'delete', index: 2, prevent: true }],
    ['Backspace with an empty field deletes', key('Backspace'), '', { action: 'delete', index: 2, prevent: true }],
  ])('%s', (_name, ev, searchText, expected) => {
    expect(resolveKey(ev, { ...row, searchText })).toEqual(expected);
  });

  it('arrows stop at the ends', () => {
    expect(resolveKey(key('ArrowLeft'), { ...row, selected: 0 }).index).toBe(0);
    expect(resolveKey(key('ArrowRight'), { ...row, selected: 4 }).index).toBe(4);
  });
});

describe('resolveKey in the search field', () => {
  const field = { ...row, inTextField: true };
  it.each([
    ['Enter pastes the selected card', key('Enter'), { action: 'paste', index: 2, prevent: true }],
    ['Escape leaves the field', key('Escape'), { action: 'blurSearch', prevent: false }],
    ['a digit is typed', key('3'), null],
    ['Backspace edits the text', key('Backspace'), null],
    ['arrows move the caret', key('ArrowLeft'), null],
    ['Ctrl+C copies the selected text, not a clip', key('c', { ctrlKey: true }), null],
  ])('%s', (_name, ev, expected) => {
    expect(resolveKey(ev, field)).toEqual(expected);
  });
});

it('does nothing while the filtered list is empty', () => {
  for (const k of ['Enter', '1', 'a', 'Home', 'Escape']) {
    expect(resolveKey(key(k), { ...row, count: 0, selected: -1 })).toBeNull();
    expect(resolveKey(key(k), { inTextField: true, count: 0, selected: -1 })).toBeNull();
  }
});

describe('afterRelease', () => {
  function fakeWindow() {
    const listeners = new Set();
    return {
      addEventListener: (type, fn) => type === 'keyup' && listeners.add(fn),
      removeEventListener: (type, fn) => listeners.delete(fn),
      keyup: (code) => [...listeners].forEach((fn) => fn({ code })),
      listening: () => listeners.size,
    };
  }

  it.each([
    ['the release of the key', ['Enter'], 1],
    ['not the release of another key', ['ShiftLeft'], 0],
    ['once for a repeated release', ['Digit3', 'Digit3'], 1],
  ])('runs on %s', (_name, releases, runs) => {
    const win = fakeWindow();
    const timers = [];
    let ran = 0;
    const code = releases[0] === 'ShiftLeft' ? 'Enter' : releases[0];
    afterRelease(win, code, () => ran++, { setTimer: (fn) => timers.push(fn), clearTimer: () => {} });
    releases.forEach((c) => win.keyup(c));
    expect(ran).toBe(runs);
    expect(win.listening()).toBe(runs ? 0 : 1);
  });

  it('runs once after the time-out when no release comes, and not again on a late release', () => {
    const win = fakeWindow();
    let timeout;
    let ran = 0;
    afterRelease(win, 'Escape', () => ran++, { setTimer: (fn, ms) => { timeout = { fn, ms }; }, clearTimer: () => {} });
    expect(timeout.ms).toBe(300);
    timeout.fn();
    win.keyup('Escape');
    expect(ran).toBe(1);
    expect(win.listening()).toBe(0);
  });
});
