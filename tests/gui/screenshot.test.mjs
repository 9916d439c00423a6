// The screenshot overlay on a real X server with openbox: the hotkey freezes the monitor under a
// dimmed overlay above a dock, hovering a GTK window highlights its frame, a dragged region is
// annotated and confirmed, and the flattened picture reaches the clipboard and the history. The
// capture frame covers nothing but its band.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { after, before, test } from 'node:test';

import { sql } from './lib/panel.mjs';
import { bandComesUpInColour, bandPixels as bandNow } from './lib/capture_band.mjs';
import {
  answerSaveDialog, artifacts, control, controlOk, privateTree, processTree, pssKiB, startProgram, stopProgram, until, waitForControl,
  waitForPages, xWindow,
} from './lib/webview.mjs';

const run = (cmd, args, opts = {}) => {
  const r = spawnSync(cmd, args, { maxBuffer: 256 << 20, ...opts });
  if (r.status !== 0) throw new Error(`${cmd} ${args.join(' ')}: ${r.stderr}`);
  return r.stdout;
};
const xdo = (...args) => run('xdotool', args.map(String));
const workArea = () => run('xprop', ['-root', '_NET_WORKAREA'], { encoding: 'utf8' }).split('=')[1].split(',').map(Number);

// Raw RGB pixels of a PNG file (or of the screen).
function rgbOf(file) {
  const out = run('convert', [file, '-depth', '8', 'rgb:-']);
  const [w, h] = run('identify', ['-format', '%w %h', file], { encoding: 'utf8' }).split(' ').map(Number);
  return { w, h, at: (x, y) => { const i = (y * w + x) * 3; return [out[i], out[i + 1], out[i + 2]]; } };
}
function shootRoot(name) {
  fs.mkdirSync(artifacts, { recursive: true });
  const file = path.join(artifacts, `${name}.png`);
  run('import', ['-window', 'root', file]);
  return file;
}
const [W, H] = run('xdpyinfo', [], { encoding: 'utf8' }).match(/dimensions:\s+(\d+)x(\d+)/).slice(1).map(Number);
const near = (a, b, tol = 3) => a.every((v, i) => Math.abs(v - b[i]) <= tol);
const dimmed = (c) => c.map((v) => Math.round(v * 0.65));

let tree;
let program;
let trayer;
let target;
let overlayXid;
let wall;
const tmp = fs.mkdtempSync('/tmp/nimbrel-shot-');

const overlayEval = async (script) => (await controlOk(tree, { op: 'eval', label: 'screenshot-overlay', script })).value;
const phase = () => overlayEval('return [document.body.dataset.backdrop, document.body.dataset.phase].join(" ");');
const center = (selector) => overlayEval(
  `const r = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect(); return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];`);
async function clickIn(selector) {
  const [x, y] = await center(selector);
  xdo('mousemove', x, y, 'click', 1);
}
function drag(x1, y1, x2, y2) {
  xdo('mousemove', x1, y1);
  xdo('mousedown', 1);
  for (let k = 1; k <= 4; k++) xdo('mousemove', Math.round(x1 + ((x2 - x1) * k) / 4), Math.round(y1 + ((y2 - y1) * k) / 4));
  xdo('mouseup', 1);
}
// One screen pixel, read from the X server.
function screenPixel(x, y) {
  const out = run('import', ['-window', 'root', '-crop', `1x1+${x}+${y}`, '-depth', '8', 'rgb:-']);
  return [out[0], out[1], out[2]];
}
// Presses the hotkey and waits for the overlay with its picture, painted; with `expect` ([x, y,
// colour]) until the screen shows that colour there. Gives the milliseconds it took.
async function openOverlay(what, expect = null) {
  // A test that failed midway may have left its overlay up.
  if (xWindow(overlayXid)?.mapped) {
    xdo('key', 'Escape');
    await until('the earlier overlay to go', () => !xWindow(overlayXid)?.mapped, 10000);
  }
  const started = process.hrtime.bigint();
  xdo('key', '--clearmodifiers', 'ctrl+shift+a');
  await until(`${what}: the overlay with its picture`, async () => xWindow(overlayXid)?.mapped && (await phase()) === 'loaded selecting', 15000, 20);
  if (expect) {
    await until(`${what}: the frozen picture on the screen`, () => near(screenPixel(expect[0], expect[1]), expect[2]), 15000, 10);
  } else {
    await overlayEval('await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true;');
  }
  return Number(process.hrtime.bigint() - started) / 1e6;
}

