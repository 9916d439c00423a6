// Scroll capture on a real X server: the hotkey freezes the monitor under the selection overlay,
// a dragged rectangle over a GTK window's tall picture starts the capture with its controls and
// frame, wheel steps scroll the picture, Done opens the editor with one tall picture whose rows
// are the source picture's rows over the scrolled span (neither the controls nor the frame in it).
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { after, before, test } from 'node:test';

import { rgbOf, run, scrollCapture, xdo } from './lib/scroll_capture.mjs';
import {
  artifacts, controlOk, privateTree, screenshotRoot, startProgram, stopProgram, until, waitForControl, waitForPages,
} from './lib/webview.mjs';

const tmp = fs.mkdtempSync('/tmp/nimbrel-scroll-');
const PICTURE = { w: 480, h: 2400 };
let tree;
let program;
let target;
let picture;
let origin; // the picture's top-left corner on the screen
let capture;

const targetStatus = () => fs.readFileSync(path.join(tmp, 'status'), 'utf8').split(' ');

before(async () => {
  // A tall page: noise under dark text rows, numbered every 100 rows, so that every band of it
  // differs from every other.
  picture = path.join(tmp, 'page.png');
  const labels = [];
  for (let y = 0; y < PICTURE.h; y += 100) labels.push('-draw', `text 12,${y + 40} 'Row ${y}'`);
  run('convert', ['-seed', '7', '-size', `${PICTURE.w}x${PICTURE.h}`, 'xc:#f4f4f5', '-attenuate', '0.6', '+noise', 'Uniform',
    '-fill', '#1e293b', '-pointsize', '28', ...labels, '-depth', '8', `png24:${picture}`]);
  target = spawn(process.env.NIMBREL_SCROLL_TARGET, [picture, path.join(tmp, 'status'), PICTURE.w + 40, 640], { stdio: 'ignore' });
  await until('the GTK window with its picture', () => fs.existsSync(path.join(tmp, 'status')) && targetStatus()[0] === 'ready', 10000);
  origin = { x: Number(targetStatus()[2]), y: Number(targetStatus()[3]) };

  tree = privateTree('scroll-capture');
  program = startProgram(tree);
  await waitForControl(tree);
  await waitForPages(tree);
  capture = scrollCapture(tree);
});

after(async () => {
  if (program) await stopProgram(program);
  target?.kill();
  tree?.remove();
  fs.rmSync(tmp, { recursive: true, force: true });
});

test('a scrolled GTK picture is stitched into one tall picture that opens in the editor', async () => {
  const region = { x: origin.x + 20, y: origin.y + 60, w: 400, h: 400 };
  // The frame comes up green around the region: no compositing manager runs here, so an
  // unpainted window would show its own background first.
  const { overlayWindow, panel } = await capture.start(region, 'scroll-capture-overlay', [16, 185, 129]);
  assert.deepEqual([overlayWindow.x, overlayWindow.y], [0, 0], 'the overlay covers the monitor');

  // The controls beside the rectangle.
  const meets = (a, b) => a.x < b.x + b.w && b.x < a.x + a.width && a.y < b.y + b.h && b.y < a.y + a.height;
  assert.ok(!meets(panel, region), `the controls ${JSON.stringify(panel)} stay off the region`);

  // The first grab is the top of the stitched picture: a wheel step before it (a loaded machine
  // grabs late) would start the picture a step lower.
  await capture.stitched('the first frame', (st) => st.total_height === region.h);

  // Wheel steps over the picture, each a settled view for a grab or two.
  xdo('mousemove', region.x + 200, region.y + 200);
  for (let i = 0; i < 12; i++) {
    const before = targetStatus().join(' ');
    xdo('click', 5);
    await until('the view to scroll', () => targetStatus().join(' ') !== before, 5000, 10);
    await sleep(300);
  }
  const offset = Number(targetStatus()[1]);
  assert.ok(offset > 600, `scrolled ${offset} rows`);
  // An automatic stop closes the controls: the failure then says how far the stitching got.
  const progress = await capture.stitched('every step stitched', (st) => st.total_height === region.h + offset)
    .catch((e) => { throw new Error(`scrolled ${offset}: ${e.message}`); });
  assert.equal(progress.scroll_direction, 'down');
  await until('the controls to show the size', async () => (await capture.evalIn('scroll-capture-controls',
    'return document.getElementById("size").textContent + " " + (document.querySelector("#thumb img")?.naturalWidth || 0);'))
    === `${region.w} × ${region.h + offset} px 200`, 5000);
  screenshotRoot('scroll-capture-controls');

  // Done, clicked as a user does: the editor opens with the stitched picture.
  const file = await capture.finish(panel);
  fs.copyFileSync(file, path.join(artifacts, 'scroll-capture-result.png'));

  const got = rgbOf(file);
  const source = rgbOf(picture);
  assert.deepEqual([got.w, got.h], [region.w, region.h + offset]);
  const top = region.y - origin.y;
  const left = region.x - origin.x;
  const differing = [];
  for (let y = 0; y < got.h; y++) {
    if (!got.row(y).equals(source.row(top + y, left, region.w))) differing.push(y);
  }
  assert.deepEqual(differing.slice(0, 20), [], `${differing.length} of ${got.h} rows differ from the picture's`);
  console.log(`stitched ${got.w}x${got.h} from ${progress.frame_count} frames over ${offset} scrolled rows`);
});

test('Escape on the selection overlay closes it without a capture', async () => {
  await controlOk(tree, { op: 'window', label: 'screenshot-editor', action: 'close' });
  xdo('mousemove', origin.x + 100, origin.y + 100);
  xdo('key', '--clearmodifiers', 'ctrl+shift+s');
  await until('the selection overlay', async () => (await capture.shown('scroll-capture-overlay'))
    && (await capture.evalIn('scroll-capture-overlay', 'return document.body.dataset.phase;')) === 'selecting', 15000, 50);
  // The key goes to whatever has the keyboard focus: the overlay took it from the GTK window.
  xdo('key', 'Escape');
  await until('the overlay to go', async () => !(await capture.shown('scroll-capture-overlay')), 10000);
  assert.equal(await capture.shown('scroll-capture-controls'), null, 'no capture started');
  assert.equal(await capture.evalIn('scroll-capture-overlay', 'return 1;').catch(() => null), null, 'the overlay window is closed, not hidden');
});
