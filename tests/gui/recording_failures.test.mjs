// Recordings that produce nothing say so. A region without pixels is refused before anything
// starts. A recording whose disk fills up (the data folder is a small tmpfs, filled while a window
// of noise is recorded) ends with ffmpeg's own error on the control bar, which stays open until
// the user closes it; its file is removed, an earlier recording is kept and no preview opens.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { after, before, test } from 'node:test';

import {
  artifacts, controlOk, privateTree, startProgram, stopProgram, until, waitForControl, waitForPages, xWindow,
} from './lib/webview.mjs';

// The recorded region, covered by a window of changing noise (so that ffmpeg writes quickly).
const NOISE = { x: 200, y: 200, w: 640, h: 360 };

const tree = privateTree('recording-failures');
const share = tree.env.XDG_DATA_HOME;
// The data folder on a tmpfs of its own; the settings the tree wrote go onto it.
const settings = fs.readFileSync(path.join(tree.dataFolder, 'settings.json'));
const mount = spawnSync('mount', ['-t', 'tmpfs', '-o', 'size=160m,mode=0700', 'tmpfs', share], { encoding: 'utf8' });
const noMount = mount.status === 0 ? false : `mounting a small filesystem needs root: ${mount.stderr.trim()}`;
if (!noMount) {
  fs.mkdirSync(tree.dataFolder, { recursive: true });
  fs.writeFileSync(path.join(tree.dataFolder, 'settings.json'), settings);
}

let program;
let noise;
const evalIn = async (label, script) => (await controlOk(tree, { op: 'eval', label, script })).value;
const labels = async () => (await controlOk(tree, { op: 'state' })).windows.map((w) => w.label);
const invokeIn = (label, command, args = {}) => evalIn(label, `try {
    return 'answered ' + JSON.stringify(await window.__NIMBREL__.core.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)}));
  } catch (e) { return 'refused ' + e; }`);

// The program's ffmpeg children that still run (not yet reaped ones count as ended).
function runningFfmpeg() {
  const found = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let stat;
    try { stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8'); } catch { continue; }
    const m = stat.match(/^\d+ \((.*)\) (\S) (\d+)/);
    if (m && m[1] === 'ffmpeg' && m[2] !== 'Z' && Number(m[3]) === program.pid) found.push(Number(entry));
  }
  return found;
}

function freeBytes() {
  const out = spawnSync('df', ['--output=avail', '-B1', share], { encoding: 'utf8' }).stdout.trim().split('\n');
  return Number(out[out.length - 1]);
}

before(async () => {
  if (noMount) return;
  fs.mkdirSync(artifacts, { recursive: true });
  noise = spawn('ffplay', ['-loglevel', 'error', '-an', '-noborder', '-left', NOISE.x, '-top', NOISE.y,
    '-window_title', 'nimbrel-noise', '-f', 'lavfi', '-i',
    `color=c=gray:s=${NOISE.w}x${NOISE.h}:r=25,noise=alls=100:allf=t+u`].map(String), { stdio: 'ignore' });
  program = startProgram(tree);
  await waitForControl(tree);
  await waitForPages(tree);
  await until('the noise window', () => spawnSync('xdotool', ['search', '--onlyvisible', '--name', 'nimbrel-noise'],
    { encoding: 'utf8' }).stdout.trim() !== '', 20000);
});

after(async () => {
  if (program) await stopProgram(program);
  noise?.kill();
  if (!noMount) {
    // The logs live on the tmpfs: they go back beneath it, where the tree keeps them.
    const kept = fs.mkdtempSync(path.join(tree.root, 'logs-'));
    try { fs.cpSync(tree.logDir, kept, { recursive: true }); } catch { /* no logs written */ }
    spawnSync('umount', ['-l', share]);
    fs.cpSync(kept, tree.logDir, { recursive: true });
  }
  tree.remove();
});

