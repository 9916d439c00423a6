// The program's windows without a compositing manager (Xvfb and openbox): a part of a window
// that another window covered is painted again as soon as it is uncovered, without the window
// being activated; and the settings window shows its theme's background from its first frame.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import {
  artifacts, control, controlOk, openWindow, privateTree, run, startProgram, stopProgram, until, waitForControl,
  waitForPages, xWindow,
  pressPanelHotkey,
} from './lib/webview.mjs';

let tree;
let program;
let other;

const key = (...keys) => run('xdotool', ['key', '--clearmodifiers', ...keys]);
const activeWindow = () => Number(run('xdotool', ['getactivewindow']).out.trim());

// A region of the screen as it is now, saved as an artefact.
function grab(name, { x, y, width, height }) {
  fs.mkdirSync(artifacts, { recursive: true });
  const file = path.join(artifacts, `${name}.png`);
  const r = run('import', ['-window', 'root', '-crop', `${width}x${height}+${x}+${y}`, '+repage', file]);
  assert.ok(r.ok, r.err);
  return file;
}

const colours = (file) => Number(run('convert', [file, '-format', '%k', 'info:']).out.trim());

// How many pixels of two pictures differ by more than a little.
function differingPixels(a, b) {
  const r = run('compare', ['-metric', 'AE', '-fuzz', '6%', a, b, 'null:']);
  return Number(r.err.trim().split(/\s/)[0]);
}

async function windowOf(label) {
  const state = await controlOk(tree, { op: 'state' });
  return state.windows.find((w) => w.label === label);
}

before(async () => {
  tree = privateTree('paint');
  program = startProgram(tree);
  await waitForControl(tree);
  await waitForPages(tree);
});

after(async () => {
  if (other) other.kill();
  if (program) await stopProgram(program);
  tree.remove();
});

test('a part of the settings window that the panel covered shows the page again at once, without activating it', async () => {
  await openWindow(tree, 'settings', '/settings.html?t=1', 820, 640);
  const settings = await windowOf('settings');
  await until('the settings page painted', async () => {
    const r = await control(tree, { op: 'eval', label: 'settings', script: 'return document.documentElement.dataset.ready === "true";' });
    return r.ok && r.value === true;
  });
  const geometry = xWindow(settings.xid);
  // Another application has the focus, away from the settings window.
  other = spawn('xmessage', ['-geometry', '200x60+0+0', '-name', 'nimbrel-other', 'another application'], { stdio: 'ignore' });
  const otherXid = await until('the other application in front', () => {
    const found = run('xdotool', ['search', '--name', '^nimbrel-other$']).out.trim().split('\n').filter(Boolean);
    if (found.length === 0) return false;
    run('xdotool', ['windowactivate', '--sync', found[0]]);
    return activeWindow() === Number(found[0]) && Number(found[0]);
  });
  await new Promise((r) => setTimeout(r, 800));
  const region = { x: geometry.x, y: geometry.y, width: geometry.width, height: geometry.height };
  const before = grab('paint-settings-before', region);
  // The page is on the screen, not a blank window: a new window paints without being activated.
  assert.ok(colours(before) > 100, 'the settings page is painted (artifacts/paint-settings-before.png)');

  // The panel comes up over the lower part of the settings window and goes again.
  const main = await windowOf('main');
  await pressPanelHotkey(tree, () => xWindow(main.xid)?.mapped);
  await new Promise((r) => setTimeout(r, 800));
  const panel = xWindow(main.xid);
  assert.ok(panel.y < geometry.y + geometry.height, 'the panel covers a part of the settings window');
  key('Escape');
  await until('the panel to hide', () => !xWindow(main.xid)?.mapped);
  await until('the focus back on the other application', () => activeWindow() === otherXid, 5000);
  await new Promise((r) => setTimeout(r, 300));
  const after = grab('paint-settings-uncovered', region);
  assert.ok(colours(after) > 100, 'the uncovered settings window shows its page (artifacts/paint-settings-uncovered.png)');
  assert.notEqual(activeWindow(), settings.xid, 'the settings window was activated');
  const differing = differingPixels(before, after);
  assert.ok(differing < region.width * region.height * 0.01,
    `${differing} pixels of the uncovered settings window differ from the page (artifacts/paint-settings-*.png)`);
});

// The colour of one pixel of a picture as [r, g, b].
function pixel(file, x, y) {
  const r = run('convert', [file, '-format', `%[fx:int(255*p{${x},${y}}.r)],%[fx:int(255*p{${x},${y}}.g)],%[fx:int(255*p{${x},${y}}.b)]`, 'info:']);
  return r.out.trim().split(',').map(Number);
}

test('the settings window opens in its theme\'s background before its page paints, in both themes', async () => {
  for (const theme of ['dark', 'light']) {
    // The user picks the theme in the open settings window; the next window opens in it.
    await controlOk(tree, { op: 'eval', label: 'settings', script: `document.querySelector('[data-theme-choice="${theme}"]').click(); return 1;` });
    await new Promise((r) => setTimeout(r, 300));
    const before = new Set(run('xdotool', ['search', '--name', '^Nimbrel Settings$']).out.trim().split('\n').filter(Boolean));
    await controlOk(tree, { op: 'eval', label: 'main', script: 'window.__NIMBREL__.core.invoke("open_settings_window"); return 1;' });
    // Frames of the new window from the moment it maps, before and after its page paints.
    const frames = [];
    const deadline = Date.now() + 3000;
    while (Date.now() < deadline && frames.length < 12) {
      const ids = run('xdotool', ['search', '--onlyvisible', '--name', '^Nimbrel Settings$']).out.trim().split('\n').filter((id) => id && !before.has(id));
      if (ids.length === 0) continue;
      const file = path.join(artifacts, `settings-opening-${theme}-${frames.length}.png`);
      if (run('import', ['-window', ids[0], file]).ok) frames.push(file);
    }
    assert.ok(frames.length > 0, 'the new settings window was seen');
    for (const file of frames) {
      // The bottom right corner is page background in every frame: never the other theme's.
      const { out } = run('identify', ['-format', '%w %h', file]);
      const [w, h] = out.trim().split(' ').map(Number);
      const [r, g, b] = pixel(file, w - 12, h - 12);
      const light = (r + g + b) / 3 > 128;
      assert.equal(light, theme === 'light', `${path.basename(file)} shows rgb(${r}, ${g}, ${b}) in the ${theme} theme`);
    }
  }
});
