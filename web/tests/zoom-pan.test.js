// Zoom and pan of the image editors: the view arithmetic, and the module on a DOM.
// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';

import {
  acceptsTouchpadEvents, clampZoom, fitView, initZoomPan, spaceBelongsTo, wheelZoomFactor, zoomAbout,
} from '../public/zoom-pan.js';

describe('fitting the canvas into its container', () => {
  it.each([
    ['shrinks a large picture and centres it', 800, 600, 4000, 3000, { zoom: 0.2, panX: 0, panY: 0 }],
    ['never enlarges a small one', 800, 600, 400, 300, { zoom: 1, panX: 200, panY: 150 }],
    ['a tall picture is centred across', 800, 600, 300, 1200, { zoom: 0.5, panX: 325, panY: 0 }],
    ['no picture yet', 800, 600, 0, 0, { zoom: 1, panX: 0, panY: 0 }],
  ])('%s', (_what, cw, ch, iw, ih, view) => {
    const got = fitView(cw, ch, iw, ih);
    expect(got.zoom).toBeCloseTo(view.zoom, 10);
    expect(got.panX).toBeCloseTo(view.panX, 10);
    expect(got.panY).toBeCloseTo(view.panY, 10);
  });
});

describe('zoom steps', () => {
  it.each([
    [-100, Math.exp(0.4)],
    [-10, Math.exp(0.1)],
    [100, Math.exp(-0.4)],
    [29, Math.exp(-0.29)],
  ])('Ctrl + wheel deltaY %d multiplies by %f', (deltaY, factor) => {
    expect(wheelZoomFactor(deltaY)).toBeCloseTo(factor, 10);
  });

  it.each([[30, 20], [0.1, 0.25], [18 * 1.25, 20], [1, 1]])('clamps %f to %f', (z, want) => {
    expect(clampZoom(z)).toBe(want);
  });

  it('keeps the image point under the pointer fixed', () => {
    const view = { zoom: 0.5, panX: 40, panY: 30 };
    // The pointer at (100, 80) of the canvas box: image point ((100)/0.5, (80)/0.5) = (200, 160).
    const next = zoomAbout(view, 2, 100, 80);
    expect(next.panX + 200 * next.zoom).toBeCloseTo(view.panX + 100, 10);
    expect(next.panY + 160 * next.zoom).toBeCloseTo(view.panY + 80, 10);
  });
});

describe('what the module leaves alone', () => {
  it.each([
    ['INPUT', true], ['TEXTAREA', true], ['BUTTON', true], ['SELECT', true], ['DIV', false], ['CANVAS', false],
  ])('Space in a %s belongs to it: %s', (tag, owned) => {
    expect(spaceBelongsTo(document.createElement(tag))).toBe(owned);
  });

  it('accepts touchpad events in Linux and Windows user agents only', () => {
    expect(acceptsTouchpadEvents('Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15')).toBe(true);
    expect(acceptsTouchpadEvents('Mozilla/5.0 (Windows NT 10.0; Win64; x64)')).toBe(true);
    expect(acceptsTouchpadEvents('Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)')).toBe(false);
  });
});

describe('the module on a page', () => {
  function setup() {
    document.body.innerHTML = '<div id="c"><canvas id="k"></canvas><input id="i"></div>';
    const container = document.getElementById('c');
    const canvas = document.getElementById('k');
    Object.defineProperty(container, 'clientWidth', { value: 800 });
    Object.defineProperty(container, 'clientHeight', { value: 600 });
    canvas.width = 4000;
    canvas.height = 3000;
    const zp = initZoomPan(canvas, container, {});
    canvas.getBoundingClientRect = () => ({ left: zp.panX, top: zp.panY, width: 4000 * zp.zoom, height: 3000 * zp.zoom });
    container.getBoundingClientRect = () => ({ left: 0, top: 0, width: 800, height: 600 });
    return { zp, canvas, container };
  }

  it('fits, then Ctrl + "+" zooms about the centre and writes the transform', () => {
    const { zp, canvas } = setup();
    zp.resetView();
    expect(canvas.style.transform).toBe('translate(0px, 0px) scale(0.2)');
    document.dispatchEvent(new KeyboardEvent('keydown', { key: '+', ctrlKey: true }));
    expect(zp.zoom).toBeCloseTo(0.25, 10);
    // The centre (400, 300) still shows image point (2000, 1500).
    expect(zp.panX + 2000 * zp.zoom).toBeCloseTo(400, 6);
  });

  it('Space starts a pan only outside text fields, and a drag then moves the view', () => {
    const { zp } = setup();
    zp.resetView();
    document.getElementById('i').focus();
    document.dispatchEvent(new KeyboardEvent('keydown', { key: ' ', code: 'Space' }));
    expect(zp.handleMouseDown({ button: 0, clientX: 10, clientY: 10, preventDefault() {} })).toBe(false);
    document.getElementById('i').blur();
    document.dispatchEvent(new KeyboardEvent('keydown', { key: ' ', code: 'Space' }));
    expect(zp.handleMouseDown({ button: 0, clientX: 10, clientY: 10, preventDefault() {} })).toBe(true);
    zp.handleMouseMove({ clientX: 60, clientY: 30 });
    expect([zp.panX, zp.panY]).toEqual([50, 20]);
    expect(zp.handleMouseUp()).toBe(true);
  });

  it('ignores the wheel while the host enters text', () => {
    const { zp, container } = setup();
    zp.resetView();
    zp.isTextInputActive = () => true;
    container.dispatchEvent(new WheelEvent('wheel', { deltaY: -100, ctrlKey: true, cancelable: true }));
    expect(zp.zoom).toBeCloseTo(0.2, 10);
    zp.isTextInputActive = () => false;
    container.dispatchEvent(new WheelEvent('wheel', { deltaY: -100, ctrlKey: true, cancelable: true, clientX: 0, clientY: 0 }));
    expect(zp.zoom).toBeCloseTo(0.2 * Math.exp(0.4), 10);
  });
});
