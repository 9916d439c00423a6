// Driving a scroll capture as a user does: the hotkey freezes the monitor under the selection
// overlay, a dragged rectangle starts the capture with its controls, and Done opens the stitched
// picture in the editor. Shared by the scroll-capture tests.
import { spawnSync } from 'node:child_process';
import { setTimeout as sleep } from 'node:timers/promises';

import { bandComesUpInColour, bandPixels } from './capture_band.mjs';
import { control, controlOk, logTail, pressHotkey, screenshotRoot, until, xWindow } from './webview.mjs';

export const run = (cmd, args, opts = {}) => {
  const r = spawnSync(cmd, args.map(String), { maxBuffer: 256 << 20, ...opts });
  if (r.status !== 0) throw new Error(`${cmd} ${args.join(' ')}: ${r.stderr}`);
  return r.stdout;
};
export const xdo = (...args) => run('xdotool', args);

// Raw RGB rows of a PNG file, or of a rectangle of the screen (import's crop geometry).
export function rgbOf(file, crop = null) {
  const source = crop ? ['-window', 'root', '-crop', crop, '+repage'] : [file];
  const tool = crop ? 'import' : 'convert';
  const data = run(tool, [...source, '-depth', '8', 'rgb:-']);
  const [w, h] = crop ? crop.split(/[x+]/).map(Number) : run('identify', ['-format', '%w %h', file], { encoding: 'utf8' }).split(' ').map(Number);
  if (data.length !== w * h * 3) throw new Error(`${file ?? crop}: ${data.length} bytes for ${w}x${h}`);
  return { w, h, row: (y, x = 0, width = w) => data.subarray((y * w + x) * 3, (y * w + x + width) * 3) };
}

export function scrollCapture(tree) {
  const windowOf = async (label) => (await control(tree, { op: 'state' })).windows.find((w) => w.label === label);
  const shown = async (label) => {
    const w = await windowOf(label);
    return w && w.loaded && xWindow(w.xid)?.mapped ? w : null;
  };
  const evalIn = async (label, script) => (await controlOk(tree, { op: 'eval', label, script })).value;
  const status = () => evalIn('scroll-capture-controls', "return await window.__NIMBREL__.core.invoke('get_scroll_capture_status');");

  // The hotkey, then the rectangle dragged over the frozen monitor: resolves once the controls
  // show and the overlay has gone, with the overlay's X geometry as it was shown and the
  // controls' window. `shot` names a screenshot of the drag. With `frame` (its colour), the band
  // around the region is watched from the release until it is drawn (bandComesUpInColour).
  async function start(region, shot = null, frame = null) {
    xdo('mousemove', region.x + Math.round(region.w / 2), region.y + Math.round(region.h / 2));
    const below = frame ? bandPixels(region) : null;
    const pressed = process.hrtime.bigint();
    const overlay = await pressHotkey(tree, 'ctrl+shift+s', /\[ScrollCapture\] Hotkey pressed/, async () => {
      const w = await shown('scroll-capture-overlay');
      return w && (await evalIn('scroll-capture-overlay', 'return document.body.dataset.phase;')) === 'selecting' && w;
    }, { what: 'the selection overlay with its picture', timeoutMs: 15000, stepMs: 20 });
    console.log(`hotkey -> scroll overlay with its picture: ${(Number(process.hrtime.bigint() - pressed) / 1e6).toFixed(0)} ms`);
    const overlayWindow = xWindow(overlay.xid);

    xdo('mousemove', region.x, region.y);
    xdo('mousedown', 1);
    for (let k = 1; k <= 3; k++) xdo('mousemove', region.x + (region.w * k) / 4, region.y + (region.h * k) / 4);
    xdo('mousemove', region.x + region.w, region.y + region.h);
    await evalIn('scroll-capture-overlay', 'await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return 1;');
    if (shot) {
      await sleep(150);
      screenshotRoot(shot);
    }
    xdo('mouseup', 1);
    if (frame) {
      const ms = await bandComesUpInColour(region, frame, below, 'the frame around the region');
      console.log(`release -> frame drawn around the region: ${ms} ms`);
    }

    const controls = await until('the controls', () => shown('scroll-capture-controls'), 15000);
    await until('the overlay to go', async () => !(await shown('scroll-capture-overlay')), 10000);
    return { overlayWindow, controls, panel: xWindow(controls.xid) };
  }

  // Waits until the stitched height satisfies `done`; the last status seen goes into the failure.
  async function stitched(what, done, timeoutMs = 10000) {
    let last = null;
    return until(what, async () => {
      last = (await status().catch(() => null)) ?? last;
      return last && done(last) && last;
    }, timeoutMs, 50).catch((e) => { throw new Error(`${e.message}: last status ${JSON.stringify(last)}\n${logTail(tree)}`); });
  }

  // Done, clicked as a user does: resolves with the path of the picture the editor opened.
  async function finish(panel) {
    const done = await evalIn('scroll-capture-controls', 'const r = document.getElementById("done").getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];');
    xdo('mousemove', Math.round(panel.x + done[0]), Math.round(panel.y + done[1]));
    xdo('click', 1);
    await until('the editor with the picture', async () => (await shown('screenshot-editor'))
      && (await evalIn('screenshot-editor', 'return document.documentElement.dataset.editorReady === "true";')), 20000);
    if (await shown('scroll-capture-controls')) throw new Error('the controls stayed open after Done');
    return evalIn('screenshot-editor', "return await window.__NIMBREL__.core.invoke('get_screenshot_path');");
  }

  return { shown, evalIn, status, start, stitched, finish };
}
