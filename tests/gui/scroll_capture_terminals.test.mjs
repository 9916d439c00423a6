// Scroll capture of terminals on a real X server. xterm and xfce4-terminal (VTE) show 400
// numbered lines that repeat the same words at line pitch; during a capture the wheel scrolls each
// up from the end by about 150 lines, whole lines at a time, with the caret at the prompt and the
// scroll bar moving. The stitched picture must be the terminal's text between the last view and
// the first, every row once and in order: it is compared row by row with a tall rendering of the
// same terminal on a second X server, tall enough to show all the lines at once.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { after, before, test } from 'node:test';

import { bandShows } from './lib/capture_band.mjs';
import { rgbOf, run, scrollCapture, xdo } from './lib/scroll_capture.mjs';
import {
  artifacts, controlOk, privateTree, screenshotRoot, startProgram, stopProgram, until, waitForControl, waitForPages,
  xWindow,
} from './lib/webview.mjs';

const LINES = 400;
const PRINT = `for i in $(seq ${LINES}); do printf "%4d  line number %d of the numbered list\\n" $i $i; done; exec sleep 100000`;
const COLUMNS = 60;
// The captured rectangle: the terminal's bottom rows, scroll bar included.
const REGION_ROWS = 300;
// Compared columns leave out the caret's cell at the left and the scroll bar at the right: the
// caret blinks and the bar moves, neither is the terminal's text.
const SKIP_LEFT = 16;
const SKIP_RIGHT = 24;

const terminals = [
  {
    name: 'xterm',
    windowClass: 'xterm',
    clicks: 30,
    // A size in pixels: xterm turns points into pixels by the screen's size in millimetres,
    // which is not quite the same on the tall screen.
    command: (rows) => ['xterm', ['-fa', 'DejaVu Sans Mono:pixelsize=15', '-bc', '-sb', '-rightbar',
      '-geometry', `${COLUMNS}x${rows}+40+40`, '-e', 'bash', '-c', PRINT]],
  },
  {
    name: 'xfce4-terminal',
    windowClass: 'xfce4-terminal',
    clicks: 50,
    command: (rows) => ['xfce4-terminal', ['--disable-server', `--geometry=${COLUMNS}x${rows}+40+40`, '-x', 'bash', '-c', PRINT]],
  },
];

let tree;
let program;
let capture;
const started = [];

function launch(cmd, args, env = process.env) {
  const child = spawn(cmd, args, { env, stdio: 'ignore', detached: true });
  started.push(child);
  return child;
}

function end(child) {
  try {
    process.kill(-child.pid, 'SIGTERM');
  } catch {
    // already gone
  }
}

// The terminal's top-level window once it is on the screen.
async function terminalWindow(term, env = process.env) {
  return until(`the ${term.name} window`, () => {
    const r = run('xdotool', ['search', '--onlyvisible', '--class', term.windowClass], { env, encoding: 'utf8' }).trim().split('\n')[0];
    return r ? r : null;
  }, 20000, 100).catch((e) => { throw new Error(`${e.message} (is ${term.name} installed?)`); });
}

// Grabs until two in a row are the same: the terminal has drawn all it is going to.
async function settledGrab(grab) {
  let last = grab();
  return until('a settled screen', async () => {
    await sleep(400);
    const next = grab();
    const same = next.equals(last);
    last = next;
    return same && next;
  }, 20000, 0);
}

// The terminal with all its lines on one screen: a private X server as tall as the text.
async function tallRendering(term) {
  const rows = LINES + 2;
  const height = rows * 24 + 200;
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `1000x${height}x24`, '-nolisten', 'tcp'],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe'], detached: true });
  started.push(xvfb);
  let number = '';
  xvfb.stdio[3].on('data', (d) => { number += d.toString(); });
  await until('the tall X server', () => number.includes('\n'), 10000);
  const env = { ...process.env, DISPLAY: `:${number.trim()}` };
  const [cmd, args] = term.command(rows);
  const child = launch(cmd, args.map((a) => a.replace('+40+40', '+0+0')), env);
  try {
    const xid = await terminalWindow(term, env);
    const geometry = run('xwininfo', ['-id', xid], { env, encoding: 'utf8' });
    const width = Number(geometry.match(/Width:\s+(\d+)/)[1]);
    const file = path.join(artifacts, `scroll-capture-${term.name}-tall.png`);
    fs.mkdirSync(artifacts, { recursive: true });
    await settledGrab(() => run('import', ['-display', env.DISPLAY, '-window', 'root', '-depth', '8', 'rgb:-']));
    run('import', ['-display', env.DISPLAY, '-window', 'root', file]);
    const picture = rgbOf(file);
    // Without a window manager a window keeps its X border, so its text may start a pixel or two
    // further right: the first view found in it settles where.
    return { picture, h: picture.h, width, x: null };
  } finally {
    end(child);
    end(xvfb);
  }
}

// Where a grab of `view` rows lies in the tall rendering: the row offsets (and the tall picture's
// column offset, until it is known) at which every row of it is equal (compared columns only).
function placeIn(tall, view, columns) {
  const [from, to] = columns;
  const places = [];
  for (const dx of tall.x === null ? [0, 1, 2] : [tall.x]) {
    for (let o = 0; o + view.h <= tall.h; o++) {
      let y = 0;
      while (y < view.h && view.row(y, from, to - from).equals(tall.picture.row(o + y, dx + from, to - from))) y++;
      if (y === view.h) places.push({ o, dx });
    }
  }
  return places;
}

before(async () => {
  tree = privateTree('scroll-capture-terminals');
  program = startProgram(tree);
  await waitForControl(tree);
  await waitForPages(tree);
  capture = scrollCapture(tree);
});

