// Makes the user guide's pictures from the program's own windows: starts a test build of the
// program in a private home (under the X server, window manager and session bus of the caller,
// for example scripts/test's or a private Xvfb), opens each window as a user would see it,
// captures it from the X server and writes web/public/guide/<name>.png at the guide's size.
//
//   NIMBREL_BIN=build-test/nimbrel node tools/guide_screenshots/make_guide_images.mjs [name...]
//
// A picture whose window is not part of the program yet is listed and skipped; give it a
// `capture` when its window exists and run the tool again.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import {
  control, controlOk, privateTree, startProgram, stopProgram, until, waitForControl, waitForPages,
} from '../../tests/gui/lib/webview.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const outDir = path.join(repo, 'web/public/guide');

// Opens a run-time window at a size and waits until its page has finished its own start.
async function openPage(tree, label, url, width, height, ready) {
  const { xid } = await controlOk(tree, { op: 'build', label, url, visible: true, width, height });
  await until(`${label} to load`, async () => (await control(tree, { op: 'state' })).windows.some((w) => w.label === label && w.loaded));
  await until(`${label} to be ready`, async () => (await control(tree, { op: 'eval', label, script: ready })).value === true);
  return xid;
}

const settle = (tree, label) => controlOk(tree, {
  op: 'eval', label,
  script: 'await new Promise((r) => setTimeout(r, 500)); await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return 1;',
});

// Captures the window from the X server and scales it to the guide's size.
function captureWindow(xid, file, width, height) {
  const raw = `${file}.raw.png`;
  const grab = spawnSync('import', ['-window', String(xid), raw], { encoding: 'utf8' });
  if (grab.status !== 0) throw new Error(`import failed: ${grab.stderr}`);
  const scale = spawnSync('convert', [raw, '-filter', 'Lanczos', '-resize', `${width}x${height}!`, '-strip',
    '-define', 'png:compression-level=9', file], { encoding: 'utf8' });
  fs.rmSync(raw, { force: true });
  if (scale.status !== 0) throw new Error(`convert failed: ${scale.stderr}`);
}

// The guide's nine pictures, with the size the guide lays them out at.
const IMAGES = [
  {
    name: 'settings', width: 582, height: 503,
    // The General tab of the settings window in the light theme, at the guide's proportions.
    async capture(tree, file) {
      const ready = 'return document.documentElement.dataset.ready === "true" && document.getElementById("version-label").textContent.includes(".")';
      let xid = await openPage(tree, 'settings', '/settings.html?t=1', 698, 603, ready);
      await controlOk(tree, { op: 'eval', label: 'settings', script: 'localStorage.setItem("nimbrel-theme", "light"); localStorage.setItem("nimbrel-locale", "en-US"); return 1;' });
      await controlOk(tree, { op: 'window', label: 'settings', action: 'close' });
      xid = await openPage(tree, 'settings', '/settings.html?t=2', 698, 603, ready);
      await controlOk(tree, { op: 'window', label: 'settings', action: 'focus' });
      await settle(tree, 'settings');
      captureWindow(xid, file, this.width, this.height);
      await controlOk(tree, { op: 'window', label: 'settings', action: 'close' });
    },
  },
  // The clip panel's pictures need the panel page with clips in it.
  { name: 'panel-overview', width: 1922, height: 270, waitsFor: 'the clip panel page' },
  { name: 'panel-cards', width: 790, height: 220, waitsFor: 'the clip panel page' },
  { name: 'search', width: 1922, height: 270, waitsFor: 'the clip panel page' },
  { name: 'screenshot-editor', width: 734, height: 555, waitsFor: 'the screenshot editor' },
  { name: 'recording-controls', width: 540, height: 152, waitsFor: 'the recording controls' },
  { name: 'scroll-capture-select', width: 1810, height: 1836, waitsFor: 'scroll capture' },
  { name: 'scroll-capture-result', width: 970, height: 4375, waitsFor: 'scroll capture' },
  { name: 'preview', width: 736, height: 496, waitsFor: 'the clip preview window' },
];

async function main() {
  const wanted = process.argv.slice(2);
  const images = IMAGES.filter((i) => wanted.length === 0 || wanted.includes(i.name));
  const waiting = images.filter((i) => !i.capture);
  const ready = images.filter((i) => i.capture);
  fs.mkdirSync(outDir, { recursive: true });

  const tree = privateTree('guide-images');
  const program = startProgram(tree);
  try {
    await waitForControl(tree);
    await waitForPages(tree);
    for (const image of ready) {
      const file = path.join(outDir, `${image.name}.png`);
      await image.capture(tree, file);
      console.log(`made ${path.relative(repo, file)} (${image.width}x${image.height})`);
    }
  } finally {
    await stopProgram(program);
    tree.remove();
  }
  for (const image of waiting) console.log(`waits: ${image.name}.png (needs ${image.waitsFor})`);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
