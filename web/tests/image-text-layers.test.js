// The OCR and translation layers of the image views: block grouping, joining, skip rules,
// colours, wrapping, alignment, and the layers' state on a DOM.
// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';

import {
  countMessage, initOcrLayer, layerText, readingRows, selectionText, spanFontSize,
} from '../public/ocr-layer.js';
import { attachImageTextLayers } from '../pages/shared/image-text-host.js';
import {
  detectAlignment, groupRegionsIntoBlocks, initTranslateLayer, joinBlockText, layoutBlockText, otsuThreshold, pickColors,
  shouldSkipTranslation, tokenizeForWrap, tooltipKey, wrapLines,
} from '../public/translate-layer.js';

// Regions in pixels of a 1000 x 1000 canvas.
const region = (text, l, t, w, h, confidence = 1) => ({ text, x: l / 1000, y: t / 1000, width: w / 1000, height: h / 1000, confidence });
const group = (regions) => groupRegionsIntoBlocks(regions, 1000, 1000);
const texts = (blocks) => blocks.map((b) => b.text);

describe('groupRegionsIntoBlocks', () => {
  it.each([
    ['paragraph lines close below each other', [region('one', 10, 10, 300, 20), region('two', 10, 34, 280, 20)], ['one two']],
    ['a gap larger than 0.8 of the height', [region('one', 10, 10, 300, 20), region('two', 10, 47, 280, 20)], ['one', 'two']],
    ['side by side on one row (overlap above 0.4)', [region('Name', 10, 10, 100, 20), region('Value', 400, 12, 100, 20)], ['Name', 'Value']],
    ['a much taller line is a heading', [region('Title', 10, 10, 300, 40), region('body', 10, 52, 300, 20)], ['Title', 'body']],
    ['no horizontal overlap and no shared edge', [region('left', 10, 10, 100, 20), region('far', 600, 34, 100, 20)], ['left', 'far']],
    ['centred lines share the centre', [region('a wide centred line', 100, 10, 800, 20), region('short', 450, 34, 100, 20)], ['a wide centred line short']],
    ['blank, flat and empty lines are dropped', [region('  ', 10, 10, 100, 20), region('x', 10, 40, 100, 0), region('y', 10, 70, 0, 20)], []],
  ])('%s', (_what, regions, expected) => {
    expect(texts(group(regions))).toEqual(expected);
  });

  it('keeps the box and the median height of a block', () => {
    const [b] = group([region('a', 10, 10, 300, 20), region('b', 10, 34, 200, 22), region('c', 10, 60, 250, 24)]);
    expect([b.l, b.t, b.r, b.b].map((v) => Math.round(v * 1e6) / 1e6)).toEqual([10, 10, 310, 84]);
    expect(b.medianH).toBeCloseTo(22);
    const [even] = group([region('a', 10, 10, 300, 20), region('b', 10, 34, 200, 24)]);
    expect(even.medianH).toBeCloseTo(22);
  });
});

describe('joinBlockText', () => {
  it.each([
    [['exam-', 'ple'], 'example'],
    [['Data-', 'Base'], 'Data- Base'],
    [['  first ', '', 'second  '], 'first second'],
    [['日本語の', '文章です'], '日本語の文章です'],
    [['Hello', '世界'], 'Hello世界'],
    [['e-', '3'], 'e- 3'],
  ])('%j gives %j', (lines, joined) => {
    expect(joinBlockText(lines)).toBe(joined);
  });
});

describe('shouldSkipTranslation', () => {
  it.each([
    ['', true], ['   ', true], ['$ 42.00', true], ['12:30 — 45%', true], ['https://example.com/a?b=c', true],
    ['www.example.org', true], ['jane.doe+tag@mail.example.co.uk', true], ['/usr/share/doc', true],
    ['C:\\Users\\me\\file.txt', true], ['Save changes', false], ['Übersicht', false], ['Visit https://x.io now', false],
    ['保存', false], ['see /usr/bin', false],
  ])('%j → %s', (text, skip) => {
    expect(shouldSkipTranslation(text)).toBe(skip);
  });
});