before(async () => {
  // A known picture on the root window: red falls along x, green rises along y, blue is constant.
  wall = path.join(tmp, 'wall.png');
  run('convert', ['(', '-size', `${H}x${W}`, 'gradient:#ff0000-#000000', '-rotate', '-90', ')',
    '(', '-size', `${W}x${H}`, 'gradient:#000000-#00ff00', ')', '-compose', 'plus', '-composite',
    '-channel', 'B', '-evaluate', 'set', '25%', '+channel', '-depth', '8', wall]);
  // display sets the root's background and then ends with status 1 (it has no window to show).
  spawnSync('display', ['-window', 'root', wall]);
  // A dock with a strut along the bottom.
  trayer = spawn('trayer', ['--edge', 'bottom', '--align', 'right', '--widthtype', 'request', '--height', '32',
    '--SetDockType', 'true', '--SetPartialStrut', 'true', '--transparent', 'false', '--tint', '0x404040'], { stdio: 'ignore' });
  await until('the dock to reserve its strip', () => workArea()[3] === H - 32, 10000);
  // A GTK window of another program, placed by the window manager.
  target = spawn(process.env.NIMBREL_PASTE_TARGET, [path.join(tmp, 'status')], { stdio: 'ignore' });
  await until('the GTK window', () => fs.existsSync(path.join(tmp, 'status')), 10000);

  tree = privateTree('screenshot');
  program = startProgram(tree);
  await waitForControl(tree);
  const state = await waitForPages(tree);
  overlayXid = state.windows.find((w) => w.label === 'screenshot-overlay').xid;
  assert.ok(overlayXid, 'the overlay window exists from the start');
});

after(async () => {
  if (program) await stopProgram(program);
  target?.kill();
  trayer?.kill();
  tree?.remove();
  fs.rmSync(tmp, { recursive: true, force: true });
});

test('the hotkey freezes the monitor under a dimmed overlay above the dock', async () => {
  await sleep(2000);
  const pss = processTree(program.pid).reduce((sum, pid) => sum + (pssKiB(pid) || 0), 0);
  console.log(`idle PSS of the process tree: ${(pss / 1024).toFixed(1)} MiB`);
  xdo('mousemove', 5, 5);
  const screenBefore = shootRoot('screenshot-before');
  const source = rgbOf(screenBefore);
  const ms = await openOverlay('first press', [100, 100, dimmed(source.at(100, 100))]);
  console.log(`hotkey -> overlay with the frozen picture: ${ms.toFixed(0)} ms (${W}x${H})`);
  const win = xWindow(overlayXid);
  assert.deepEqual([win.x, win.y, win.width, win.height], [0, 0, W, H]);
  // Park the pointer on nothing and let the page paint.
  await sleep(300);
  console.log(tree.readLog().split('\n').filter((l) => /start_area_selection entered|capture_full_screen OK|pickable/.test(l)).join('\n'));
  const shot = rgbOf(shootRoot('screenshot-overlay-dimmed'));
  // Everywhere, the dock's strip included, the screen shows the frozen picture dimmed.
  for (const [x, y] of [[100, 100], [W - 40, H - 5], [W / 2, H - 16], [W - 10, H - 10]]) {
    assert.ok(near(shot.at(x, y), dimmed(source.at(x, y))), `(${x}, ${y}): ${shot.at(x, y)} vs ${source.at(x, y)}`);
  }
  xdo('key', 'Escape');
  await until('the overlay to go', () => !xWindow(overlayXid)?.mapped, 10000);
});

