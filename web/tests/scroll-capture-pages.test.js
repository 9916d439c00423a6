// The scroll-capture pages in a DOM against a fake bridge: the selection overlay's drag, keys and
// label; the controls' polling, automatic stop, warning ring, buttons and texts.
// @vitest-environment jsdom
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  labelBox, labelText, releaseAction, rectFrom, startScrollOverlay,
} from '../pages/scroll-capture-overlay/overlay.js';
import {
  directionGlyph, formatClock, formatSize, startScrollControls,
} from '../pages/scroll-capture-controls/controls.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const page = (name) => readFileSync(path.join(here, `../pages/${name}`), 'utf8');
const english = JSON.parse(readFileSync(path.join(here, '../public/locales/en-US.json'), 'utf8'));
const t = (key) => key.split('.').reduce((o, k) => (o ? o[k] : undefined), english) ?? key;

function loadBody(name) {
  const parsed = new DOMParser().parseFromString(page(name), 'text/html');
  for (const s of parsed.querySelectorAll('script')) s.remove();
  document.body.innerHTML = parsed.body.innerHTML;
  for (const [k, v] of Object.entries(parsed.body.dataset)) document.body.dataset[k] = v;
}

describe('the selection rectangle', () => {
  it.each([
    ['a 10 x 200 drag is a click', [0, 0, 10, 200], { kind: 'close' }],
    ['a 200 x 10 drag is a click', [50, 50, 250, 60], { kind: 'close' }],
    ['11 x 11 starts a capture', [5, 7, 16, 18], { kind: 'begin', args: { x: 5, y: 7, width: 11, height: 11 } }],
    ['a drag up and left, rounded', [300.6, 400.4, 100.2, 50.5], { kind: 'begin', args: { x: 100, y: 51, width: 200, height: 350 } }],
  ])('%s', (_name, [x1, y1, x2, y2], expected) => {
    expect(releaseAction(rectFrom(x1, y1, x2, y2))).toEqual(expected);
  });

  it('labels the size in logical pixels, above the rectangle or below it at the top edge', () => {
    expect(labelText({ x: 0, y: 0, w: 800, h: 601 }, 2)).toBe('400 × 301  —  Release to start scroll capture');
    expect(labelBox({ x: 40, y: 100, w: 10, h: 10 }, 2, 100)).toEqual({ x: 40, y: 100 - 8 - 56, w: 132, h: 56 });
    expect(labelBox({ x: 40, y: 30, w: 10, h: 50 }, 1, 100)).toEqual({ x: 40, y: 84, w: 116, h: 28 });
  });
});

// A canvas context that draws nothing (jsdom has none).
function stubCanvas() {
  const ctx = new Proxy({}, {
    get: (target, name) => (name in target ? target[name] : (name === 'measureText' ? () => ({ width: 100 }) : () => {})),
    set: (target, name, value) => { target[name] = value; return true; },
  });
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(ctx);
}

function fakeBridge(answers = {}) {
  const calls = [];
  const listeners = {};
  window.__NIMBREL__ = {
    core: {
      invoke: vi.fn((cmd, args) => {
        calls.push(args === undefined ? [cmd] : [cmd, args]);
        const a = answers[cmd];
        return typeof a === 'function' ? a(args) : Promise.resolve(a ?? null);
      }),
      convertFileSrc: (p) => `asset://localhost/${encodeURIComponent(p)}`,
    },
    event: { listen: (name, fn) => { listeners[name] = fn; return Promise.resolve(() => {}); } },
  };
  return { calls, listeners };
}

const mouse = (type, x, y) => window.dispatchEvent(new MouseEvent(type, { clientX: x, clientY: y, bubbles: true }));
const settle = () => new Promise((r) => setTimeout(r, 0));

