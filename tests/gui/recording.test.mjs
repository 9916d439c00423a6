// Screen recording end to end: the hotkey's selection overlay, a dragged region over a GTK window
// of one colour, the control bar, a recording of about 3 s with the sine source as microphone and
// a tone played into the null sink as system audio, the MP4 checked with ffprobe and a frame of
// it, the preview playing it, Copy putting its URI on the clipboard. Then a screenshot selection
// switched to recording, with the keystroke overlay's pills in the recorded frames and the file
// name of a second recording in the same second.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { after, before, test } from 'node:test';

import { bandComesUpInColour, bandPixels, bandShows } from './lib/capture_band.mjs';
import {
  artifacts, control, controlOk, pressHotkey, privateTree, startProgram, stopProgram, until, waitForControl, waitForPages,
  xWindow,
} from './lib/webview.mjs';

const run = (cmd, args, opts = {}) => {
  const r = spawnSync(cmd, args.map(String), { maxBuffer: 256 << 20, ...opts });
  if (r.status !== 0) throw new Error(`${cmd} ${args.join(' ')}: ${r.stderr}`);
  return r.stdout;
};
const xdo = (...args) => run('xdotool', args);
const COLOUR = [0x20, 0x60, 0xC0];
// The root window's colour around the GTK window, so a frame tells the two apart.
const ROOT = [0xC0, 0xA0, 0x20];
const hex = (c) => `#${c.map((v) => v.toString(16).padStart(2, '0')).join('')}`;
const near = (a, b, tol) => a.every((v, i) => Math.abs(v - b[i]) <= tol);
// Another application's window of the known colour, holding both recorded regions.
const WINDOW = { x: 1000, y: 400, w: 800, h: 540 };
// The recorded region: odd sizes on purpose (recorded at 600 x 340).
const REGION = { x: 1100, y: 500, w: 601, h: 341 };
// The screenshot selection switched to recording: it straddles the window's top-left corner, so
// the window's edges lie 100 pixels into the frame (recorded at 640 x 400).
const SHOT = { x: 900, y: 300, w: 641, h: 401 };
function screenPixel(x, y) {
  const out = run('import', ['-window', 'root', '-crop', `1x1+${x}+${y}`, '-depth', '8', 'rgb:-']);
  return [out[0], out[1], out[2]];
}

let tree;
let program;
let colourWindow;
const tmp = fs.mkdtempSync('/tmp/nimbrel-rec-');
const evalIn = async (label, script) => (await controlOk(tree, { op: 'eval', label, script })).value;
const pulseEnv = { PULSE_SERVER: `unix:${process.env.XDG_RUNTIME_DIR}/pulse/native` };

before(async () => {
  assert.ok(process.env.NIMBREL_COLOUR_WINDOW, 'NIMBREL_COLOUR_WINDOW names the GTK colour window helper');
  fs.mkdirSync(artifacts, { recursive: true });
  run('xsetroot', ['-solid', hex(ROOT)]);
  const status = path.join(tmp, 'colour-window');
  colourWindow = spawn(process.env.NIMBREL_COLOUR_WINDOW,
    [status, WINDOW.x, WINDOW.y, WINDOW.w, WINDOW.h, hex(COLOUR)].map(String), { stdio: 'ignore' });
  tree = privateTree('recording');
  program = startProgram(tree, pulseEnv);
  await until('the colour window drawn', () => fs.existsSync(status), 20000);
  const [, , ...geometry] = fs.readFileSync(status, 'utf8').trim().split(' ');
  assert.deepEqual(geometry.map(Number), [WINDOW.x, WINDOW.y, WINDOW.w, WINDOW.h], 'the colour window where asked');
  await until('the colour window on the screen', () => near(screenPixel(WINDOW.x + 10, WINDOW.y + 10), COLOUR, 0), 10000);
  await waitForControl(tree);
  await waitForPages(tree);
});

after(async () => {
  if (program) await stopProgram(program);
  colourWindow?.kill();
  tree?.remove();
  fs.rmSync(tmp, { recursive: true, force: true });
});