test('hovering a GTK window highlights exactly its frame', async () => {
  const xid = Number(fs.readFileSync(path.join(tmp, 'status'), 'utf8').split(' ')[1]);
  const client = xWindow(xid);
  const [left, right, top, bottom] = client.frame.length === 4 ? client.frame : [0, 0, 0, 0];
  const frame = { x: client.x - left, y: client.y - top, w: client.width + left + right, h: client.height + top + bottom };
  await openOverlay('hover');
  xdo('mousemove', frame.x + Math.round(frame.w / 2), frame.y + Math.round(frame.h / 2));
  const blue = [15, 127, 255];
  const midX = frame.x + Math.round(frame.w * 0.75);
  const midY = frame.y + Math.round(frame.h / 2);
  await until('the highlight on the screen', () => near(screenPixel(midX, frame.y), blue, 10), 10000, 20);
  const shot = rgbOf(shootRoot('screenshot-overlay-hover'));
  // The 2 px border is centred on the frame's edges.
  assert.ok(near(shot.at(midX, frame.y), blue, 10), `top edge ${shot.at(midX, frame.y)}`);
  assert.ok(near(shot.at(midX, frame.y + frame.h - 1), blue, 10), `bottom edge ${shot.at(midX, frame.y + frame.h - 1)}`);
  assert.ok(near(shot.at(frame.x, midY), blue, 10), `left edge ${shot.at(frame.x, midY)}`);
  assert.ok(near(shot.at(frame.x + frame.w - 1, midY), blue, 10), `right edge ${shot.at(frame.x + frame.w - 1, midY)}`);
  assert.ok(!near(shot.at(midX, frame.y - 4), blue, 40), 'nothing drawn outside the frame');
  xdo('key', 'Escape');
  await until('the overlay to go', () => !xWindow(overlayXid)?.mapped, 10000);
});

test('a dragged region with a rectangle and an arrow reaches the clipboard and the history', async () => {
  await openOverlay('selection');
  const sel = { x: 200, y: 150, w: 500, h: 350 };
  drag(sel.x, sel.y, sel.x + sel.w, sel.y + sel.h);
  await until('the edit phase', async () => (await phase()) === 'loaded editing', 5000);
  await clickIn('[data-tool="rect"]');
  drag(250, 200, 400, 300);
  await clickIn('[data-tool="arrow"]');
  drag(450, 350, 600, 450);
  await sleep(200);
  shootRoot('screenshot-overlay-editing-below');
  const before = Number(sql(tree, "SELECT count(*) FROM clips WHERE content_type = 'image'"));

  const started = process.hrtime.bigint();
  await clickIn('#confirm');
  await until('the overlay to go', () => !xWindow(overlayXid)?.mapped, 10000);
  const clip = path.join(tmp, 'clip.png');
  await until('a picture on the clipboard', () => {
    const r = spawnSync('xclip', ['-selection', 'clipboard', '-o', '-t', 'image/png'], { maxBuffer: 64 << 20 });
    if (r.status !== 0 || r.stdout.length < 8) return false;
    fs.writeFileSync(clip, r.stdout);
    return true;
  }, 10000);
  console.log(`confirm -> picture on the clipboard: ${(Number(process.hrtime.bigint() - started) / 1e6).toFixed(0)} ms (${sel.w}x${sel.h})`);
  fs.copyFileSync(clip, path.join(artifacts, 'screenshot-confirmed.png'));
  const got = rgbOf(clip);
  const source = rgbOf(wall);
  assert.deepEqual([got.w, got.h], [sel.w, sel.h]);
  // The region's own pixels, undimmed, away from the shapes.
  for (const [x, y] of [[5, 5], [sel.w - 6, 10], [20, sel.h - 6], [sel.w - 10, sel.h - 10], [260, 20]]) {
    assert.ok(near(got.at(x, y), source.at(sel.x + x, sel.y + y), 1), `(${x}, ${y}) ${got.at(x, y)} vs ${source.at(sel.x + x, sel.y + y)}`);
  }
  const red = [255, 0, 0];
  // The rectangle's edges and the arrow's shaft, in red where they were drawn.
  assert.ok(near(got.at(325 - sel.x, 200 - sel.y), red, 10), `rect top ${got.at(125, 50)}`);
  assert.ok(near(got.at(250 - sel.x, 250 - sel.y), red, 10), `rect left ${got.at(50, 100)}`);
  assert.ok(near(got.at(525 - sel.x, 400 - sel.y), red, 10), `arrow shaft ${got.at(325, 250)}`);
  assert.ok(near(got.at(325 - sel.x, 250 - sel.y), source.at(325, 250), 1), 'the rectangle is not filled');
  await until('the picture as a clip in the history',
    () => Number(sql(tree, "SELECT count(*) FROM clips WHERE content_type = 'image'")) === before + 1, 10000);
});