test('a region without pixels is refused before anything starts', { skip: noMount, timeout: 60000 }, async () => {
  for (const [width, height] of [[0, 0], [300, 1]]) {
    const answer = await invokeIn('main', 'prepare_screen_recording', { x: 10, y: 10, width, height });
    assert.equal(answer, `refused Nothing to record: the region is ${width}x${height} pixels`);
  }
  // The bar's window is declared hidden at start; nothing shows it.
  const bar = (await controlOk(tree, { op: 'state' })).windows.find((w) => w.label === 'recording-controls');
  assert.equal(bar && xWindow(bar.xid)?.mapped, false, 'no control bar for nothing');
  assert.equal(await invokeIn('main', 'begin_screen_recording', { audioDevice: null, systemAudio: false }),
    'refused No pending recording region');
  await until('the refusal in the log', () => tree.readLog().includes('[Recording] Nothing to record: the region is 0x0 pixels'), 10000);
});

test('a recording whose disk fills up fails on the control bar, which stays until closed', { skip: noMount, timeout: 180000 }, async () => {
  const recordings = path.join(tree.dataFolder, 'recordings');
  fs.mkdirSync(recordings, { recursive: true, mode: 0o700 });
  const earlier = path.join(recordings, 'recording_20200101_000000.mp4');
  fs.writeFileSync(earlier, 'an earlier recording');

  assert.equal(await invokeIn('main', 'prepare_screen_recording', { x: NOISE.x, y: NOISE.y, width: NOISE.w, height: NOISE.h }),
    'answered null');
  await until('the control bar', async () => {
    try { return await evalIn('recording-controls', 'return !!document.getElementById("start");'); } catch { return false; }
  }, 20000);

  // All but a few megabytes of the data folder taken, then the recording starts.
  const filler = path.join(share, 'filler');
  const size = freeBytes() - 4 * 1024 * 1024;
  assert.ok(size > 0, `room to fill: ${freeBytes()} bytes free`);
  assert.equal(spawnSync('fallocate', ['-l', String(size), filler]).status, 0, 'the filler written');
  await evalIn('recording-controls', 'document.getElementById("start").click(); return true;');
  await until('recording', async () => evalIn('recording-controls', 'return !document.getElementById("recording").hidden;'), 20000);
  await until('ffmpeg running', () => runningFfmpeg().length > 0, 10000);
  // ffmpeg ends by itself once a write fails for want of space.
  const endedByItself = await until('ffmpeg to give up on the full disk', () => runningFfmpeg().length === 0 && freeBytes() < 1024 * 1024, 60000)
    .then(() => true, () => false);
  if (endedByItself) fs.rmSync(filler);

  const stopped = await invokeIn('recording-controls', 'stop_screen_recording');
  if (!endedByItself) fs.rmSync(filler);
  assert.match(stopped, /^refused Recording failed: .*No space left on device/);
  const text = stopped.slice('refused '.length);

  // The bar stays, saying why, with its page there to read it.
  await sleep(500);
  assert.ok((await labels()).includes('recording-controls'), 'the control bar stays');
  const shown = await evalIn('recording-controls', `return [document.body.dataset.phase,
    document.getElementById('failReason').title, document.getElementById('failed').hidden];`);
  assert.deepEqual(shown, ['failed', text, false]);
  assert.ok(!text.includes(tree.dataFolder), `the file named, not its folder: ${text}`);
  spawnSync('import', ['-window', 'root', path.join(artifacts, 'recording-disk-full.png')]);
  assert.ok(!(await labels()).includes('video-preview'), 'no preview of nothing');
  assert.deepEqual(fs.readdirSync(recordings), [path.basename(earlier)], 'only the failed recording removed');
  assert.equal(fs.readFileSync(earlier, 'utf8'), 'an earlier recording');
  if (endedByItself) {
    await until('the failure in the log', () => tree.readLog().includes(`[Recording] ${text}`), 10000);
  }
  assert.match(await invokeIn('main', 'get_video_path'), /^refused No video path/);

  // Closed by the user.
  await evalIn('recording-controls', 'document.getElementById("dismiss").click(); return true;');
  await until('the bar closed', async () => !(await labels()).includes('recording-controls'), 10000);
});