describe('detectAlignment', () => {
  const block = (lines) => {
    const b = { lines, l: Math.min(...lines.map((x) => x.l)), r: Math.max(...lines.map((x) => x.r)), medianH: 20 };
    return b;
  };
  it.each([
    ['one line', [{ l: 50, r: 100 }], 'left'],
    ['ragged right', [{ l: 10, r: 300 }, { l: 12, r: 200 }], 'left'],
    ['justified (both edges)', [{ l: 10, r: 300 }, { l: 10, r: 302 }], 'left'],
    ['ragged left', [{ l: 10, r: 300 }, { l: 120, r: 299 }], 'right'],
    ['centred', [{ l: 10, r: 300 }, { l: 100, r: 210 }], 'center'],
    ['nothing in common', [{ l: 10, r: 300 }, { l: 60, r: 200 }, { l: 140, r: 250 }], 'left'],
  ])('%s', (_what, lines, expected) => {
    expect(detectAlignment(block(lines))).toBe(expected);
  });
});

const pixels = (list) => Uint8ClampedArray.from(list.flatMap(([r, g, b]) => [r, g, b, 255]));
const repeat = (colour, n) => Array.from({ length: n }, () => colour);

describe('pickColors', () => {
  it('Otsu splits a two-level histogram between the levels', () => {
    const h = new Array(256).fill(0);
    h[40] = 30;
    h[200] = 70;
    const t = otsuThreshold(h);
    expect(t).toBeGreaterThanOrEqual(40);
    expect(t).toBeLessThan(200);
    expect(otsuThreshold(new Array(256).fill(0))).toBe(127);
  });

  it.each([
    ['dark text on white', [...repeat([255, 255, 255], 80), ...repeat([20, 20, 20], 20)], [255, 255, 255], [20, 20, 20], false],
    ['light text on a dark theme', [...repeat([30, 30, 36], 70), ...repeat([220, 220, 220], 30)], [30, 30, 36], [220, 220, 220], false],
    ['a tie takes the upper class as ground', [...repeat([250, 250, 250], 50), ...repeat([0, 0, 0], 50)], [250, 250, 250], [0, 0, 0], false],
    ['low contrast falls back to black', [...repeat([200, 200, 200], 70), ...repeat([170, 170, 170], 30)], [200, 200, 200], [0, 0, 0], false],
    ['no pixels', [], [255, 255, 255], [0, 0, 0], false],
  ])('%s', (_what, list, bg, fg, busy) => {
    expect(pickColors(pixels(list))).toEqual({ bg, fg, busy });
  });

  it('a photo-like ground is busy and the most common exact colour wins', () => {
    const noisy = Array.from({ length: 90 }, (_, i) => [150 + ((i * 37) % 100), 140 + ((i * 53) % 110), 160 + ((i * 29) % 90)]);
    expect(pickColors(pixels([...noisy, ...repeat([0, 0, 0], 10)])).busy).toBe(true);
    const flat = [...repeat([240, 240, 240], 45), ...repeat([250, 250, 250], 20), ...repeat([230, 230, 230], 15), ...repeat([10, 10, 10], 20)];
    expect(pickColors(pixels(flat)).bg).toEqual([240, 240, 240]);
  });
});

// Every character 10 px wide at size 10, scaling with the size.
const measure = (s) => Array.from(s).length * 10;
const measureAt = (size, s) => (Array.from(s).length * size);

describe('wrapping and shrinking', () => {
  it('tokenises words, spaces and CJK characters', () => {
    expect(tokenizeForWrap('ab cd日本')).toEqual(['ab', ' ', 'cd', '日', '本']);
  });

  it.each([
    ['fits on one line', 'one two', 100, ['one two']],
    ['breaks between words', 'one two three', 80, ['one two', 'three']],
    ['breaks a word wider than the line', 'abcdefghijkl', 50, ['abcde', 'fghij', 'kl']],
    ['breaks between CJK characters', '日本語の文章', 30, ['日本語', 'の文章']],
    ['empty text keeps one empty line', '', 50, ['']],
  ])('%s', (_what, text, width, lines) => {
    expect(wrapLines(measure, text, width)).toEqual(lines);
  });

  it('starts at 0.78 of the line height and shrinks by 0.9 down to 0.55', () => {
    const block = { l: 0, r: 200, t: 0, b: 20, medianH: 20 };
    const short = layoutBlockText(measureAt, 'short', block);
    expect(short.size).toBeCloseTo(15.6);
    expect(short.lines).toEqual(['short']);
    expect(short.lineHeight).toBeCloseTo(19.5);
    const long = layoutBlockText(measureAt, 'a much longer translation that needs several lines here', block);
    expect(long.size).toBeCloseTo(Math.max(9, 0.55 * 15.6));
    const big = layoutBlockText(measureAt, 'x', { l: 0, r: 10, t: 0, b: 8, medianH: 8 });
    expect(big.size).toBe(9);
  });
});