test('the toolbar is placed below, above or inside the selection', async () => {
  const cases = [
    ['above', [300, H - 380, 900, H - 40]],
    ['inside', [0, 0, W - 1, H - 1]],
  ];
  for (const [name, [x1, y1, x2, y2]] of cases) {
    await openOverlay(name);
    drag(x1, y1, x2, y2);
    await until('the edit phase', async () => (await phase()) === 'loaded editing', 5000);
    await sleep(200);
    shootRoot(`screenshot-overlay-editing-${name}`);
    const bar = await overlayEval('const r = document.getElementById("toolbar").getBoundingClientRect(); return [r.top, r.bottom];');
    if (name === 'above') {
      assert.ok(bar[1] <= y1, `toolbar ${bar} above ${y1}`);
      xdo('key', 'Escape');
      await until('the overlay to go', () => !xWindow(overlayXid)?.mapped, 10000);
      continue;
    }
    assert.ok(bar[0] >= 8 && bar[1] <= H - 8, `toolbar ${bar} inside`);
    // The whole monitor, confirmed: the largest picture a screenshot sends.
    const started = process.hrtime.bigint();
    xdo('key', 'Return');
    await until('the whole-screen picture on the clipboard', () => {
      const r = spawnSync('xclip', ['-selection', 'clipboard', '-o', '-t', 'image/png'], { maxBuffer: 256 << 20 });
      if (r.status !== 0 || r.stdout.length < 24) return false;
      return r.stdout.readUInt32BE(16) === x2 - x1 && r.stdout.readUInt32BE(20) === y2 - y1;
    }, 20000, 20);
    console.log(`confirm -> picture on the clipboard: ${(Number(process.hrtime.bigint() - started) / 1e6).toFixed(0)} ms (${x2 - x1}x${y2 - y1})`);
  }
});

test('the capture frame covers nothing but its band', async () => {
  xdo('mousemove', 5, 5);
  await sleep(200);
  const before = rgbOf(shootRoot('capture-frame-before'));
  // Away from the GTK window, whose caret blinks.
  const region = { x: 100, y: 600, w: 500, h: 300 };
  const below = bandNow(region);
  await controlOk(tree, { op: 'emit', event: 'nimbrel-test:capture-frame-show', payload: { color: '#FF3B30', ...region } });
  // In its own red from its first frame on: without a compositing manager an unpainted window
  // would show its own background.
  await bandComesUpInColour(region, [255, 59, 48], below, 'the red frame');
  const frameXid = (await control(tree, { op: 'state' })).windows.find((w) => w.label === 'capture-frame-overlay').xid;
  await until('the frame window', () => xWindow(frameXid)?.mapped, 10000);
  await sleep(200);
  const withFrame = rgbOf(shootRoot('capture-frame-shown'));
  // The band: 1 px away from the region, 2 px wide (device pixel ratio 1).
  const inBand = (x, y) => {
    const outer = x >= region.x - 3 && x < region.x + region.w + 3 && y >= region.y - 3 && y < region.y + region.h + 3;
    const inner = x >= region.x - 1 && x < region.x + region.w + 1 && y >= region.y - 1 && y < region.y + region.h + 1;
    return outer && !inner;
  };
  let changedOutside = 0;
  let redInBand = 0;
  let bandPixels = 0;
  for (let y = 0; y < H; y++) {
    for (let x = 0; x < W; x++) {
      const a = before.at(x, y);
      const b = withFrame.at(x, y);
      if (inBand(x, y)) {
        bandPixels++;
        if (near(b, [255, 59, 48], 40)) redInBand++;
      } else if (!near(a, b, 0)) {
        changedOutside++;
      }
    }
  }
  assert.equal(changedOutside, 0, 'the screen is unchanged outside the band (the region included)');
  assert.ok(redInBand > bandPixels * 0.9, `the band is painted: ${redInBand} of ${bandPixels}`);
  await controlOk(tree, { op: 'emit', event: 'nimbrel-test:capture-frame-hide', payload: null });
  await until('the frame window to go', () => !xWindow(frameXid)?.mapped, 10000);
});

