import { describe, expect, it } from 'vitest';
import {
  DEFAULT_DRAW_COLOR, DEFAULT_DRAW_WIDTH, DEFAULT_FONT_SIZE, DRAW_WIDTH_MAX, DRAW_WIDTH_MIN, EDITOR_FONT_FAMILY,
  EDITOR_FONT_SIZES, buildMosaicSource, buildTextShape, drawShape, isCommittableDrag, isCommittablePath,
  mosaicBlockPx, mosaicStampRects, popUndo,
} from '../public/editor-shapes.js';
import { recordingContext } from './support/recordingCanvas.js';

describe('the editor\'s choices', () => {
  // The pages fill their controls from these: the default must be one the controls can show.
  it('offers the default font size among ascending sizes', () => {
    expect(EDITOR_FONT_SIZES).toContain(DEFAULT_FONT_SIZE);
    expect(EDITOR_FONT_SIZES).toEqual([...EDITOR_FONT_SIZES].sort((a, b) => a - b));
    expect(new Set(EDITOR_FONT_SIZES).size).toBe(EDITOR_FONT_SIZES.length);
  });

  it('keeps the default width inside the width slider\'s range', () => {
    expect(DRAW_WIDTH_MIN).toBeGreaterThanOrEqual(1);
    expect(DRAW_WIDTH_MIN).toBeLessThanOrEqual(DEFAULT_DRAW_WIDTH);
    expect(DEFAULT_DRAW_WIDTH).toBeLessThanOrEqual(DRAW_WIDTH_MAX);
  });

  it('gives the colour in the only form a colour input takes', () => {
    // Anything else (a short form, upper case, a name) makes the input show black.
    expect(DEFAULT_DRAW_COLOR).toMatch(/^#[0-9a-f]{6}$/);
  });
});

describe('what commits', () => {
  it.each([
    [[0, 0, 3, 0], false],
    [[0, 0, 3, 1], true],
    [[0, 0, 0, -3], false],
    [[5, 5, 1, 1], true],
  ])('drag %j commits: %s', (args, expected) => {
    expect(isCommittableDrag(...args)).toBe(expected);
  });

  const closed = [{ x: 0, y: 0 }, { x: 2, y: 0 }, { x: 0, y: 0 }];
  it.each([
    ['closed scribble at scale 1 (length 4)', closed, 1, true],
    ['closed scribble at scale 2', closed, 2, false],
    ['scale missing counts as 1', closed, 0, true],
    ['one point', [{ x: 0, y: 0 }], 1, false],
    ['no points', [], 1, false],
    ['not a list', null, 1, false],
  ])('%s', (_name, points, scale, expected) => {
    expect(isCommittablePath(points, scale)).toBe(expected);
  });
});

describe('mosaic', () => {
  it.each([[0.01, 1], [1, 12], [1.5, 18], [2, 24]])('block at scale %s is %s', (scale, px) => {
    expect(mosaicBlockPx(scale)).toBe(px);
  });

  it('stamps the cells around one point, clamped to the image', () => {
    const rects = mosaicStampRects([{ x: 5, y: 5 }], 18, 12, 20, 16);
    expect(rects).toEqual([
      { x: 0, y: 0, w: 12, h: 12 },
      { x: 12, y: 0, w: 8, h: 12 },
      { x: 0, y: 12, w: 12, h: 4 },
      { x: 12, y: 12, w: 8, h: 4 },
    ]);
  });

  it('covers a fast stroke without gaps and each cell once', () => {
    // One segment of 108 px: samples every 6 px reach every cell the brush passes over.
    const rects = mosaicStampRects([{ x: 6, y: 6 }, { x: 114, y: 6 }], 1, 12, 200, 200);
    const columns = [...new Set(rects.map((r) => r.x))].sort((a, b) => a - b);
    expect(columns).toEqual([0, 12, 24, 36, 48, 60, 72, 84, 96, 108, 120]);
    expect([...new Set(rects.map((r) => r.y))].sort((a, b) => a - b)).toEqual([0, 12]);
    expect(new Set(rects.map((r) => `${r.x},${r.y}`)).size).toBe(rects.length);
    expect(mosaicStampRects([], 18, 12, 20, 20)).toEqual([]);
  });

  it('draws by copying the same rectangles from the source, and nothing without one', () => {
    const source = { width: 24, height: 24 };
    const shape = { tool: 'mosaic', color: '#f00', width: 3, points: [{ x: 5, y: 5 }] };
    const ctx = recordingContext();
    drawShape(ctx, shape, 1, { mosaicSource: source });
    const copies = ctx.named('drawImage');
    expect(copies.length).toBeGreaterThan(0);
    for (const c of copies) {
      expect(c.args[0]).toBe(source);
      expect(c.args.slice(1, 5)).toEqual(c.args.slice(5, 9));
    }
    const bare = recordingContext();
    drawShape(bare, shape, 1, {});
    expect(bare.painted()).toEqual([]);
  });

  it('builds its source scaled down per cell and up by exactly the block size', () => {
    const canvases = [];
    const doc = {
      createElement: () => {
        const ctx = recordingContext();
        const canvas = { width: 0, height: 0, getContext: () => ctx, ctx };
        canvases.push(canvas);
        return canvas;
      },
    };
    const image = {};
    const out = buildMosaicSource(image, 30, 13, 12, doc);
    const [small, big] = canvases;
    expect([small.width, small.height]).toEqual([3, 2]);
    expect(small.ctx.named('drawImage')[0].args).toEqual([image, 0, 0, 3, 2]);
    expect(out).toBe(big);
    expect([big.width, big.height]).toEqual([30, 13]);
    const up = big.ctx.named('drawImage')[0];
    expect(up.args).toEqual([small, 0, 0, 36, 24]);
    expect(up.state.imageSmoothingEnabled).toBe(false);
  });
});

describe('drawing', () => {
  it('strokes rectangles and ellipses in the normalised box at the scaled width', () => {
    const ctx = recordingContext();
    drawShape(ctx, { tool: 'rect', color: '#00f', width: 3, x1: 50, y1: 40, x2: 10, y2: 20 }, 2);
    const rect = ctx.named('strokeRect')[0];
    expect(rect.args).toEqual([10, 20, 40, 20]);
    expect(rect.state).toMatchObject({ strokeStyle: '#00f', lineWidth: 6, lineCap: 'round', lineJoin: 'round' });
    drawShape(ctx, { tool: 'circle', color: '#00f', width: 3, x1: 0, y1: 0, x2: 40, y2: 20 }, 1);
    expect(ctx.named('ellipse')[0].args).toEqual([20, 10, 20, 10, 0, 0, Math.PI * 2]);
    // The state is given back.
    expect(ctx.lineWidth).toBe(1);
  });

  it('gives an arrow an open head of (12 + 2 w) x scale at 30 degrees', () => {
    const ctx = recordingContext();
    drawShape(ctx, { tool: 'arrow', color: '#f00', width: 3, x1: 0, y1: 0, x2: 100, y2: 0 }, 2);
    const lines = ctx.named('lineTo').map((c) => c.args);
    expect(lines[0]).toEqual([100, 0]);
    const head = 36;
    expect(lines[1][0]).toBeCloseTo(100 - head * Math.cos(Math.PI / 6));
    expect(lines[1][1]).toBeCloseTo(head * Math.sin(Math.PI / 6));
    expect(lines[2][0]).toBeCloseTo(100 - head * Math.cos(Math.PI / 6));
    expect(lines[2][1]).toBeCloseTo(-head * Math.sin(Math.PI / 6));
    expect(ctx.named('fill')).toEqual([]);
  });

  it('draws a one-point brush stroke as a dot and a longer one as a polyline', () => {
    const dot = recordingContext();
    drawShape(dot, { tool: 'brush', color: '#0f0', width: 4, points: [{ x: 7, y: 8 }] }, 1.5);
    expect(dot.named('arc')[0].args).toEqual([7, 8, 3, 0, Math.PI * 2]);
    expect(dot.named('fill')).toHaveLength(1);
    const line = recordingContext();
    drawShape(line, { tool: 'brush', color: '#0f0', width: 4, points: [{ x: 0, y: 0 }, { x: 5, y: 5 }, { x: 9, y: 1 }] }, 1);
    expect(line.named('lineTo').map((c) => c.args)).toEqual([[5, 5], [9, 1]]);
    const none = recordingContext();
    drawShape(none, { tool: 'brush', color: '#0f0', width: 4, points: [] }, 1);
    drawShape(none, { tool: 'unknown', color: '#0f0', width: 4 }, 1);
    expect(none.painted()).toEqual([]);
  });

  it('advances text lines by exactly the scaled font size', () => {
    const ctx = recordingContext();
    drawShape(ctx, { tool: 'text', color: '#fff', width: 3, x1: 10, y1: 20, x2: 10, y2: 20, text: 'one\ntwo', fontSize: 24 }, 2);
    const [first, second] = ctx.named('fillText');
    expect(first.args).toEqual(['one', 10, 20]);
    expect(second.args).toEqual(['two', 10, 68]);
    expect(first.state.font).toBe(`48px ${EDITOR_FONT_FAMILY}`);
    expect(first.state.textBaseline).toBe('top');
    // A text shape without its own size is drawn at the size the editor starts with.
    const fallback = recordingContext();
    drawShape(fallback, { tool: 'text', color: '#fff', width: 3, x1: 0, y1: 0, x2: 0, y2: 0, text: 'x' }, 1);
    expect(fallback.named('fillText')[0].state.font).toBe(`${DEFAULT_FONT_SIZE}px ${EDITOR_FONT_FAMILY}`);
  });
});

describe('text shapes and undo', () => {
  it.each([
    ['no position', { text: 'a' }, null],
    ['blank text', { pendingPos: { x: 1, y: 2 }, text: '  \n ' }, null],
    ['empty text', { pendingPos: { x: 1, y: 2 }, text: '' }, null],
  ])('%s gives no shape', (_name, args, expected) => {
    expect(buildTextShape({ color: '#f00', width: 3, cssFontSize: 24, zoom: 1, ...args })).toBe(expected);
  });

  it('stores the typed size divided by the zoom', () => {
    expect(buildTextShape({ pendingPos: { x: 4, y: 5 }, text: ' hi ', color: '#f00', width: 3, cssFontSize: 24, zoom: 2 }))
      .toEqual({ tool: 'text', color: '#f00', width: 3, x1: 4, y1: 5, x2: 4, y2: 5, text: ' hi ', fontSize: 12 });
    expect(buildTextShape({ pendingPos: { x: 0, y: 0 }, text: 'a', cssFontSize: 20, zoom: 0 }).fontSize).toBe(20);
  });

  it('pops the last shape into a new list', () => {
    expect(popUndo([])).toBeNull();
    expect(popUndo(undefined)).toBeNull();
    expect(popUndo([1])).toEqual([]);
    const list = [1, 2, 3];
    expect(popUndo(list)).toEqual([1, 2]);
    expect(list).toEqual([1, 2, 3]);
  });
});
