// @vitest-environment jsdom
// The annotation-tool registry and the pointer wiring the screenshot editor and the clip preview
// share: every tool a page lists is an entry, every entry's input kind makes a shape through the
// wiring, and an entry draws what the pages drew before the tools became entries.
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';

import { ANNOTATION_TOOLS, annotationTool, drawShape, resolveTools } from '../public/editor-shapes.js';
import { INPUT_KINDS, attachAnnotationInput, fillToolButtons, paintShapes } from '../pages/shared/annotation-input.js';
import { EDITOR_TOOLS } from '../pages/screenshot-editor/logic.js';
import { PREVIEW_DRAW_STYLE, PREVIEW_TOOLS, isCommittableDrag as previewDragCommits } from '../pages/preview/shapes.js';
import { recordingContext } from './support/recordingCanvas.js';

const readJson = (path) => JSON.parse(readFileSync(new URL(path, import.meta.url), 'utf8'));
const english = readJson('../public/locales/en-US.json');
const lookUp = (key) => key.split('.').reduce((node, part) => (node == null ? undefined : node[part]), english);

// Each page with its tool list, the locale section of its titles and how it draws.
const PAGES = [
  { page: 'editor', names: EDITOR_TOOLS, section: 'screenshotEditor', style: {}, options: {} },
  {
    page: 'preview', names: PREVIEW_TOOLS, section: 'preview', style: PREVIEW_DRAW_STYLE,
    options: { dragCommits: previewDragCommits },
  },
];

describe('the tool registry', () => {
  it('names each tool once, with an input kind the wiring handles, a glyph and a drawing', () => {
    const names = ANNOTATION_TOOLS.map((t) => t.name);
    expect(new Set(names).size).toBe(names.length);
    for (const entry of ANNOTATION_TOOLS) {
      expect(INPUT_KINDS).toContain(entry.input);
      expect(typeof entry.draw).toBe('function');
      expect(entry.glyph).toMatch(/^\S+$/);
    }
  });

  it.each(PAGES.map((p) => [p.page, p]))('resolves the %s\'s tools to entries titled in its locale section', (_page, { names, section }) => {
    const entries = resolveTools(names);
    expect(entries.map((e) => e.name)).toEqual([...names]);
    for (const entry of entries) {
      expect(entry).toBe(annotationTool(entry.name));
      expect(typeof lookUp(`${section}.${entry.labelKey}`)).toBe('string');
    }
  });

  it('offers in the preview a subset of the editor\'s tools, and refuses a name it does not know', () => {
    for (const name of PREVIEW_TOOLS) expect(EDITOR_TOOLS).toContain(name);
    expect(() => resolveTools(['rect', 'spray'])).toThrow('unknown annotation tool: spray');
  });
});

describe('drawing an entry', () => {
  // Calls recorded from the pages' drawing before the tools became registry entries.
  const recorded = readJson('./fixtures/annotation-drawing.json');
  const source = recorded.mosaicSource;
  const round = (v) => (typeof v === 'number' ? Math.round(v * 1e6) / 1e6 : v);
  const record = (draw) => {
    const ctx = recordingContext();
    draw(ctx);
    return ctx.calls.map((c) => ({
      name: c.name,
      args: c.args.map((a) => (a === source ? '<mosaic source>' : round(a))),
      ...(c.state && !['beginPath', 'moveTo', 'lineTo', 'closePath'].includes(c.name) ? { state: c.state } : {}),
    }));
  };
  const cases = PAGES.flatMap(({ page, names, style }) => names.map((name) => [page, name, style]));

  it.each(cases)('the %s draws its %s tool as before', (page, name, style) => {
    const shape = recorded.shapes[name];
    const calls = record((ctx) => drawShape(ctx, shape, recorded.scale, { ...style, mosaicSource: source }));
    expect(calls).toEqual(recorded[page][name]);
    expect(calls.some((c) => c.state)).toBe(true);
  });
});

describe('painting a page\'s shapes', () => {
  it('makes the pixelated picture once per picture, and only for a tool that draws from it', () => {
    const made = [];
    const getContext = HTMLCanvasElement.prototype.getContext;
    HTMLCanvasElement.prototype.getContext = function fake() {
      made.push(this);
      return recordingContext();
    };
    try {
      const cache = {};
      const picture = document.createElement('canvas');
      const rect = { tool: 'rect', color: '#f00', width: 2, x1: 0, y1: 0, x2: 9, y2: 9 };
      const mosaic = { tool: 'mosaic', color: '#f00', width: 2, points: [{ x: 5, y: 5 }] };
      const paint = (shapes, pic = picture) => {
        const ctx = recordingContext();
        paintShapes(ctx, shapes, 1, { picture: pic, width: 48, height: 24, cache, style: PREVIEW_DRAW_STYLE });
        return ctx;
      };
      expect(paint([rect]).named('strokeRect')).toHaveLength(1);
      expect(cache.source ?? null).toBeNull();
      const first = paint([rect, mosaic]);
      const source = cache.source;
      expect([source.width, source.height]).toEqual([48, 24]);
      expect(first.named('drawImage').every((c) => c.args[0] === source)).toBe(true);
      expect(first.named('drawImage').length).toBeGreaterThan(0);
      const madeForFirst = made.length;
      paint([mosaic]);
      expect(cache.source).toBe(source);
      expect(made).toHaveLength(madeForFirst);
      paint([mosaic], document.createElement('canvas'));
      expect(cache.source).not.toBe(source);
    } finally {
      HTMLCanvasElement.prototype.getContext = getContext;
    }
  });
});