after(async () => {
  for (const child of started) end(child);
  if (program) await stopProgram(program);
  tree?.remove();
});

for (const term of terminals) {
  test(`${term.name}: a terminal scrolled by the wheel is stitched line for line`, async () => {
    const tall = await tallRendering(term);

    const [cmd, args] = term.command(24);
    const child = launch(cmd, args);
    const xid = await terminalWindow(term);
    const client = xWindow(xid);
    assert.equal(client.width, tall.width, 'the terminal as wide as its tall rendering');
    const region = { x: client.x, y: client.y + client.height - REGION_ROWS - 4, w: client.width, h: REGION_ROWS };
    const crop = `${region.w}x${region.h}+${region.x}+${region.y}`;
    const columns = [SKIP_LEFT, region.w - SKIP_RIGHT];
    // The view before the capture: the end of the output and the prompt.
    await settledGrab(() => run('import', ['-window', 'root', '-crop', crop, '+repage', '-depth', '8', 'rgb:-']));
    const firstView = path.join(artifacts, `scroll-capture-${term.name}-first-view.png`);
    run('import', ['-window', 'root', '-crop', crop, '+repage', firstView]);
    const firstAt = placeIn(tall, rgbOf(firstView), columns);
    assert.equal(firstAt.length, 1, `the first view is found once in the tall rendering: ${JSON.stringify(firstAt)}`);
    tall.x = firstAt[0].dx;

    try {
      const { panel } = await capture.start(region);
      await capture.stitched('the first frame', (st) => st.total_height === region.h);
      await bandShows(region, [16, 185, 129], 'the green frame around the region');
      // Wheel clicks over the text, up towards the start; now and then two between grabs. Each
      // step waits until the capture has grown, so a loaded machine's late grab never sees more
      // than the step.
      xdo('mousemove', region.x + 200, region.y + Math.round(region.h / 2));
      let height = region.h;
      for (let i = 0; i < term.clicks;) {
        const n = i % 4 === 3 ? 2 : 1;
        xdo('click', '--repeat', n, '--delay', 40, 4);
        i += n;
        const grown = await capture.stitched(`click ${i} stitched`, (st) => st.total_height > height);
        height = grown.total_height;
      }
      await sleep(600);
      const lastAt = placeIn(tall, rgbOf(null, crop), columns);
      assert.equal(lastAt.length, 1, `the last view is found once in the tall rendering: ${JSON.stringify(lastAt)}`);
      const scrolled = firstAt[0].o - lastAt[0].o;
      assert.ok(scrolled > 1500, `scrolled ${scrolled} rows`);
      const progress = await capture.stitched('every step stitched', (st) => st.total_height === region.h + scrolled);
      assert.equal(progress.scroll_direction, 'up');

      const file = await capture.finish(panel);
      fs.copyFileSync(file, path.join(artifacts, `scroll-capture-${term.name}-result.png`));
      const got = rgbOf(file);
      assert.deepEqual([got.w, got.h], [region.w, region.h + scrolled], 'the first view and every scrolled row');
      const [from, to] = columns;
      const differing = [];
      for (let y = 0; y < got.h; y++) {
        if (!got.row(y, from, to - from).equals(tall.picture.row(lastAt[0].o + y, tall.x + from, to - from))) differing.push(y);
      }
      assert.deepEqual(differing.slice(0, 20), [], `${differing.length} of ${got.h} rows differ from the terminal's text`);
      console.log(`${term.name}: stitched ${got.w}x${got.h} from ${progress.frame_count} frames over ${scrolled} scrolled rows`);
    } finally {
      await controlOk(tree, { op: 'window', label: 'screenshot-editor', action: 'close' }).catch(() => {});
      end(child);
    }
  });
}

test('xterm scrolled faster than the grabs: the controls say so, and the picture is not the first screen alone', async () => {
  const term = terminals[0];
  const [cmd, args] = term.command(24);
  const child = launch(cmd, args);
  try {
    const client = xWindow(await terminalWindow(term));
    const region = { x: client.x, y: client.y + client.height - REGION_ROWS - 4, w: client.width, h: REGION_ROWS };
    const { panel } = await capture.start(region);
    await capture.stitched('the first frame', (st) => st.total_height === region.h);
    await bandShows(region, [16, 185, 129], 'the green frame around the region');
    const warning = () => capture.evalIn('scroll-capture-controls',
      'const w = document.getElementById("warning"); return w.hidden ? null : w.textContent;');
    assert.equal(await warning(), null, 'no warning before the scroll');
    // Forty lines at once, three times: far more than the 300 rows a grab sees.
    xdo('mousemove', region.x + 200, region.y + Math.round(region.h / 2));
    for (let burst = 0; burst < 3; burst++) {
      xdo('click', '--repeat', 8, '--delay', 10, 4);
      await sleep(700);
    }
    const text = await until('the controls to say the frames could not be joined', warning, 15000, 50);
    assert.equal(text, "Can't join frames — scroll slower");
    screenshotRoot('scroll-capture-controls-cannot-join');
    const progress = await capture.stitched('the frames put on the picture', (st) => st.total_height > region.h);
    const file = await capture.finish(panel);
    fs.copyFileSync(file, path.join(artifacts, 'scroll-capture-xterm-too-fast.png'));
    assert.ok(rgbOf(file).h > region.h, `the picture holds more than the first screen (${progress.total_height} rows)`);
  } finally {
    await controlOk(tree, { op: 'window', label: 'screenshot-editor', action: 'close' }).catch(() => {});
    end(child);
  }
});