describe('the OCR layer', () => {
  const setup = (invoke) => {
    document.body.innerHTML = '<div id="c"><canvas id="cv"></canvas><div id="layer" class="hidden"></div></div><button id="b">O</button>';
    const status = vi.fn();
    const layer = initOcrLayer(document.getElementById('layer'), document.getElementById('cv'), document.getElementById('c'), { invoke, onStatus: status });
    return { layer, status, button: document.getElementById('b'), el: document.getElementById('layer') };
  };

  it('lays the lines as text, caches them, and never parses them as markup', async () => {
    const invoke = vi.fn(async () => [{ text: '<img src=x onerror=alert(1)>', x: 0.1, y: 0.2, width: 0.3, height: 0.05, confidence: 1 }]);
    const { layer, status, button, el } = setup(invoke);
    await layer.toggle(button, 'QUJD');
    expect(invoke).toHaveBeenCalledWith('recognize_text', { data: 'QUJD' });
    expect(layer.active).toBe(true);
    expect(el.querySelector('img')).toBeNull();
    expect(el.textContent).toBe('<img src=x onerror=alert(1)>');
    expect(el.firstChild.style.left).toBe('10%');
    expect(status).toHaveBeenLastCalledWith('1 text region detected');
    expect(button.textContent).toBe('O');
    await layer.toggle(button, 'QUJD');
    expect(layer.active).toBe(false);
    await layer.toggle(button, 'QUJD');
    expect(invoke).toHaveBeenCalledTimes(1);
  });

  it('reports failures and empty pictures and stays inactive', async () => {
    const failing = setup(vi.fn(async () => { throw 'Image decode failed: x'; }));
    await failing.layer.toggle(failing.button, 'x');
    expect(failing.status).toHaveBeenLastCalledWith('OCR failed: Image decode failed: x');
    expect(failing.layer.active).toBe(false);
    const empty = setup(vi.fn(async () => []));
    await empty.layer.toggle(empty.button, 'x');
    expect(empty.status).toHaveBeenLastCalledWith('No text found in image');
    expect(empty.layer.active).toBe(false);
  });

  it('drops a recognition that finishes after a reset', async () => {
    let finish;
    const { layer, button, el } = setup(vi.fn(() => new Promise((r) => { finish = r; })));
    const pending = layer.toggle(button, 'x');
    layer.reset();
    finish([{ text: 'old', x: 0, y: 0, width: 0.1, height: 0.1, confidence: 1 }]);
    await pending;
    expect(layer.active).toBe(false);
    expect(el.textContent).toBe('');
    expect(button.textContent).toBe('O');
  });

  it('counts and sizes', () => {
    expect(countMessage(1)).toBe('1 text region detected');
    expect(countMessage(3)).toBe('3 text regions detected');
    expect(spanFontSize(0.001, 500)).toBe(8);
    expect(spanFontSize(0.05, 500)).toBe(25);
  });
});

