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