test('a region recorded with microphone and system audio, previewed and copied', { timeout: 240000 }, async () => {
  const below = bandPixels(REGION);
  const pressed = Date.now();
  await pressHotkey(tree, 'ctrl+shift+r', /\[Recording\] Hotkey pressed!/, async () => {
    try {
      return await evalIn('recording-overlay', 'return document.body.dataset.phase === "loaded" && document.hasFocus();');
    } catch { return false; }
  }, { what: 'the selection overlay', timeoutMs: 20000 });
  const overlayMs = Date.now() - pressed;

  xdo('mousemove', REGION.x, REGION.y, 'mousedown', 1);
  for (let k = 1; k <= 4; k++) xdo('mousemove', REGION.x + (REGION.w * k) / 4, REGION.y + (REGION.h * k) / 4);
  xdo('mouseup', 1);
  // The frame around the region comes up in its own red (no compositing manager runs here, so an
  // unpainted window would show its own background first).
  await bandComesUpInColour(REGION, [255, 59, 48], below, 'the red frame around the region');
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
  // Stop as the user does, on the bar: its page gets the stop's answer (the window is only hidden
  // until then) and closes its window once the answer is in.
  const windowsNow = async () => (await controlOk(tree, { op: 'state' })).windows.map((w) => w.label);
  await evalIn('recording-controls', 'document.getElementById("stop").click(); return true;');
  await until('the bar closed by its page after the answer', async () => !(await windowsNow()).includes('recording-controls'), 30000);
  const video = await evalIn('main', 'return await window.__NIMBREL__.core.invoke("get_video_path");');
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

  console.log(`figures: hotkey→overlay ${overlayMs} ms, start→first frame ${firstFrameMs} ms, stop→preview playing ${previewMs} ms`);
});

// The name a recording started at `ms` (local time) would take first.
function recordingName(ms) {
  const d = new Date(ms);
  const p = (n) => String(n).padStart(2, '0');
  return `recording_${d.getFullYear()}${p(d.getMonth() + 1)}${p(d.getDate())}_${p(d.getHours())}${p(d.getMinutes())}${p(d.getSeconds())}.mp4`;
}

// The pills as drawn on the overlay's grey backdrop, at any opacity: the click's red and the
// key's near-black (the backdrop and both screen colours are neither).
const isRed = (r, g, b) => r > 140 && r - g > 70 && r - b > 70;
const isDark = (r, g, b) => Math.max(r, g, b) < 70 && Math.max(r, g, b) - Math.min(r, g, b) < 12;

// Counts the pixels of one raw RGB frame that pass `is`, inside and outside a box.
function countPixels(frame, width, height, box, is) {
  let inside = 0;
  let outside = 0;
  for (let y = 0; y < height; y++) {
    for (let x = 0, i = y * width * 3; x < width; x++, i += 3) {
      if (!is(frame[i], frame[i + 1], frame[i + 2])) continue;
      if (x >= box.x && x < box.x + box.w && y >= box.y && y < box.y + box.h) inside++;
      else outside++;
    }
  }
  return { inside, outside };
}

// The keystroke overlay as the screen shows it, without a compositing manager: its pills, and
// around them what lies below the window (the colour window or the root), not a backdrop.
async function pillsAloneOnTheScreen() {
  const below = (x, y) => (x >= WINDOW.x && x < WINDOW.x + WINDOW.w && y >= WINDOW.y && y < WINDOW.y + WINDOW.h ? COLOUR : ROOT);
  const pillBoxes = () => evalIn('keystroke-overlay', `return [...document.querySelectorAll('.pill')].map((p) => {
    const r = p.getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; });`);
  let report = '';
  await until('the pills alone on the screen', async () => {
    const overlay = (await control(tree, { op: 'state' })).windows.find((w) => w.label === 'keystroke-overlay');
    const win = xWindow(overlay.xid);
    const before = await pillBoxes();
    if (!before.length) {
      // The pills last about a second: a loaded machine may look after they went.
      xdo('key', 'k');
      return false;
    }
    const shot = run('import', ['-window', 'root', '-crop', `${win.width}x${win.height}+${win.x}+${win.y}`, '-depth', '8', 'rgb:-']);
    // A pill that comes or goes between the two looks keeps its place out of the check.
    const boxes = [...before, ...(await pillBoxes())];
    const inPill = (x, y) => boxes.some(([l, t, r, b]) => x >= Math.floor(l) - 1 && x < Math.ceil(r) + 1 && y >= Math.floor(t) - 1 && y < Math.ceil(b) + 1);
    let covered = 0;
    let pillPixels = 0;
    for (let y = 0; y < win.height; y++) {
      for (let x = 0; x < win.width; x++) {
        const i = (y * win.width + x) * 3;
        const seen = [shot[i], shot[i + 1], shot[i + 2]];
        const plain = near(seen, below(win.x + x, win.y + y), 2);
        if (inPill(x, y)) pillPixels += plain ? 0 : 1;
        else covered += plain ? 0 : 1;
      }
    }
    report = `${covered} pixels outside the pills cover the screen, ${pillPixels} pill pixels shown`;
    return covered === 0 && pillPixels > 300;
  }, 10000, 50).catch((e) => { throw new Error(`${e.message}: ${report}`); });
}

