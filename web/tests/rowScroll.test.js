import { describe, expect, it } from 'vitest';

import { createPaintedRow, rowScroll } from '../src/lib/rowScroll.js';

// Slots of 252 px after 12 px of padding, in a row 1000 px wide: what the list virtualiser answers
// for "show card i" with 12 px of scroll padding at each edge.
const offsetFor = (current) => (i) => {
  const start = 12 + i * 252;
  const end = start + 240;
  if (end >= current + 1000 - 12) return end + 12 - 1000;
  if (start <= current + 12) return start - 12;
  return current;
};

describe('rowScroll', () => {
  it.each([
    ['a show after scrolling jumps back to the start, padding included', { showStarted: true, selected: 0, current: 2300 }, { left: 0, smooth: false }],
    ['a show at the start stays', { showStarted: true, selected: 0, current: 0 }, null],
    ['a show wins over a held key', { showStarted: true, selected: 0, current: 900, repeat: true }, { left: 0, smooth: false }],
    ['a move to a visible card stays', { selected: 2, current: 0 }, null],
    ['a move past the right edge scrolls smoothly, keeping the edge padding', { selected: 4, current: 0 }, { left: 12 + 4 * 252 + 240 + 12 - 1000, smooth: true }],
    ['a move back to the first card shows its padding', { selected: 0, current: 200 }, { left: 0, smooth: true }],
    ['a held key jumps', { selected: 5, current: 0, repeat: true }, { left: 12 + 5 * 252 + 240 + 12 - 1000, smooth: false }],
    ['no selection stays', { selected: -1, current: 300 }, null],
  ])('%s', (_name, input, expected) => {
    const args = { showStarted: false, count: 40, repeat: false, ...input };
    expect(rowScroll({ ...args, offsetForIndex: offsetFor(args.current) })).toEqual(expected);
  });
});

describe('the painted row', () => {
  const older = [{ id: 1 }, { id: 2 }];
  const newer = [{ id: 3 }, { id: 1 }, { id: 2 }];
  it.each([
    ['a list rendered but not painted yet', ['commit-old', 'frame', 'commit-new'], older],
    ['a list painted', ['commit-old', 'frame', 'commit-new', 'frame'], newer],
    ['two renders in one frame: the last one', ['commit-old', 'commit-new', 'frame'], newer],
    ['nothing painted yet', ['commit-old'], []],
  ])('keys act on the painted list: %s', (_name, steps, expected) => {
    const row = createPaintedRow();
    for (const step of steps) {
      if (step === 'frame') row.frame();
      else row.committed(step === 'commit-old' ? older : newer, 0);
    }
    expect(row.get().clips).toEqual(expected);
  });
});