describe('the selection overlay', () => {
  beforeEach(() => {
    loadBody('scroll-capture-overlay.html');
    stubCanvas();
  });
  afterEach(() => {
    vi.restoreAllMocks();
    delete window.__NIMBREL__;
  });

  it('closes on a click and on Escape, and ignores a missing picture quietly', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { calls } = fakeBridge({ get_screenshot_path: () => Promise.reject('No screenshot data') });
    startScrollOverlay(window);
    await settle();
    mouse('mousedown', 10, 10);
    mouse('mousemove', 15, 200);
    mouse('mouseup', 15, 200);
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    await settle();
    expect(calls).toEqual([['get_screenshot_path'], ['close_scroll_capture_overlay'], ['close_scroll_capture_overlay']]);
    expect(errors).not.toHaveBeenCalled();
  });

  it('starts one capture with the dragged rectangle and closes itself when it fails', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { calls } = fakeBridge({
      get_screenshot_path: () => Promise.reject('disk gone'),
      begin_scroll_capture: () => Promise.reject('no display'),
    });
    const overlay = startScrollOverlay(window);
    overlay.state.dpr = 2; // a picture twice the page's size
    mouse('mousedown', 100, 50);
    mouse('mousemove', 200, 150);
    mouse('mouseup', 300, 250);
    // A second drag while the native side sets up is ignored.
    mouse('mousedown', 10, 10);
    mouse('mouseup', 400, 400);
    await settle();
    await settle();
    expect(calls).toEqual([['get_screenshot_path'], ['begin_scroll_capture', { x: 200, y: 100, width: 400, height: 400 }],
      ['close_scroll_capture_overlay']]);
    expect(errors.mock.calls.map((c) => c[0])).toEqual(['Failed to load screenshot:', 'Scroll capture failed:']);
  });

  it('cancels the wheel, the context menu and drag starts', () => {
    fakeBridge();
    startScrollOverlay(window);
    for (const e of [new WheelEvent('wheel', { cancelable: true, bubbles: true }), new MouseEvent('contextmenu', { cancelable: true, bubbles: true }),
      new Event('dragstart', { cancelable: true, bubbles: true })]) {
      document.body.dispatchEvent(e);
      expect(e.defaultPrevented).toBe(true);
    }
  });
});

describe('the controls texts', () => {
  it.each([[0, '00:00'], [59, '00:59'], [61, '01:01'], [6000, '100:00']])('%s s reads %s', (s, text) => {
    expect(formatClock(s)).toBe(text);
  });
  it.each([
    [300, 9999, '300 × 9999 px'], [300, 10000, '300 × 10.0K px'], [1920, 32000, '1920 × 32.0K px'],
    [0, 500, '-'], [300, 0, '-'],
  ])('%s x %s reads %s', (w, h, text) => {
    expect(formatSize(w, h)).toBe(text);
  });
  it.each([['down', '↓'], ['up', '↑'], ['unknown', '•'], ['sideways', '•']])('%s shows %s', (d, glyph) => {
    expect(directionGlyph(d)).toBe(glyph);
  });
});

