import { describe, expect, it } from 'vitest';
import { dragRect, failureReason, formatElapsed, isStageable, labelPlacement, sizeLabel } from '../pages/shared/recording-logic.js';

describe('recording pages', () => {
  it('formats the elapsed time as minutes and seconds', () => {
    const cases = [[0, '00:00'], [9, '00:09'], [75, '01:15'], [3599, '59:59'], [6000, '100:00'], [-4, '00:00']];
    for (const [secs, text] of cases) expect(formatElapsed(secs)).toBe(text);
  });

  it('stages only drags wider and taller than 10 canvas pixels', () => {
    expect(isStageable(dragRect(50, 50, 39, 39))).toBe(true);
    expect(isStageable(dragRect(0, 0, 10, 200))).toBe(false);
    expect(dragRect(30, 40, 10, 5)).toEqual({ x: 10, y: 5, w: 20, h: 35 });
  });

  it('shows a failed recording\'s reason under the bar\'s own heading', () => {
    expect(failureReason('Recording failed: Error closing file a.mp4: No space left on device'))
      .toBe('Error closing file a.mp4: No space left on device');
    expect(failureReason('No recording in progress')).toBe('No recording in progress');
    expect(failureReason(undefined)).toBe('');
  });

  it('puts the size label above the selection, below it near the top edge', () => {
    expect(labelPlacement({ x: 10, y: 100, w: 50, h: 50 }, 80, 2).top).toBe(100 - 56 - 8);
    expect(labelPlacement({ x: 10, y: 20, w: 50, h: 50 }, 80, 2).top).toBe(20 + 50 + 8);
    expect(sizeLabel({ w: 201, h: 100 }, 2)).toBe('101 \u00D7 50  \u2014  Release to set up recording');
  });
});
