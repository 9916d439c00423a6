// Screen recording end to end: the hotkey's selection overlay, a dragged region over a solid
// colour, the control bar, a recording of about 3 s with the sine source as microphone and a
// tone played into the null sink as system audio, the MP4 checked with ffprobe and a frame of
// it, the preview playing it, Copy putting its URI on the clipboard, and the keystroke overlay.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { after, before, test } from 'node:test';

import {
  artifacts, controlOk, privateTree, startProgram, stopProgram, until, waitForControl, waitForPages, xWindow,
} from './lib/webview.mjs';

const run = (cmd, args, opts = {}) => {
  const r = spawnSync(cmd, args.map(String), { maxBuffer: 256 << 20, ...opts });
  if (r.status !== 0) throw new Error(`${cmd} ${args.join(' ')}: ${r.stderr}`);
  return r.stdout;
};
const xdo = (...args) => run('xdotool', args);
const COLOUR = [0x20, 0x60, 0xC0];
const near = (a, b, tol) => a.every((v, i) => Math.abs(v - b[i]) <= tol);
// The recorded region: odd sizes on purpose (recorded at 600 x 340).
const REGION = { x: 1100, y: 500, w: 601, h: 341 };

let tree;
let program;
const tmp = fs.mkdtempSync('/tmp/nimbrel-rec-');
const evalIn = async (label, script) => (await controlOk(tree, { op: 'eval', label, script })).value;
const pulseEnv = { PULSE_SERVER: `unix:${process.env.XDG_RUNTIME_DIR}/pulse/native` };

before(async () => {
  // The bare root window in a known colour fills the region.
  run('xsetroot', ['-solid', '#2060C0']);
  tree = privateTree('recording');
  program = startProgram(tree, pulseEnv);
  await waitForControl(tree);
  await waitForPages(tree);
});

after(async () => {
  if (program) await stopProgram(program);
  tree?.remove();
  fs.rmSync(tmp, { recursive: true, force: true });
});


