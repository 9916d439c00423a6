// The capture frame as the screen shows it: a 2-pixel line 1 pixel outside the captured region
// (device pixel ratio 1), read from the root window while the capture runs.
import { spawnSync } from 'node:child_process';

import { until } from './webview.mjs';

const near = (a, b, tolerance) => a.every((v, i) => Math.abs(v - b[i]) <= tolerance);

// The band's pixels (x, y and colour) in one grab of the box around the region.
export function bandPixels(region) {
  const box = { x: region.x - 3, y: region.y - 3, w: region.w + 6, h: region.h + 6 };
  const r = spawnSync('import', ['-window', 'root', '-crop', `${box.w}x${box.h}+${box.x}+${box.y}`, '+repage', '-depth', '8', 'rgb:-'],
    { maxBuffer: 256 << 20 });
  if (r.status !== 0 || r.stdout.length !== box.w * box.h * 3) throw new Error(`import: ${r.stderr}`);
  const pixels = [];
  for (let y = 0; y < box.h; y++) {
    for (let x = 0; x < box.w; x++) {
      const outer = x < 2 || y < 2 || x >= box.w - 2 || y >= box.h - 2;
      if (!outer) continue;
      const i = (y * box.w + x) * 3;
      pixels.push({ x: box.x + x, y: box.y + y, rgb: [r.stdout[i], r.stdout[i + 1], r.stdout[i + 2]] });
    }
  }
  return pixels;
}

// Waits until (nearly) every band pixel shows the colour; the failure names a few that do not.
export async function bandShows(region, rgb, what, timeoutMs = 10000) {
  let off = [];
  return until(what, () => {
    const pixels = bandPixels(region);
    off = pixels.filter((p) => !near(p.rgb, rgb, 40));
    return off.length <= pixels.length / 50 && pixels.length;
  }, timeoutMs, 100).catch((e) => {
    throw new Error(`${e.message}: ${off.length} band pixels not ${rgb}, e.g. ${JSON.stringify(off.slice(0, 4))}`);
  });
}

// From the moment a capture is started until its frame is complete: every band pixel shows what
// was below it (as it was, or under a selection overlay's 35 % black) or the frame's colour, and
// never a window's unpainted background. `below` is bandPixels(region) from before the start.
export async function bandComesUpInColour(region, rgb, below, what, timeoutMs = 15000) {
  const started = Date.now();
  const foreign = [];
  for (;;) {
    const pixels = bandPixels(region);
    let done = 0;
    pixels.forEach((p, i) => {
      const was = below[i].rgb;
      if (near(p.rgb, rgb, 40)) {
        done++;
      } else if (!near(p.rgb, was, 3) && !near(p.rgb, was.map((v) => v * 0.65), 3) && foreign.length < 8) {
        foreign.push({ ms: Date.now() - started, x: p.x, y: p.y, rgb: p.rgb, below: was });
      }
    });
    if (foreign.length) throw new Error(`${what}: the band showed other colours first: ${JSON.stringify(foreign)}`);
    if (done >= pixels.length - pixels.length / 50) return Date.now() - started;
    if (Date.now() - started > timeoutMs) throw new Error(`${what}: ${done} of ${pixels.length} band pixels in ${rgb}`);
  }
}