describe('the text the OCR layer copies', () => {
  // Regions in pixels of a 1000 x 1000 picture, as the recognition gives them (sorted by top).
  const r = region;
  const sortedByTop = (list) => [...list].sort((a, b) => a.y - b.y || a.x - b.x);

  it.each([
    ['four lines of a paragraph, one break per line', [
      r('The quick brown fox jumps over the lazy dog.', 20, 40, 760, 40),
      r('Invoice 2026-12-17 total 1,284.50 EUR (paid)', 20, 280, 790, 40),
      r('Please reply before Friday, 10:30 am.', 20, 520, 640, 40),
      r('Ref: ACME-77 / line four of four', 20, 760, 560, 40),
    ], 'The quick brown fox jumps over the lazy dog.\nInvoice 2026-12-17 total 1,284.50 EUR (paid)\nPlease reply before Friday, 10:30 am.\nRef: ACME-77 / line four of four'],
    // A terminal: every word a region of its own, tops differing by ascenders and descenders;
    // sorted by top alone "-la" (taller) would come before "ls" and the rows would interleave.
    ['words of a terminal, their tops uneven', [
      r('user@host:~$', 10, 102, 120, 20), r('ls', 140, 100, 20, 22), r('-la', 170, 99, 30, 23),
      r('total', 10, 131, 50, 19), r('8', 70, 130, 10, 20),
      r('drwxr-xr-x', 10, 160, 100, 21), r('notes.txt', 300, 158, 90, 25),
    ], 'user@host:~$ ls -la\ntotal 8\ndrwxr-xr-x notes.txt'],
    ['a label and its value side by side, the value a little higher', [
      r('Name', 10, 12, 80, 20), r('Value', 400, 8, 90, 28), r('Next row', 10, 60, 120, 20),
    ], 'Name Value\nNext row'],
    ['blank regions are no text', [r('  ', 10, 10, 50, 20), r('word', 10, 40, 50, 20)], 'word'],
  ])('%s', (_what, regions, expected) => {
    expect(layerText(sortedByTop(regions))).toBe(expected);
    expect(layerText([...regions].reverse())).toBe(expected);
  });

  it('rows keep their regions left to right and the rows top to bottom', () => {
    const rows = readingRows([r('b', 300, 10, 50, 20), r('c', 10, 60, 50, 20), r('a', 10, 12, 50, 20)]);
    expect(rows.map((row) => row.map((x) => x.text))).toEqual([['a', 'b'], ['c']]);
  });

  const shown = async (regions) => {
    document.body.innerHTML = '<div id="c"><canvas id="cv"></canvas><div id="layer" class="hidden"></div></div><div id="bar"><button id="b">&#x2338;</button><span>100%</span></div>';
    const el = document.getElementById('layer');
    const layer = initOcrLayer(el, document.getElementById('cv'), document.getElementById('c'), { invoke: async () => regions });
    await layer.toggle(document.getElementById('b'), 'x');
    const copy = () => {
      const event = new Event('copy', { bubbles: true, cancelable: true });
      const clipboardData = { data: null, setData(type, value) { this.data = [type, value]; } };
      Object.defineProperty(event, 'clipboardData', { value: clipboardData });
      document.dispatchEvent(event);
      return { copied: clipboardData.data, taken: event.defaultPrevented };
    };
    return { layer, el, copy };
  };
  const words = [r('user@host:~$', 10, 102, 120, 20), r('ls', 140, 100, 20, 22), r('-la', 170, 99, 30, 23), r('total 8', 10, 131, 70, 20)];

  it('lays the spans in reading order, so a drag between two lines takes the lines between', async () => {
    const { el } = await shown(sortedByTop(words));
    expect([...el.children].map((s) => s.textContent)).toEqual(['user@host:~$', 'ls', '-la', 'total 8']);
  });

  it('select-all copies exactly the recognised text, nothing of the controls', async () => {
    const { copy } = await shown(sortedByTop(words));
    const key = new KeyboardEvent('keydown', { key: 'a', ctrlKey: true, bubbles: true, cancelable: true });
    document.dispatchEvent(key);
    expect(key.defaultPrevented).toBe(true);
    expect(copy()).toEqual({ copied: ['text/plain', 'user@host:~$ ls -la\ntotal 8'], taken: true });
  });

  it('a selection from inside one region to inside another copies the parts, in order', async () => {
    const { el, copy } = await shown(sortedByTop(words));
    const range = document.createRange();
    range.setStart(el.children[0].firstChild, 5);
    range.setEnd(el.children[3].firstChild, 5);
    document.getSelection().removeAllRanges();
    document.getSelection().addRange(range);
    expect(selectionText(el, document.getSelection())).toBe('host:~$ ls -la\ntotal');
    expect(copy().copied).toEqual(['text/plain', 'host:~$ ls -la\ntotal']);
  });

  it('leaves copies elsewhere alone: a hidden layer, a selection outside it, a text field', async () => {
    const { layer, copy } = await shown(words);
    const field = document.createElement('textarea');
    field.value = 'typed';
    document.body.append(field);
    field.focus();
    const inField = new KeyboardEvent('keydown', { key: 'a', ctrlKey: true, bubbles: true, cancelable: true });
    field.dispatchEvent(inField);
    expect(inField.defaultPrevented).toBe(false);
    field.blur();
    const outside = document.createRange();
    outside.selectNodeContents(document.querySelector('#bar span'));
    document.getSelection().removeAllRanges();
    document.getSelection().addRange(outside);
    expect(copy()).toEqual({ copied: null, taken: false });
    layer.deactivate(null);
    document.getSelection().selectAllChildren(document.body);
    expect(copy()).toEqual({ copied: null, taken: false });
    const key = new KeyboardEvent('keydown', { key: 'a', ctrlKey: true, bubbles: true, cancelable: true });
    document.dispatchEvent(key);
    expect(key.defaultPrevented).toBe(false);
  });
});

