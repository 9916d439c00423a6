// Figures of screen recording, measured on the real test build (not a test: it asserts nothing and
// prints what it measured):
//   stop: Stop of a 30 s recording → the preview window loaded with the video's first frame ready;
//   preview: peak memory of the preview's web process playing a long recording (given as a file,
//     e.g. five minutes made with ffmpeg, copied over the last recording so the preview opens it);
//   cpu: CPU of the program and of its ffmpeg over 10 s while recording 1920x1080 of a still
//     desktop at 30 fps, from /proc.
//
// Needs a desktop with the private sound server, e.g.
//   NIMBREL_SCREEN=1922x1082x24 NIMBREL_PULSEAUDIO=1 NIMBREL_BIN=build-test/nimbrel scripts/desktop-session \
//     node tools/recording_figures/recording_figures.mjs [--long FILE.mp4] [stop] [preview] [cpu]
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import {
  childProcesses, commOf, control, controlOk, openWindow, privateTree, processTree, pssKiB, startProgram, stopProgram, until,
  waitForControl, waitForPages,
} from '../../tests/gui/lib/webview.mjs';

const args = process.argv.slice(2);
const longAt = args.indexOf('--long');
const longFile = longAt >= 0 ? args.splice(longAt, 2)[1] : null;
const wanted = args.length ? args : ['stop', 'preview', 'cpu'];

const xdo = (...a) => {
  const r = spawnSync('xdotool', a.map(String), { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`xdotool ${a.join(' ')}: ${r.stderr}`);
};
const clockTicks = Number(spawnSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).stdout) || 100;
const pulseEnv = { PULSE_SERVER: `unix:${process.env.XDG_RUNTIME_DIR}/pulse/native` };

let tree;
let program;
const evalIn = async (label, script) => (await controlOk(tree, { op: 'eval', label, script })).value;
const tryEval = async (label, script) => { try { return await evalIn(label, script); } catch { return false; } };
const webProcesses = () => processTree(program.pid).filter((p) => commOf(p).startsWith('WebKitWebProces'));