describe('the controls panel', () => {
  let status;
  let bridge;
  const $ = (id) => document.getElementById(id);
  const start = () => {
    bridge = fakeBridge({
      get_scroll_capture_status: () => Promise.resolve(status),
      get_scroll_capture_preview: () => (status.frame_count ? Promise.resolve('iVBORw0KGgo=') : Promise.reject('No stitched image yet')),
    });
    const api = window.__NIMBREL__;
    startScrollControls({ win: window, invoke: api.core.invoke, listen: api.event.listen, t });
  };
  const commands = () => bridge.calls.map((c) => c[0]).filter((c) => !c.startsWith('get_'));

  beforeEach(() => {
    vi.useFakeTimers();
    loadBody('scroll-capture-controls.html');
    status = { is_capturing: true, frame_count: 0, total_height: 0, width: 0, elapsed_secs: 0, scroll_direction: 'unknown' };
  });
  afterEach(() => {
    vi.useRealTimers();
    delete window.__NIMBREL__;
  });

  it('shows the polled progress and thumbnail, and keeps the placeholder before the first frame', async () => {
    start();
    expect([$('clock').textContent, $('frames').textContent, $('size').textContent, $('direction').textContent])
      .toEqual(['00:00', '0', '-', '-']);
    await vi.advanceTimersByTimeAsync(1000);
    expect($('thumb').textContent).toBe('Scroll to capture...');
    status = { is_capturing: true, frame_count: 12, total_height: 10400, width: 640, elapsed_secs: 65, scroll_direction: 'down' };
    await vi.advanceTimersByTimeAsync(800);
    expect([$('clock').textContent, $('frames').textContent, $('size').textContent, $('direction').textContent])
      .toEqual(['01:05', '12', '640 × 10.4K px', '↓']);
    expect($('thumb').querySelector('img').getAttribute('src')).toBe('data:image/png;base64,iVBORw0KGgo=');
    expect(commands()).toEqual([]);
  });

  it('saves by itself a second after the capture stopped with frames', async () => {
    start();
    status = { ...status, is_capturing: false, frame_count: 3 };
    await vi.advanceTimersByTimeAsync(500);
    expect($('notice').hidden).toBe(false);
    expect($('notice').textContent).toBe('Scroll end detected — saving...');
    // The event of the same stop starts nothing more.
    bridge.listeners['scroll-capture-auto-stop']();
    await vi.advanceTimersByTimeAsync(999);
    expect(commands()).toEqual([]);
    await vi.advanceTimersByTimeAsync(5000);
    expect(commands()).toEqual(['stop_scroll_capture']);
    expect(bridge.calls.filter((c) => c[0] === 'get_scroll_capture_status')).toHaveLength(1);
  });

  it('only stops its timers when the capture ended without a frame', async () => {
    start();
    status = { ...status, is_capturing: false };
    await vi.advanceTimersByTimeAsync(5000);
    expect(commands()).toEqual([]);
    expect($('notice').hidden).toBe(true);
    expect($('clock').textContent).toBe('00:00');
  });

  it('rings amber for 600 ms when the scroll is too fast', async () => {
    start();
    bridge.listeners['scroll-too-fast']();
    expect($('panel').classList.contains('too-fast')).toBe(true);
    await vi.advanceTimersByTimeAsync(599);
    expect($('panel').classList.contains('too-fast')).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect($('panel').classList.contains('too-fast')).toBe(false);
  });

  it('says in amber that frames could not be joined, until 3 s after the last one', async () => {
    start();
    expect($('warning').hidden).toBe(true);
    bridge.listeners['scroll-too-fast']();
    expect($('warning').hidden).toBe(false);
    expect($('warning').textContent).toBe(t('scrollCaptureControls.cannotJoin'));
    await vi.advanceTimersByTimeAsync(2000);
    bridge.listeners['scroll-too-fast']();
    await vi.advanceTimersByTimeAsync(2999);
    expect($('warning').hidden).toBe(false);
    expect($('panel').classList.contains('too-fast')).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect($('warning').hidden).toBe(true);

    // The automatic stop's notice takes the place of the text.
    bridge.listeners['scroll-too-fast']();
    status = { ...status, is_capturing: false, frame_count: 3 };
    await vi.advanceTimersByTimeAsync(500);
    expect([$('notice').hidden, $('warning').hidden]).toEqual([false, true]);
    bridge.listeners['scroll-too-fast']();
    expect($('warning').hidden).toBe(true);
  });

  it('Done saves once, Cancel and Escape cancel, and failures are swallowed', async () => {
    start();
    window.__NIMBREL__.core.invoke.mockImplementation((cmd) => {
      bridge.calls.push([cmd]);
      return cmd.startsWith('get_') ? Promise.resolve(status) : Promise.reject('No captured frames');
    });
    $('done').click();
    expect($('done').disabled).toBe(true);
    expect($('done').textContent).toBe('Saving...');
    await vi.advanceTimersByTimeAsync(3000);
    expect(bridge.calls.filter((c) => c[0].startsWith('get_'))).toEqual([]);
    $('cancel').click();
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    await vi.advanceTimersByTimeAsync(10);
    expect(commands()).toEqual(['stop_scroll_capture', 'cancel_scroll_capture', 'cancel_scroll_capture']);
  });
});
