import { describe, expect, it } from 'vitest';
import { addPills, overlayShape, pillFor } from '../pages/keystroke-overlay/pills.js';

describe('keystroke overlay', () => {
  it('turns events into pills, clicks red, and keeps the newest six', () => {
    const cases = [
      {
        name: 'seven events in one poll',
        shown: [],
        events: [['key', 'A'], ['key', 'B'], ['click', 'Left Click'], ['key', 'C'], ['key', 'Ctrl+C'], ['key', 'Enter'],
          ['click', 'Right Click']],
        texts: ['B', 'Left Click', 'C', 'Ctrl+C', 'Enter', 'Right Click'],
        clicks: [false, true, false, false, false, true],
        removed: ['A'],
      },
      {
        name: 'a poll on top of shown pills pushes out the oldest',
        shown: ['1', '2', '3', '4', '5'].map((t) => pillFor(['key', t])),
        events: [['key', '6'], ['click', 'Left Click']],
        texts: ['2', '3', '4', '5', '6', 'Left Click'],
        clicks: [false, false, false, false, false, true],
        removed: ['1'],
      },
      { name: 'an empty poll', shown: [pillFor(['key', 'X'])], events: [], texts: ['X'], clicks: [false], removed: [] },
      {
        name: 'any kind other than click is a key',
        shown: [],
        events: [['key', 'Esc'], ['mouse', 'Odd'], ['Click', 'Case']],
        texts: ['Esc', 'Odd', 'Case'],
        clicks: [false, false, false],
        removed: [],
      },
    ];
    for (const c of cases) {
      const { shown, removed } = addPills(c.shown, c.events);
      expect(shown.map((p) => p.text), c.name).toEqual(c.texts);
      expect(shown.map((p) => p.click), c.name).toEqual(c.clicks);
      expect(removed.map((p) => p.text), c.name).toEqual(c.removed);
    }
  });

  // Every pixel of the shape's rectangles, as "x,y", each counted once.
  const pixelsOf = (rects) => {
    const set = new Set();
    for (const [x, y, w, h] of rects) {
      for (let py = y; py < y + h; py++) for (let px = x; px < x + w; px++) set.add(`${px},${py}`);
    }
    return set;
  };
  // The pixels lying wholly inside a box with rounded corners.
  const wholeInside = ({ x, y, w, h }, r) => {
    const inside = (px, py) => {
      const cx = Math.min(Math.max(px, x + r), x + w - r);
      const cy = Math.min(Math.max(py, y + r), y + h - r);
      return (px - cx) ** 2 + (py - cy) ** 2 <= r * r;
    };
    const set = new Set();
    for (let py = y; py < y + h; py++) {
      for (let px = x; px < x + w; px++) {
        if (inside(px, py) && inside(px + 1, py) && inside(px, py + 1) && inside(px + 1, py + 1)) set.add(`${px},${py}`);
      }
    }
    return set;
  };

  it('without a compositor shows exactly the pixels wholly inside the rounded pills', () => {
    const boxes = [{ x: 150, y: 8, w: 57, h: 30 }, { x: 101, y: 44, w: 106, h: 31 }, { x: 5, y: 90, w: 12, h: 9 }];
    const shape = overlayShape(boxes, { opaque: true });
    const got = pixelsOf(shape);
    const want = new Set([...wholeInside(boxes[0], 8), ...wholeInside(boxes[1], 8), ...wholeInside(boxes[2], 4)]);
    expect([...got].filter((p) => !want.has(p)), 'shown outside a pill').toEqual([]);
    expect([...want].filter((p) => !got.has(p)), 'cut out of a pill').toEqual([]);
    // Rows of the outline never overlap, so the window manager gets no more rectangles than it needs.
    expect(shape.reduce((n, [, , w, h]) => n + w * h, 0)).toBe(got.size);
    expect(overlayShape([], { opaque: true })).toEqual([]);
  });

  it('with a compositor keeps each pill with its shadow', () => {
    expect(overlayShape([{ x: 150, y: 8, w: 57, h: 30 }], { opaque: false })).toEqual([[138, -4, 81, 54]]);
  });

  it('keeps the pill objects already shown so their nodes stay', () => {
    const first = addPills([], [['key', 'A']]).shown;
    const next = addPills(first, [['key', 'B']]).shown;
    expect(next[0]).toBe(first[0]);
  });
});