function status(pid) {
  try {
    const text = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
    const kib = (key) => Number((text.match(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm')) || [])[1] || 0);
    return { hwm: kib('VmHWM'), rss: kib('VmRSS') };
  } catch {
    return { hwm: 0, rss: 0 };
  }
}

// User plus system time of a process and all its threads, in seconds.
function cpuSeconds(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[11]) + Number(fields[12])) / clockTicks;
}

// The hotkey, a region dragged on the selection overlay, the control bar with its microphones.
async function selectRegion(r) {
  xdo('key', '--clearmodifiers', 'ctrl+shift+r');
  await until('the selection overlay', () => tryEval('recording-overlay',
    'return document.body.dataset.phase === "loaded" && document.hasFocus();'), 20000);
  xdo('mousemove', r.x, r.y, 'mousedown', 1);
  for (let k = 1; k <= 4; k++) xdo('mousemove', Math.round(r.x + (r.w * k) / 4), Math.round(r.y + (r.h * k) / 4));
  xdo('mouseup', 1);
  await until('the control bar', () => tryEval('recording-controls', 'return document.getElementById("mic").options.length > 1;'), 20000);
}

// Start with the sine source as microphone, without system audio; gives when Start was clicked.
async function startRecording() {
  await evalIn('recording-controls', `document.getElementById('mic').value = 'nimbrel_sine';
    document.getElementById('start').click(); return true;`);
  const clicked = Date.now();
  await until('recording', () => tryEval('recording-controls', 'return !document.getElementById("recording").hidden;'), 20000);
  const dir = path.join(tree.dataFolder, 'recordings');
  await until('the first frame written', () => fs.existsSync(dir) && fs.readdirSync(dir).some((f) => f.endsWith('.mp4')
    && fs.statSync(path.join(dir, f)).size > 0), 20000, 20);
  return clicked;
}

const previewReady = 'const v = document.getElementById("video"); return !!v && !!v.src && v.readyState >= 2 && document.visibilityState === "visible";';

async function stopFigure() {
  await selectRegion({ x: 400, y: 200, w: 1280, h: 720 });
  const started = await startRecording();
  await sleep(Math.max(0, 30000 - (Date.now() - started)));
  const before = new Set(webProcesses());
  const stopAt = Date.now();
  const video = await evalIn('main', 'return await window.__NIMBREL__.core.invoke("stop_screen_recording");');
  const stopped = Date.now() - stopAt;
  await until('the preview with its first frame', () => tryEval('video-preview', previewReady), 30000, 10);
  const shown = Date.now() - stopAt;
  const probe = JSON.parse(spawnSync('ffprobe', ['-v', 'error', '-show_entries', 'format=duration,size', '-of', 'json', video],
    { encoding: 'utf8' }).stdout).format;
  const fresh = webProcesses().filter((p) => !before.has(p));
  const mem = fresh.map((p) => `${p}: VmHWM ${(status(p).hwm / 1024).toFixed(0)} MiB, PSS ${(pssKiB(p) / 1024).toFixed(0)} MiB`);
  console.log(`stop: recording ${Number(probe.duration).toFixed(1)} s (${(probe.size / 1048576).toFixed(1)} MiB, 1280x720); `
    + `stop command returned after ${stopped} ms; preview loaded with a frame ready ${shown} ms after Stop; `
    + `preview web process ${mem.join('; ') || '(shared with other pages)'}`);
  return video;
}

async function previewFigure(video) {
  if (!longFile) throw new Error('preview needs --long FILE.mp4');
  await controlOk(tree, { op: 'window', label: 'video-preview', action: 'close' }).catch(() => {});
  await until('the preview to close', async () => !(await control(tree, { op: 'state' })).windows.some((w) => w.label === 'video-preview'));
  await sleep(1000);
  fs.copyFileSync(longFile, video);
  const before = new Set(webProcesses());
  const baseline = webProcesses().reduce((sum, p) => sum + pssKiB(p), 0);
  const opened = Date.now();
  await openWindow(tree, 'video-preview', '/video-preview.html', 640, 480);
  let fresh = webProcesses().filter((p) => !before.has(p));
  const watched = fresh.length ? fresh : webProcesses();
  let peakPss = 0;
  // The bytes also pass through the network process and, when streamed, the program's own
  // loopback server: their peaks are shown beside the web processes'.
  const network = processTree(program.pid).filter((p) => commOf(p).startsWith('WebKitNetworkP'));
  const sideBase = { program: pssKiB(program.pid), network: network.reduce((sum, p) => sum + pssKiB(p), 0) };
  const sidePeak = { ...sideBase };
  const sample = () => {
    const s = watched.reduce((sum, p) => sum + pssKiB(p), 0);
    peakPss = Math.max(peakPss, s);
    sidePeak.program = Math.max(sidePeak.program, pssKiB(program.pid));
    sidePeak.network = Math.max(sidePeak.network, network.reduce((sum, p) => sum + pssKiB(p), 0));
  };
  const sampler = setInterval(sample, 100);
  try {
    await until('the long video ready', () => tryEval('video-preview', previewReady), 120000, 50);
    const ready = Date.now() - opened;
    // Played, then sought through: the whole file is decoded from memory.
    await evalIn('video-preview', 'const v = document.getElementById("video"); v.muted = true; v.play().catch(() => {}); return 1;');
    await sleep(5000);
    for (const at of [100, 200, 295]) {
      await evalIn('video-preview', `const v = document.getElementById("video"); v.currentTime = ${at}; return 1;`);
      await until(`a frame at ${at} s`, () => tryEval('video-preview', 'const v = document.getElementById("video"); return !v.seeking && v.readyState >= 2;'), 30000);
      await sleep(2000);
    }
    sample();
    const duration = await evalIn('video-preview', 'return document.getElementById("video").duration;');
    fresh = fresh.map((p) => `${p} VmHWM ${(status(p).hwm / 1024).toFixed(0)} MiB, PSS now ${(pssKiB(p) / 1024).toFixed(0)} MiB`);
    console.log(`preview: ${duration.toFixed(0)} s video of ${(fs.statSync(longFile).size / 1048576).toFixed(1)} MiB ready ${ready} ms after the window `
      + `was opened; peak PSS ${(peakPss / 1024).toFixed(0)} MiB, ${((peakPss - baseline) / 1024).toFixed(0)} MiB over the ${(baseline / 1024).toFixed(0)} MiB before it opened (sampled every 100 ms while loading, playing 5 s and seeking to 100/200/295 s); `
      + `${fresh.length ? `its own web process ${fresh.join('; ')}` : 'no web process of its own: summed over all web processes'}; `
      + `meanwhile the program's PSS peaked ${((sidePeak.program - sideBase.program) / 1024).toFixed(0)} MiB and the network process's `
      + `${((sidePeak.network - sideBase.network) / 1024).toFixed(0)} MiB over their ${(sideBase.program / 1024).toFixed(0)} and ${(sideBase.network / 1024).toFixed(0)} MiB`);
  } finally {
    clearInterval(sampler);
  }
  await controlOk(tree, { op: 'window', label: 'video-preview', action: 'close' }).catch(() => {});
}

async function cpuFigure() {
  // The pointer reaches 1919 at most: a screen a little larger than 1920x1080 lets the drag end
  // at 1920,1080 (NIMBREL_SCREEN=1922x1082x24).
  await selectRegion({ x: 0, y: 0, w: 1920, h: 1080 });
  await startRecording();
  const ffmpeg = await until('ffmpeg', () => childProcesses(program.pid).find((c) => c.comm === 'ffmpeg'), 10000);
  await sleep(2000);
  const web = webProcesses();
  const t0 = { app: cpuSeconds(program.pid), ff: cpuSeconds(ffmpeg.pid), web: web.reduce((s, p) => s + cpuSeconds(p), 0) };
  const w0 = Date.now();
  await sleep(10000);
  const secs = (Date.now() - w0) / 1000;
  const pct = (a, b) => `${((100 * (a - b)) / secs).toFixed(1)} %`;
  const t1 = { app: cpuSeconds(program.pid), ff: cpuSeconds(ffmpeg.pid), web: web.reduce((s, p) => s + cpuSeconds(p), 0) };
  const video = await evalIn('main', 'return await window.__NIMBREL__.core.invoke("stop_screen_recording");');
  const probe = JSON.parse(spawnSync('ffprobe', ['-v', 'error', '-count_frames', '-select_streams', 'v', '-show_entries',
    'stream=width,height,nb_read_frames:format=duration', '-of', 'json', video], { encoding: 'utf8' }).stdout);
  const s = probe.streams[0];
  const fps = s.nb_read_frames / Number(probe.format.duration);
  console.log(`cpu: over ${secs.toFixed(1)} s recording ${s.width}x${s.height} (${s.nb_read_frames} frames in ${Number(probe.format.duration).toFixed(1)} s, `
    + `${fps.toFixed(1)} fps): program ${pct(t1.app, t0.app)}, ffmpeg ${pct(t1.ff, t0.ff)}, the program's web processes `
    + `${pct(t1.web, t0.web)} (of one core; ${clockTicks} ticks/s)`);
  await controlOk(tree, { op: 'window', label: 'video-preview', action: 'close' }).catch(() => {});
}

async function main() {
  // A solid desktop, as in the recording test.
  spawnSync('xsetroot', ['-solid', '#2060C0']);
  tree = privateTree('recording-figures');
  program = startProgram(tree, pulseEnv);
  try {
    await waitForControl(tree);
    await waitForPages(tree);
    let video = null;
    if (wanted.includes('stop') || wanted.includes('preview')) video = await stopFigure();
    if (wanted.includes('preview')) await previewFigure(video);
    if (wanted.includes('cpu')) await cpuFigure();
  } finally {
    await stopProgram(program);
    tree.remove();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