// ---- the screenshot editor ("Edit in window" and the crop fallback)

const editorEval = async (script) => (await controlOk(tree, { op: 'eval', label: 'screenshot-editor', script })).value;
// The editor window once its page has painted its picture.
async function editorShown(what) {
  const editor = await until(`${what}: the editor window`, async () => {
    const w = (await control(tree, { op: 'state' })).windows.find((x) => x.label === 'screenshot-editor');
    return w && w.loaded && xWindow(w.xid)?.mapped && w;
  }, 15000);
  await until(`${what}: the editor's picture`, () => editorEval('return document.documentElement.dataset.editorReady === "true";'), 15000);
  await editorEval('await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true;');
  return editor;
}
async function closeEditor() {
  await editorEval('window.__NIMBREL__.core.invoke("close_editor"); return true;');
  await until('the editor to close', async () => !(await control(tree, { op: 'state' })).windows.some((x) => x.label === 'screenshot-editor'), 10000);
}
// Screen point of an image pixel of the editor's canvas.
async function editorPoint(editor) {
  const win = xWindow(editor.xid);
  const box = await editorEval('const c = document.getElementById("canvas"); const r = c.getBoundingClientRect(); return [r.left, r.top, r.width / c.width];');
  return (x, y) => [Math.round(win.x + box[0] + x * box[2]), Math.round(win.y + box[1] + y * box[2])];
}
function clipboardPng(file, minBytes = 24) {
  const r = spawnSync('xclip', ['-selection', 'clipboard', '-o', '-t', 'image/png'], { maxBuffer: 256 << 20 });
  if (r.status !== 0 || r.stdout.length < minBytes) return false;
  fs.writeFileSync(file, r.stdout);
  return true;
}

test('Edit in window opens the selection in the editor; a rectangle drawn there is saved through the save dialog', async () => {
  await openOverlay('edit in window');
  const sel = { x: 700, y: 120, w: 420, h: 300 };
  drag(sel.x, sel.y, sel.x + sel.w, sel.y + sel.h);
  await until('the edit phase', async () => (await phase()) === 'loaded editing', 5000);
  await clickIn('#open-editor');
  await until('the overlay to go', () => !xWindow(overlayXid)?.mapped, 10000);
  const editor = await editorShown('edit in window');
  assert.equal(JSON.stringify(await editorEval('const c = document.getElementById("canvas"); return [c.width, c.height];')), JSON.stringify([sel.w, sel.h]));
  const win = xWindow(editor.xid);
  console.log(`editor window ${win.width}x${win.height} at (${win.x}, ${win.y})`);

  // The rectangle tool, then a drag with the real mouse from image pixel (100, 80) to (300, 220).
  await editorEval('document.querySelector(\'#tools [data-tool="rect"]\').click(); return true;');
  const at = await editorPoint(editor);
  xdo('mousemove', ...at(100, 80));
  xdo('mousedown', 1);
  for (let k = 1; k <= 4; k++) xdo('mousemove', ...at(100 + 50 * k, 80 + 35 * k));
  xdo('mouseup', 1);
  xdo('mousemove', ...at(sel.w + 40, 20));
  await editorEval('await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true;');
  shootRoot('screenshot-editor-light');
  await editorEval('document.documentElement.setAttribute("data-theme", "dark"); await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true;');
  shootRoot('screenshot-editor-dark');
  await editorEval('document.documentElement.setAttribute("data-theme", "light"); return true;');

  // Save: a fresh capture belongs to no clip, so the save dialog asks for the file.
  const target = path.join(tree.home, 'edited shot.png');
  await editorEval('document.getElementById("btn-save").click(); return true;');
  await answerSaveDialog(target, 'screenshot-editor-save-dialog');
  await until('the saved file and its toast', async () => fs.existsSync(target) &&
    (await editorEval('return document.getElementById("save-path").textContent;')) === target, 10000);
  assert.equal(await editorEval('return document.getElementById("save-toast").classList.contains("hidden");'), false);
  fs.copyFileSync(target, path.join(artifacts, 'screenshot-editor-saved.png'));

  // The file is the selection's own pixels with the red outline where it was drawn.
  const got = rgbOf(target);
  const source = rgbOf(wall);
  assert.deepEqual([got.w, got.h], [sel.w, sel.h]);
  for (const [x, y] of [[5, 5], [sel.w - 6, 10], [20, sel.h - 6], [sel.w - 10, sel.h - 10], [200, 150], [360, 40]]) {
    assert.ok(near(got.at(x, y), source.at(sel.x + x, sel.y + y), 1), `(${x}, ${y}) ${got.at(x, y)} vs ${source.at(sel.x + x, sel.y + y)}`);
  }
  const red = [255, 0, 0];
  for (const [x, y] of [[200, 80], [100, 150], [300, 150], [200, 220]]) {
    assert.ok(near(got.at(x, y), red, 10), `the outline at (${x}, ${y}): ${got.at(x, y)}`);
  }
  const settings = JSON.parse(fs.readFileSync(path.join(tree.dataFolder, 'settings.json'), 'utf8'));
  assert.equal(settings.last_save_dir, tree.home);
  await closeEditor();
});