describe('the host of the layers', () => {
  it('a press on the shown layer pans only when the host says it does (middle button, Space)', () => {
    document.body.innerHTML = '<div id="c"><canvas id="cv"></canvas><div id="layer"></div></div><button id="o">O</button>';
    const panFromLayer = vi.fn((e) => e.button === 1);
    attachImageTextLayers({
      ocrModule: { initOcrLayer }, translateModule: null, invoke: async () => [], t: (k) => k, canvas: document.getElementById('cv'),
      area: document.getElementById('c'), layerEl: document.getElementById('layer'), ocrButton: document.getElementById('o'),
      translateButton: null, getImage: () => null, onStatus: () => {}, redraw: () => {}, log: () => {}, panFromLayer,
    });
    const press = (button) => {
      const e = new MouseEvent('mousedown', { button, bubbles: true, cancelable: true });
      document.getElementById('layer').dispatchEvent(e);
      return e.defaultPrevented;
    };
    expect(press(0)).toBe(false);
    expect(press(1)).toBe(true);
    expect(panFromLayer).toHaveBeenCalledTimes(2);
  });
});

describe('the translation layer', () => {
  const fakeCanvas = () => {
    const ctx = {
      getImageData: (x, y, w, h) => ({ data: new Uint8ClampedArray(Math.max(0, w * h * 4)).fill(255) }),
      drawImage: vi.fn(), measureText: (s) => ({ width: Array.from(s).length * 8 }), fillRect: vi.fn(), fillText: vi.fn(),
      save() {}, restore() {}, beginPath() {}, moveTo() {}, arcTo() {}, closePath() {}, fill() {},
    };
    return { width: 0, height: 0, getContext: () => ctx, ctx };
  };
  const setup = (handlers) => {
    const canvas = { width: 400, height: 200 };
    const created = [];
    const status = vi.fn();
    const invoke = vi.fn(async (command, args) => handlers[command](args));
    const layer = initTranslateLayer(canvas, {
      invoke, t: (k) => k, getBase64: async () => 'QUJD', getImage: () => ({}), onStatus: status, redraw: vi.fn(),
      createCanvas: () => { const c = fakeCanvas(); created.push(c); return c; }, logError: vi.fn(),
    });
    document.body.innerHTML = '<button id="t"><i>文</i></button>';
    return { layer, status, invoke, created, button: document.getElementById('t') };
  };
  const signedIn = () => ({ is_logged_in: true });
  const lines = [region('Save changes', 100, 100, 300, 20, 0.9), region('noise', 10, 10, 20, 20, 0.1), region('$ 4.00', 100, 160, 60, 20)];

  it('draws the translations and flips between original and translation without new requests', async () => {
    const { layer, status, invoke, created, button } = setup({
      get_auth_status: signedIn, recognize_text: () => lines, translate_image_blocks: ({ texts }) => texts.map((x) => `DE ${x}`),
    });
    await layer.toggle(button);
    expect(invoke).toHaveBeenCalledWith('translate_image_blocks', { texts: ['Save changes'] });
    expect(layer.active).toBe(true);
    expect(status).toHaveBeenLastCalledWith('', 'progress');
    const overlay = created[1].ctx;
    expect(overlay.fillText).toHaveBeenCalledWith('DE Save changes', expect.any(Number), expect.any(Number));
    expect(button.title).toBe('imageTranslate.showOriginal');
    expect(button.innerHTML).toBe('<i>文</i>');
    await layer.toggle(button);
    expect(layer.active).toBe(false);
    expect(button.title).toBe('imageTranslate.showTranslation');
    expect(invoke).toHaveBeenCalledTimes(3);
  });

  it.each([
    ['signed out', { get_auth_status: () => ({ is_logged_in: false }) }, 'imageTranslate.loginRequired', 'error'],
    ['only prices and links', { get_auth_status: signedIn, recognize_text: () => [region('$ 4.00', 1, 1, 50, 20), region('https://x.io', 1, 100, 90, 20)] }, 'imageTranslate.noText', 'notice'],
    ['every block unchanged', { get_auth_status: signedIn, recognize_text: () => lines, translate_image_blocks: ({ texts }) => texts }, 'imageTranslate.alreadyTarget', 'notice'],
    ['a failed translation', { get_auth_status: signedIn, recognize_text: () => lines, translate_image_blocks: () => { throw 'Model reply could not be parsed: x'; } }, 'imageTranslate.failed', 'error'],
    ['a session the service refused', { get_auth_status: signedIn, recognize_text: () => lines, translate_image_blocks: () => { throw 'Not logged in. Please login in Settings first.'; } }, 'imageTranslate.loginRequired', 'error'],
  ])('%s', async (_what, handlers, key, kind) => {
    const { layer, status, invoke, button } = setup(handlers);
    await layer.toggle(button);
    expect(status).toHaveBeenLastCalledWith(key, kind);
    expect(layer.active).toBe(false);
    expect(layer.loading).toBe(false);
    if (key === 'imageTranslate.noText') expect(invoke).not.toHaveBeenCalledWith('translate_image_blocks', expect.anything());
    expect(button.title).toBe('imageTranslate.button');
  });

  it('discards a translation that finishes after a reset', async () => {
    let finish;
    const { layer, status, button } = setup({
      get_auth_status: signedIn, recognize_text: () => lines, translate_image_blocks: () => new Promise((r) => { finish = r; }),
    });
    const pending = layer.toggle(button);
    await vi.waitFor(() => expect(finish).toBeTypeOf('function'));
    layer.reset();
    const calls = status.mock.calls.length;
    finish(['DE Save changes']);
    await pending;
    expect(layer.active).toBe(false);
    expect(status.mock.calls.length).toBe(calls);
    expect(button.innerHTML).toBe('<i>文</i>');
    const drawn = { drawImage: vi.fn() };
    layer.drawInto(drawn);
    expect(drawn.drawImage).not.toHaveBeenCalled();
  });

  it('names the tooltip by phase', () => {
    expect(tooltipKey('ready', true)).toBe('imageTranslate.showOriginal');
    expect(tooltipKey('ready', false)).toBe('imageTranslate.showTranslation');
    expect(tooltipKey('loading', false)).toBe('imageTranslate.button');
  });
});

describe('the picture data shared by both layers', async () => {
  const { createImageDataCache } = await import('../pages/shared/image-text-host.js');

  it('fetches once for concurrent callers and keeps the answer per picture', async () => {
    const fetchBase64 = vi.fn(async (src) => `data of ${src}`);
    const cache = createImageDataCache(fetchBase64);
    cache.setSource('a.png');
    const [one, two] = await Promise.all([cache.get(), cache.get()]);
    expect([one, two]).toEqual(['data of a.png', 'data of a.png']);
    await cache.get();
    expect(fetchBase64).toHaveBeenCalledTimes(1);
    cache.setSource('b.png');
    expect(await cache.get()).toBe('data of b.png');
    expect(fetchBase64).toHaveBeenCalledTimes(2);
  });

  it('drops a fetch for a picture the view has left', async () => {
    let finish;
    const cache = createImageDataCache(() => new Promise((r) => { finish = r; }));
    cache.setSource('a.png');
    const pending = cache.get();
    expect(cache.pending).toBe(true);
    cache.setSource('b.png');
    finish('old data');
    expect(await pending).toBeNull();
  });
});