test('a screenshot selection switched to recording keeps its region, records the keystroke pills and takes a free name',
  { timeout: 180000 }, async () => {
    const recordingsDir = path.join(tree.dataFolder, 'recordings');
    const earlier = new Map(fs.readdirSync(recordingsDir).map((f) => [f, fs.statSync(path.join(recordingsDir, f)).size]));
    // A recording already holds the name of every second this one can start in: as if another
    // had started in the same second. The new one must take the "_2" name beside it and leave
    // the earlier file alone.
    const planted = new Map();
    const now = Date.now();
    for (let k = 0; k < 120; k++) {
      const name = recordingName(now + k * 1000);
      if (earlier.has(name) || planted.has(name)) continue;
      planted.set(name, `an earlier recording ${k}`);
      fs.writeFileSync(path.join(recordingsDir, name), planted.get(name));
    }

    // The first recording's preview would cover part of the region.
    await evalIn('main', 'await window.__NIMBREL__.core.invoke("close_video_preview"); return true;');
    // With no preview open, a page asking for a recording gets no stream address, and the
    // program listens on no port for it.
    const listening = () => spawnSync('ss', ['-ltnpH'], { encoding: 'utf8' }).stdout.split('\n')
      .filter((l) => l.includes(`pid=${program.pid},`));
    await until('the preview\'s stream server stopped', () => listening().length === 0, 10000);
    const firstVideo = path.join(recordingsDir, [...earlier.keys()].find((f) => f.endsWith('.mp4')));
    const asked = await evalIn('main', `return await window.__NIMBREL__.core.invoke("read_recording_bytes", { path: ${JSON.stringify(firstVideo)} });`);
    assert.equal(asked.url, null, 'no stream without a preview');
    assert.deepEqual(listening(), [], 'no server started');
    const shotPhase = () => evalIn('screenshot-overlay',
      'return [document.body.dataset.backdrop, document.body.dataset.phase].join(" ");').catch(() => '');
    await pressHotkey(tree, 'ctrl+shift+a', /\[Screenshot\] Hotkey pressed!/,
      async () => (await shotPhase()) === 'loaded selecting', { what: 'the screenshot overlay', timeoutMs: 20000, stepMs: 20 });
    xdo('mousemove', SHOT.x, SHOT.y, 'mousedown', 1);
    for (let k = 1; k <= 4; k++) xdo('mousemove', SHOT.x + (SHOT.w * k) / 4, SHOT.y + (SHOT.h * k) / 4);
    xdo('mouseup', 1);
    await until('the edit phase', async () => (await shotPhase()) === 'loaded editing', 10000, 20);
    const [bx, by] = await evalIn('screenshot-overlay', `const r = document.getElementById("record").getBoundingClientRect();
      return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];`);
    xdo('mousemove', bx, by, 'click', 1);
    // The screenshot overlay's own selection lies under the band until it is cleared: the frame
    // is checked once drawn.
    await bandShows(SHOT, [255, 59, 48], 'the red frame around the switched selection');
    await until('the control bar', async () => {
      try {
        return await evalIn('recording-controls', 'return document.getElementById("mic").options.length > 1;');
      } catch { return false; }
    }, 20000);

    await evalIn('recording-controls', 'document.getElementById("start").click(); return true;');
    await until('recording', async () => (await evalIn('recording-controls',
      'return !document.getElementById("recording").hidden;')), 20000);
    const isNew = (f) => f.endsWith('.mp4') && !earlier.has(f) && !planted.has(f);
    await until('the first frame written', () => fs.readdirSync(recordingsDir).some((f) => isNew(f) &&
      fs.statSync(path.join(recordingsDir, f)).size > 0), 20000, 20);

    // The bar's keystroke button; the pills last about a second.
    await evalIn('recording-controls', 'document.getElementById("keys").click(); return true;');
    await until('the keystroke overlay polling', async () => {
      try { return await evalIn('keystroke-overlay', 'return !!window.__NIMBREL__;'); } catch { return false; }
    }, 20000);
    // One xdotool run, so the key's pill is still there when the click's has come in.
    xdo('key', 'k', 'mousemove', 200, 200, 'click', 1);
    let pills = [];
    await until('two pills fully shown', async () => {
      pills = await evalIn('keystroke-overlay', `return [...document.querySelectorAll('.pill')].map((p) =>
        [p.textContent, getComputedStyle(p).backgroundColor, getComputedStyle(p).opacity]);`);
      return pills.length === 2 && pills.every((p) => p[2] === '1');
    }, 10000, 20).catch((e) => { throw new Error(`${e.message}; pills seen: ${JSON.stringify(pills)}`); });
    assert.deepEqual(pills.map((p) => p[0]), ['K', 'Left Click']);
    assert.match(pills[1][1], /rgba\(255, 59, 48/, 'the click is red');
    assert.doesNotMatch(pills[0][1], /rgba\(255, 59, 48/, 'the key is not');
    await pillsAloneOnTheScreen();
    // A loaded machine paints the pills and grabs the screen late: more presses keep pills on
    // the screen for the recording's last second, whatever its lag.
    xdo('sleep', '0.25', 'key', 'k', 'click', 1, 'sleep', '0.25', 'key', 'k', 'click', 1, 'sleep', '0.25', 'key', 'k',
      'click', 1, 'sleep', '0.25', 'key', 'k', 'click', 1, 'sleep', '0.25');
    // The stop asked from the bar's own page answers there (the page used to go away during
    // its own call: "bridge unavailable: Load failed").
    const bar = (await controlOk(tree, { op: 'state' })).windows.find((w) => w.label === 'recording-controls');
    const video = await evalIn('recording-controls', 'return await window.__NIMBREL__.core.invoke("stop_screen_recording");');
    assert.equal(xWindow(bar.xid)?.mapped ?? false, false, 'the bar is out of sight once stopped');
    await evalIn('recording-controls', 'await window.__NIMBREL__.core.invoke("close_recording_controls"); return true;')
      .catch(() => true);  // the page may go before this answer arrives
    await until('the bar closed', async () => !(await controlOk(tree, { op: 'state' })).windows
      .some((w) => w.label === 'recording-controls'), 10000);

    const taken = path.basename(video).match(/^(recording_\d{8}_\d{6})_2\.mp4$/);
    assert.ok(taken && planted.has(`${taken[1]}.mp4`), `a suffixed name beside a taken one: ${path.basename(video)}`);
    for (const [name, text] of planted) {
      assert.equal(fs.readFileSync(path.join(recordingsDir, name), 'utf8'), text, `${name} untouched`);
    }
    for (const [name, size] of earlier) assert.equal(fs.statSync(path.join(recordingsDir, name)).size, size, `${name} kept`);

    const probe = JSON.parse(run('ffprobe', ['-v', 'error', '-show_streams', '-of', 'json', video], { encoding: 'utf8' }));
    const v = probe.streams.find((st) => st.codec_type === 'video');
    const [W, H] = [640, 400];
    assert.deepEqual([v.width, v.height], [W, H], 'the dragged size, rounded down to even');

    // The last seconds' frames; the pills are in the overlay at the region's top-right corner.
    const raw = run('ffmpeg', ['-v', 'error', '-sseof', '-1.5', '-i', video, '-vf', 'fps=10', '-f', 'rawvideo',
      '-pix_fmt', 'rgb24', '-']);
    const size = W * H * 3;
    assert.ok(raw.length >= size, 'frames decoded');
    const box = { x: W - 340, y: 0, w: 340, h: 220 };
    let best = null;
    for (let at = 0; at + size <= raw.length; at += size) {
      const frame = raw.subarray(at, at + size);
      const red = countPixels(frame, W, H, box, isRed);
      const dark = countPixels(frame, W, H, box, isDark);
      const score = Math.min(red.inside, dark.inside);
      if (!best || score > best.score) best = { frame, red, dark, score };
    }
    run('convert', ['-size', `${W}x${H}`, '-depth', '8', 'rgb:-', path.join(artifacts, 'recording-keystroke-frame.png')],
      { input: best.frame });
    assert.ok(best.red.inside > 300 && best.dark.inside > 300,
      `both pills in a recorded frame (red ${best.red.inside}, dark ${best.dark.inside} pixels)`);
    assert.equal(best.red.outside, 0, 'no red outside the overlay');

    // The region kept: the window's left and top edges 100 pixels into the frame, the root's
    // colour left of and above them (all away from the overlay).
    const at = (x, y) => { const i = (y * W + x) * 3; return [best.frame[i], best.frame[i + 1], best.frame[i + 2]]; };
    for (const [x, y, colour] of [[20, 20, ROOT], [80, 300, ROOT], [120, 300, COLOUR], [200, 80, ROOT],
      [200, 120, COLOUR], [20, 380, ROOT], [620, 380, COLOUR]]) {
      assert.ok(near(at(x, y), colour, 8), `frame pixel (${x},${y}) ${at(x, y)} is ${colour}`);
    }
  });
