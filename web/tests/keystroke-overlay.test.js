import { describe, expect, it } from 'vitest';
import { addPills, pillFor } from '../public/keystroke-overlay-logic.js';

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

  it('keeps the pill objects already shown so their nodes stay', () => {
    const first = addPills([], [['key', 'A']]).shown;
    const next = addPills(first, [['key', 'B']]).shown;
    expect(next[0]).toBe(first[0]);
  });
});