test('a region recorded with microphone and system audio, previewed and copied', { timeout: 240000 }, async () => {
  const pressed = Date.now();
  xdo('key', '--clearmodifiers', 'ctrl+shift+r');
  await until('the selection overlay', async () => {
    try {
      return await evalIn('recording-overlay', 'return document.body.dataset.phase === "loaded" && document.hasFocus();');
    } catch { return false; }
  }, 20000);
  const overlayMs = Date.now() - pressed;

  xdo('mousemove', REGION.x, REGION.y, 'mousedown', 1);
  for (let k = 1; k <= 4; k++) xdo('mousemove', REGION.x + (REGION.w * k) / 4, REGION.y + (REGION.h * k) / 4);
  xdo('mouseup', 1);
  await until('the control bar', async () => {
    try {
      return await evalIn('recording-controls', 'return document.getElementById("mic").options.length > 1;');
    } catch { return false; }
  }, 20000);
  const mics = await evalIn('recording-controls', 'return [...document.getElementById("mic").options].map((o) => o.value);');
  assert.ok(mics.includes('nimbrel_sine'), `the sine source is listed: ${mics}`);
  assert.ok(!mics.some((m) => m.endsWith('.monitor')), 'monitors are not microphones');

  // A tone on the null sink is what the computer plays.
  const tone = path.join(tmp, 'tone.wav');
  run('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'sine=frequency=880:duration=8', '-ac', '2', tone]);
  const paplay = spawn('paplay', [tone], { env: { ...process.env, ...pulseEnv }, stdio: 'ignore' });

  await evalIn('recording-controls', `
    const mic = document.getElementById('mic'); mic.value = 'nimbrel_sine';
    document.getElementById('sys').click(); document.getElementById('start').click();
    return true;`);
  await until('recording', async () => (await evalIn('recording-controls',
    'return !document.getElementById("recording").hidden;')), 20000);
  const recordingsDir = path.join(tree.dataFolder, 'recordings');
  const startedAt = Date.now();
  await until('the first frame written', () => fs.readdirSync(recordingsDir).some((f) => f.endsWith('.mp4') &&
    fs.statSync(path.join(recordingsDir, f)).size > 0), 20000, 20);
  const firstFrameMs = Date.now() - startedAt;
  await sleep(Math.max(0, 3000 - (Date.now() - startedAt)));
  const stopAt = Date.now();
  // The bar closes during the stop: the command goes through the main window's page.
  const video = await evalIn('main', 'return await window.__NIMBREL__.core.invoke("stop_screen_recording");');
  paplay.kill();
  assert.match(path.basename(video), /^recording_\d{8}_\d{6}(_\d+)?\.mp4$/);
  assert.ok(!fs.readdirSync(recordingsDir).some((f) => f.endsWith('.wav')), 'the system-audio WAV is gone');

  const probe = JSON.parse(run('ffprobe', ['-v', 'error', '-show_streams', '-show_format', '-of', 'json', video],
    { encoding: 'utf8' }));
  const v = probe.streams.filter((s) => s.codec_type === 'video');
  const a = probe.streams.filter((s) => s.codec_type === 'audio');
  assert.equal(v.length, 1);
  assert.equal(v[0].codec_name, 'h264');
  assert.equal(v[0].pix_fmt, 'yuv420p');
  assert.deepEqual([v[0].width, v[0].height], [600, 340]);
  assert.equal(a.length, 1, 'microphone and system audio mixed into one track');
  assert.equal(a[0].codec_name, 'aac');
  const duration = Number(probe.format.duration);
  // ffmpeg starts grabbing some time after Start returns (more on a loaded machine): the video
  // lasts at most the time from Start to Stop, and most of it.
  const wallSecs = (stopAt - startedAt) / 1000;
  assert.ok(duration > wallSecs - 1.5 && duration <= wallSecs + 0.5, `duration ${duration}, Start to Stop ${wallSecs} s`);
  const bytes = fs.readFileSync(video);
  assert.ok(bytes.indexOf('moov') >= 0 && bytes.indexOf('moov') < bytes.indexOf('mdat'), 'moov before mdat');
  const volText = spawnSync('ffmpeg', ['-i', video, '-af', 'volumedetect', '-f', 'null', '-'], { encoding: 'utf8' }).stderr;
  const mean = Number(volText.match(/mean_volume: (-?[\d.]+) dB/)[1]);
  assert.ok(mean > -50, `audible sound (mean ${mean} dB)`);
  const frame = path.join(tmp, 'frame.png');
  run('ffmpeg', ['-v', 'error', '-ss', '1.5', '-i', video, '-frames:v', '1', frame]);
  fs.copyFileSync(frame, path.join(artifacts, 'recording-frame.png'));
  const rgb = run('convert', [frame, '-depth', '8', 'rgb:-']);
  for (const [x, y] of [[20, 20], [580, 20], [300, 170], [20, 320], [580, 320]]) {
    const i = (y * 600 + x) * 3;
    const px = [rgb[i], rgb[i + 1], rgb[i + 2]];
    assert.ok(near(px, COLOUR, 8), `frame pixel (${x},${y}) ${px}`);
  }

  // The preview plays it and Copy offers its URI.
  await until('the preview playing', async () => {
    try {
      // Unattended autoplay with sound may be held back by the engine: a muted play() is allowed.
      return await evalIn('video-preview', `const v = document.getElementById("video");
        if (v.paused && v.src) { v.muted = true; v.play().catch(() => {}); }
        return v.currentTime > 1;`);
    } catch { return false; }
  }, 30000).catch(async (e) => {
    const status = await evalIn('video-preview', 'const v = document.getElementById("video"); return [document.getElementById("status").textContent, v.readyState, v.networkState, String(v.src).slice(0, 30)];').catch((x) => String(x));
    throw new Error(`${e.message}; preview: ${JSON.stringify(status)}`);
  });
  const previewMs = Date.now() - stopAt;
  // It streams from the loopback server (not a copy in memory), and its frames are readable: one
  // drawn into a canvas shows the recorded colour.
  const played = await evalIn('video-preview', `const v = document.getElementById("video");
    const c = document.createElement("canvas"); c.width = v.videoWidth; c.height = v.videoHeight;
    const g = c.getContext("2d"); g.drawImage(v, 0, 0);
    return [String(v.currentSrc), [...g.getImageData(c.width >> 1, c.height >> 1, 1, 1).data.slice(0, 3)]];`);
  assert.match(played[0], /^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{32}\/recording_[0-9_]+\.mp4$/);
  assert.ok(near(played[1], COLOUR, 8), `preview frame ${played[1]}`);
  await evalIn('video-preview', 'document.getElementById("copy").click(); return true;');
  await until('the URI on the clipboard', () => {
    const r = spawnSync('xclip', ['-selection', 'clipboard', '-o', '-t', 'text/uri-list'], { encoding: 'utf8' });
    return r.status === 0 && r.stdout.trim() === `file://${encodeURI(video)}`;
  }, 10000);
  run('import', ['-window', 'root', path.join(artifacts, 'recording-preview.png')]);

  // The keystroke overlay shows a typed key and a click as two pills, the click's red. The pills
  // last about a second, so the page is read as soon as both are there.
  await evalIn('main', 'await window.__NIMBREL__.core.invoke("toggle_input_overlay", { enabled: true }); return true;');
  await until('the keystroke overlay polling', async () => {
    try { return await evalIn('keystroke-overlay', 'return !!window.__NIMBREL__;'); } catch { return false; }
  }, 20000);
  xdo('key', 'k');
  xdo('mousemove', 200, 200, 'click', 1);
  let pills = [];
  await until('two pills', async () => {
    pills = await evalIn('keystroke-overlay', `return [...document.querySelectorAll('.pill')].map((p) =>
      [p.textContent, getComputedStyle(p).backgroundColor]);`);
    return pills.length === 2;
  }, 10000, 20).catch((e) => { throw new Error(`${e.message}; pills seen: ${JSON.stringify(pills)}`); });
  run('import', ['-window', 'root', path.join(artifacts, 'keystroke-overlay.png')]);
  assert.deepEqual(pills.map((p) => p[0]), ['K', 'Left Click']);
  assert.match(pills[1][1], /rgba\(255, 59, 48/, 'the click is red');
  assert.doesNotMatch(pills[0][1], /rgba\(255, 59, 48/, 'the key is not');
  await evalIn('main', 'await window.__NIMBREL__.core.invoke("toggle_input_overlay", { enabled: false }); return true;');
  console.log(`figures: hotkey→overlay ${overlayMs} ms, start→first frame ${firstFrameMs} ms, stop→preview playing ${previewMs} ms`);
});
