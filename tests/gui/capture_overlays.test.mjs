// The capture overlays on a real X server with openbox, one program start:
// - the screenshot overlay opens in one change: grabbed from the hotkey on as fast as the X server
//   answers, the screen shows the desktop as it was and then only the frozen picture dimmed, the
//   first time in the run as well as later: never the picture undimmed over the overlay, a white
//   or flat grey frame, or the previous session's picture;
// - once an overlay, the screenshot editor or the clip preview has closed, no picture buffer of
//   the screen tools is left in the program (the test build's count), with the process tree's
//   proportional set size written beside it.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { after, before, test } from 'node:test';

import { sql } from './lib/panel.mjs';
import {
  control, controlOk, pressHotkey, pressPanelHotkey, privateTree, processTree, pssKiB, startProgram, stopProgram, until,
  waitForControl, waitForPages, xWindow,
} from './lib/webview.mjs';

const framesBin = process.env.NIMBREL_OVERLAY_FRAMES;
const run = (cmd, args, opts = {}) => {
  const r = spawnSync(cmd, args, { maxBuffer: 64 << 20, encoding: 'utf8', ...opts });
  if (r.status !== 0) throw new Error(`${cmd} ${args.join(' ')}: ${r.stderr}`);
  return r.stdout;
};
const xdo = (...args) => run('xdotool', args.map(String));
const [W, H] = run('xdpyinfo', []).match(/dimensions:\s+(\d+)x(\d+)/).slice(1).map(Number);

let tree;
let program;
let overlayXid;
const owners = [];
const tmp = fs.mkdtempSync('/tmp/nimbrel-overlays-');

const evalIn = async (label, script) => (await controlOk(tree, { op: 'eval', label, script })).value;
const tryEval = (label, script) => control(tree, { op: 'eval', label, script }).then((a) => (a.ok ? a.value : undefined));
const liveBuffers = async () => (await controlOk(tree, { op: 'capture_buffers' })).live;
const treeMiB = () => processTree(program.pid).reduce((sum, pid) => sum + pssKiB(pid), 0) / 1024;
const screenshotPresses = () => (tree.readLog().match(/\[Screenshot\] Hotkey pressed!/g) || []).length;

// The program's own picture buffers all gone once `what` has closed, and the tree's memory six
// seconds later (written, never asserted).
async function noBuffersLeft(what, treeBefore) {
  await until(`${what}: no picture buffer left`, async () => (await liveBuffers()) === 0, 10000);
  await sleep(6000);
  assert.equal(await liveBuffers(), 0, `${what}: a picture buffer came back`);
  console.log(`${what}: process tree PSS ${treeBefore.toFixed(1)} MiB before, ${treeMiB().toFixed(1)} MiB 6 s after it closed`);
}

async function closeOverlay() {
  xdo('key', 'Escape');
  await until('the overlay to go', () => !xWindow(overlayXid)?.mapped, 10000);
}

// Presses the screenshot hotkey through the frame watcher and answers what the screen showed.
function watchOverlayOpen() {
  // The middle of the screen: enough to see every kind of frame, and light on the X server.
  const rect = `${W / 4},${H / 4},${W / 2},${H / 2}`;
  const out = run(framesBin, ['--rect', rect, '--settle', '800', '--limit', '10000', '--dimmed', '--press', 'Shift_L+Control_L+a']);
  return JSON.parse(out);
}

before(async () => {
  // A busy picture on the root window: every dimmed pixel differs from its original.
  const wall = path.join(tmp, 'wall.png');
  run('convert', ['-size', `${W}x${H}`, '-seed', '7', 'plasma:#40a0ff-#ffd060', '-depth', '8', wall]);
  spawnSync('display', ['-window', 'root', wall]);
  tree = privateTree('overlays');
  program = startProgram(tree);
  await waitForControl(tree);
  const state = await waitForPages(tree);
  overlayXid = state.windows.find((w) => w.label === 'screenshot-overlay').xid;
  xdo('mousemove', 3, 3);
  // The hotkeys are grabbed once the pages have loaded; a moment for the desktop to settle.
  await sleep(1500);
});

after(async () => {
  for (const o of owners) o.kill();
  if (program) await stopProgram(program);
  tree?.remove();
  fs.rmSync(tmp, { recursive: true, force: true });
});

