// The screenshot editor's pixel cap and its click guards.
import { describe, expect, it } from 'vitest';

import { createClickGuard, downsampleSize, quickCopyAllowed } from '../pages/screenshot-editor/logic.js';

describe('the pixel cap', () => {
  it.each([
    [5000, 4000, { width: 4579, height: 3663 }],
    [4096, 4096, null],
    [4097, 4096, { width: 4096, height: 4095 }],
    [20000, 1000, { width: 18317, height: 915 }],
    [1920, 1080, null],
  ])('%d x %d becomes %j', (w, h, size) => {
    expect(downsampleSize(w, h)).toEqual(size);
  });
});

describe('the double-click quick copy', () => {
  it.each([
    [{ toolArmed: false, drawing: false, ocrShown: false, ocrLoading: false }, true],
    [{ toolArmed: true, drawing: false, ocrShown: false, ocrLoading: false }, false],
    [{ toolArmed: false, drawing: true, ocrShown: false, ocrLoading: false }, false],
    [{ toolArmed: false, drawing: false, ocrShown: true, ocrLoading: false }, false],
    [{ toolArmed: false, drawing: false, ocrShown: false, ocrLoading: true }, false],
  ])('%j copies: %s', (state, allowed) => {
    expect(quickCopyAllowed(state)).toBe(allowed);
  });
});

describe('the recognition button', () => {
  it('ignores a second click while the first still waits', async () => {
    const guard = createClickGuard();
    let release;
    let runs = 0;
    const first = guard(() => {
      runs += 1;
      return new Promise((r) => { release = r; });
    });
    expect(await guard(async () => { runs += 1; })).toBe(false);
    release();
    expect(await first).toBe(true);
    expect(await guard(async () => { runs += 1; })).toBe(true);
    expect(runs).toBe(2);
  });
});