test('Edit in window without a way to export the selection crops it natively and opens the editor on the part inside the screen', async () => {
  await openOverlay('crop fallback');
  // The overlay's canvas refuses to export, as one holding a picture without cross-origin access does.
  await overlayEval(`window.__realToDataURL = HTMLCanvasElement.prototype.toDataURL;
    HTMLCanvasElement.prototype.toDataURL = function () { throw new DOMException('The canvas has been tainted', 'SecurityError'); };
    return true;`);
  const sel = { x: W - 260, y: 140, w: 260, h: 200 };
  try {
    // A drag past the screen's right edge: the pointer stops at its last column.
    drag(sel.x, sel.y, W + 100, sel.y + sel.h);
    await until('the edit phase', async () => (await phase()) === 'loaded editing', 5000);
    await clickIn('#open-editor');
    await until('the overlay to go', () => !xWindow(overlayXid)?.mapped, 10000);
  } finally {
    await overlayEval('HTMLCanvasElement.prototype.toDataURL = window.__realToDataURL; return true;');
  }
  await editorShown('crop fallback');
  const size = await editorEval('const c = document.getElementById("canvas"); return [c.width, c.height];');
  assert.ok(size[0] >= sel.w - 2 && size[0] <= sel.w && sel.x + size[0] <= W, `the crop ${size} ends at the screen's edge`);
  assert.equal(size[1], sel.h);
  // The crop is also on the clipboard, pixel for pixel the screen's.
  const clip = path.join(tmp, 'crop.png');
  await until('the crop on the clipboard', () => clipboardPng(clip) && rgbOf(clip).w === size[0], 10000);
  const got = rgbOf(clip);
  const source = rgbOf(wall);
  for (const [x, y] of [[0, 0], [size[0] - 1, 0], [0, size[1] - 1], [size[0] - 1, size[1] - 1], [100, 100]]) {
    assert.ok(near(got.at(x, y), source.at(sel.x + x, sel.y + y), 1), `(${x}, ${y}) ${got.at(x, y)} vs ${source.at(sel.x + x, sel.y + y)}`);
  }
  // The editor shows that picture.
  const shown = await editorEval(`const c = document.getElementById("canvas").getContext("2d");
    return [[0, 0], [${size[0] - 1}, ${size[1] - 1}]].map(([x, y]) => [...c.getImageData(x, y, 1, 1).data.slice(0, 3)]);`);
  assert.ok(near(shown[0], got.at(0, 0), 1) && near(shown[1], got.at(size[0] - 1, size[1] - 1), 1), `the editor shows ${JSON.stringify(shown)}`);
  await closeEditor();
});