test('the screenshot overlay\'s first frame on the screen is the frozen picture dimmed, the first time and later', async () => {
  assert.ok(framesBin, 'NIMBREL_OVERLAY_FRAMES names the frame watcher');
  assert.equal(await liveBuffers(), 0, 'no picture buffer before the first capture');
  const treeBefore = treeMiB();
  for (const press of ['first press in the run', 'second press', 'third press']) {
    const heard = screenshotPresses();
    let report = watchOverlayOpen();
    if (screenshotPresses() === heard) {
      // The key press never reached the program (a loaded machine): nothing was judged.
      console.log(`# ${press}: the hotkey did not arrive; pressing it once more`);
      report = watchOverlayOpen();
    }
    console.log(`${press}: first change ${report.first_change_ms.toFixed(0)} ms, final overlay ${report.first_dimmed_ms.toFixed(0)} ms: ${report.summary}`);
    assert.ok(report.settled, `${press}: the screen settled (${report.summary})`);
    assert.ok(report.one_change_to_dimmed, `${press}: the desktop, then the dimmed picture only (${report.summary})`);
    assert.ok(xWindow(overlayXid)?.mapped, `${press}: the overlay is up`);
    await until(`${press}: the page's own picture`, async () => (await tryEval('screenshot-overlay', 'return document.body.dataset.backdrop;')) === 'loaded', 10000);
    await closeOverlay();
  }
  await noBuffersLeft('the screenshot overlay', treeBefore);
});

test('after the screenshot editor closes, no picture buffer is left', async () => {
  const treeBefore = treeMiB();
  await pressHotkey(tree, 'shift+ctrl+a', /\[Screenshot\] Hotkey pressed!/, async () => xWindow(overlayXid)?.mapped &&
    (await tryEval('screenshot-overlay', 'return document.body.dataset.backdrop;')) === 'loaded', { what: 'the overlay' });
  xdo('mousemove', 300, 200);
  xdo('mousedown', 1);
  for (let k = 1; k <= 4; k++) xdo('mousemove', 300 + 150 * k, 200 + 100 * k);
  xdo('mouseup', 1);
  await until('the edit phase', async () => (await tryEval('screenshot-overlay', 'return document.body.dataset.phase;')) === 'editing', 5000);
  await evalIn('screenshot-overlay', 'document.getElementById("open-editor").click(); return true;');
  await until('the editor\'s picture', async () => (await tryEval('screenshot-editor', 'return document.documentElement.dataset.editorReady;')) === 'true', 15000);
  await evalIn('screenshot-editor', 'window.__NIMBREL__.core.invoke("close_editor"); return true;');
  await until('the editor to close', async () => !(await control(tree, { op: 'state' })).windows.some((w) => w.label === 'screenshot-editor'), 10000);
  await noBuffersLeft('the screenshot editor', treeBefore);
});

test('after the clip preview of a picture closes, no picture buffer is left', async () => {
  const picture = path.join(tmp, 'picture.png');
  run('convert', ['-size', '1600x1000', 'gradient:#3f99ff-#a855f7', picture]);
  const before = Number(sql(tree, 'SELECT coalesce(max(id), 0) FROM clips'));
  owners.push(spawn('xclip', ['-quiet', '-selection', 'clipboard', '-t', 'image/png', '-i', picture], { stdio: 'ignore' }));
  await until('the picture recorded', () => Number(sql(tree, "SELECT coalesce(max(id), 0) FROM clips WHERE content_type = 'image'")) > before, 15000);
  const id = Number(sql(tree, 'SELECT max(id) FROM clips'));
  await until('the recording of the copy to finish', async () => (await liveBuffers()) === 0, 10000);
  const treeBefore = treeMiB();
  const main = (await control(tree, { op: 'state' })).windows.find((w) => w.label === 'main');
  await pressPanelHotkey(tree, () => xWindow(main.xid)?.mapped);
  await evalIn('main', `await window.__NIMBREL__.core.invoke('open_preview_window', { id: ${id} }); return true;`);
  await until('the picture in the preview', async () => (await tryEval('preview', 'return document.documentElement.dataset.previewReady;')) === 'image', 15000);
  await evalIn('preview', 'window.__NIMBREL__.core.invoke("close_preview_window"); return true;');
  await until('the preview to close', async () => !(await control(tree, { op: 'state' })).windows.some((w) => w.label === 'preview'), 10000);
  xdo('key', 'Escape');
  await noBuffersLeft('the clip preview', treeBefore);
});