// A page's toolbar, canvas and text box in the DOM, with a zoom and pan that never takes a press.
function mountPage({ names, section, options }) {
  document.body.innerHTML = `
    <div id="area"><canvas id="canvas"></canvas><textarea id="entry" class="hidden"></textarea></div>
    <div id="tools"></div><input id="color" value="#00ff00"><input id="width" value="4"><button id="undo"></button>`;
  const $ = (id) => document.getElementById(id);
  const canvas = $('canvas');
  canvas.width = 200;
  canvas.height = 100;
  // Shown at half size: two image pixels per screen pixel.
  canvas.getBoundingClientRect = () => ({ left: 10, top: 20, width: 100, height: 50 });
  $('area').getBoundingClientRect = () => ({ left: 0, top: 0, width: 300, height: 200 });
  fillToolButtons($('tools'), resolveTools(names), section);
  const zoomPan = { zoom: 1, freePan: true, handleMouseDown: () => false, handleMouseMove: () => false, handleMouseUp: () => false };
  const redraws = [];
  const edits = [];
  const input = attachAnnotationInput({
    toolNames: names, toolbar: $('tools'), canvas, area: $('area'), entry: $('entry'), color: $('color'), width: $('width'),
    undoButton: $('undo'), zoomPan, textSize: () => 20, redraw: (extra) => redraws.push(extra), onEdit: () => edits.push(1),
    ...options,
  });
  const mouse = (type, x, y, target = canvas) => target.dispatchEvent(new MouseEvent(type, { clientX: x, clientY: y, button: 0, bubbles: true }));
  return { $, canvas, input, zoomPan, redraws, edits, mouse };
}

describe('the shared pointer wiring', () => {
  const cases = PAGES.flatMap((p) => p.names.map((name) => [p.page, name, p]));

  it.each(cases)('on the %s makes a %s shape from its input kind', (_page, name, page) => {
    const { $, input, zoomPan, redraws, edits, mouse } = mountPage(page);
    const button = $('tools').querySelector(`[data-tool="${name}"]`);
    expect(button.getAttribute('data-i18n-attr')).toBe(`title:${page.section}.${annotationTool(name).labelKey}`);
    button.click();
    expect(input.tool).toBe(name);
    expect(button.classList.contains('active')).toBe(true);
    expect(zoomPan.freePan).toBe(false);

    const entry = annotationTool(name);
    // Screen (20, 30) is image (20, 20); screen (60, 45) is image (100, 50).
    mouse('mousedown', 20, 30);
    if (entry.input === 'text') {
      expect($('entry').classList.contains('hidden')).toBe(false);
      $('entry').value = 'note';
      $('entry').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
      expect(input.shapes).toEqual([
        { tool: name, color: '#00ff00', width: 4, x1: 20, y1: 20, x2: 20, y2: 20, text: 'note', fontSize: 20 },
      ]);
    } else {
      expect(input.drawing).toBe(true);
      mouse('mousemove', 40, 40, window);
      expect(redraws.at(-1)).toMatchObject({ tool: name, color: '#00ff00', width: 4 });
      mouse('mouseup', 60, 45, window);
      expect(input.drawing).toBe(false);
      const [shape] = input.shapes;
      expect(input.shapes).toHaveLength(1);
      if (entry.input === 'path') {
        expect(shape).toEqual({ tool: name, color: '#00ff00', width: 4, points: [{ x: 20, y: 20 }, { x: 60, y: 40 }, { x: 100, y: 50 }] });
      } else {
        expect(shape).toEqual({ tool: name, color: '#00ff00', width: 4, x1: 20, y1: 20, x2: 100, y2: 50 });
      }
    }
    expect(edits).toHaveLength(1);
    $('undo').click();
    expect(input.shapes).toEqual([]);
    expect(edits).toHaveLength(2);
  });

  it.each([
    // The editor keeps a drag longer than 3 pixels, the preview one longer than 3 along an axis.
    ['editor', PAGES[0], 3, 3, 1],
    ['editor', PAGES[0], 3, 0, 0],
    ['preview', PAGES[1], 3, 3, 0],
    ['preview', PAGES[1], 0, -4, 1],
  ])('on the %s keeps a drag of (%d, %d) image pixels: %d shapes', (_page, page, dx, dy, kept) => {
    const { $, canvas, input, mouse } = mountPage(page);
    canvas.getBoundingClientRect = () => ({ left: 0, top: 0, width: 200, height: 100 });
    $('tools').querySelector('[data-tool="rect"]').click();
    mouse('mousedown', 20, 30);
    mouse('mouseup', 20 + dx, 30 + dy, window);
    expect(input.shapes).toHaveLength(kept);
  });

  it('keeps a brush stroke by its length on screen, and Escape drops a text without closing anything', () => {
    const { $, input, mouse } = mountPage(PAGES[0]);
    $('tools').querySelector('[data-tool="brush"]').click();
    // 4 image pixels are 2 screen pixels: too short.
    mouse('mousedown', 20, 30);
    mouse('mouseup', 22, 30, window);
    expect(input.shapes).toEqual([]);

    $('tools').querySelector('[data-tool="text"]').click();
    mouse('mousedown', 20, 30);
    $('entry').value = 'gone';
    let reachedDocument = false;
    const listener = () => { reachedDocument = true; };
    document.addEventListener('keydown', listener);
    $('entry').dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    document.removeEventListener('keydown', listener);
    expect(reachedDocument).toBe(false);
    expect($('entry').classList.contains('hidden')).toBe(true);
    expect(input.shapes).toEqual([]);
  });
});
