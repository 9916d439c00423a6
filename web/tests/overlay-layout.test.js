import { describe, expect, it } from 'vitest';
import { DRAG_THRESHOLD_PX, exceedsDragThreshold, pickWindowAt } from '../public/window-pick.js';
import { placeToolbar } from '../public/toolbar-placement.js';
import { frameStroke } from '../pages/capture-frame-overlay/frame.js';

describe('window picking', () => {
  const front = { x: 100, y: 100, w: 200, h: 100 };
  const back = { x: 0, y: 0, w: 400, h: 300 };
  it.each([
    ['inside the front window', 150, 150, front],
    ['its left and top edges', 100, 100, front],
    ['its right edge belongs to the one behind', 300, 150, back],
    ['its bottom edge belongs to the one behind', 150, 200, back],
    ['outside every window', 500, 10, null],
  ])('%s', (_name, x, y, expected) => {
    expect(pickWindowAt(x, y, [front, back])).toBe(expected);
  });
  it('takes nothing from a list that is not one', () => {
    expect(pickWindowAt(1, 1, null)).toBeNull();
    expect(pickWindowAt(1, 1, { x: 0 })).toBeNull();
  });

  it.each([
    [4, 4, false],
    [-4, 3, false],
    [5, 0, true],
    [0, -5, true],
  ])('a travel of (%s, %s) is a drag: %s', (dx, dy, expected) => {
    expect(DRAG_THRESHOLD_PX).toBe(4);
    expect(exceedsDragThreshold(dx, dy)).toBe(expected);
  });
  it('takes another threshold', () => {
    expect(exceedsDragThreshold(3, 0, 2)).toBe(true);
  });
});

describe('toolbar placement', () => {
  // A 1000 x 800 viewport and a 300 x 40 toolbar.
  const place = (sel) => placeToolbar(sel, 1000, 800, 300, 40);
  it.each([
    ['below, right-aligned', { x: 400, y: 100, w: 400, h: 200 }, { left: 500, top: 308 }],
    ['above when below does not fit', { x: 400, y: 500, w: 400, h: 280 }, { left: 500, top: 452 }],
    ['inside along the bottom when neither fits', { x: 0, y: 10, w: 1000, h: 780 }, { left: 692, top: 742 }],
    ['kept off the left edge', { x: 0, y: 100, w: 100, h: 100 }, { left: 8, top: 208 }],
    ['kept off the right edge', { x: 900, y: 100, w: 100, h: 100 }, { left: 692, top: 208 }],
    ['clamped when the inside branch runs past the top', { x: 0, y: 0, w: 200, h: 20 }, { left: 8, top: 28 }],
  ])('%s', (_name, sel, expected) => {
    expect(place(sel)).toEqual(expected);
  });
});

describe('capture frame stroke', () => {
  it.each([
    ['scale 1.5', { color: '#10B981', x: 100, y: 100, w: 400, h: 300 }, 1.5, '#10B981', 3, [97, 97, 406, 306]],
    ['scale 1', { color: '', x: 10, y: 20, w: 30, h: 40 }, 1, '#FF3B30', 2, [8, 18, 34, 44]],
    ['no colour', { x: 0, y: 0, w: 5, h: 5 }, 0, '#FF3B30', 2, [-2, -2, 9, 9]],
  ])('%s', (_name, payload, dpr, color, lineWidth, rect) => {
    const stroke = frameStroke(payload, dpr);
    expect(stroke).toEqual({ color, lineWidth, rect });
    // The painted band stays outside the region: its inner edge is a gap away.
    expect(stroke.rect[0] + lineWidth / 2).toBeLessThan(payload.x);
  });
});
