// The main panel, the tray and the settings window on a real X server with openbox: the show/hide
// hotkey, placement on the cursor's monitor, the automatic hide, show on copy, and the tray
// icon's menu in a system tray (trayer). The screen is split into two monitors for the test.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { after, before, test } from 'node:test';

import { artifactsDir } from './lib/harness.mjs';
import {
  controlOk, keyboardGrabbed, privateTree, screenshotRoot, startProgram, stopProgram, until, waitForControl, waitForPages,
  xWindow,
} from './lib/webview.mjs';

// The grace period after a show or a hide request, and a margin for a loaded machine.
const GRACE_MS = 350 + 150;

const run = (cmd, args, input) => {
  const r = spawnSync(cmd, args, { encoding: 'utf8', input });
  if (r.status !== 0) throw new Error(`${cmd} ${args.join(' ')}: ${r.stderr}`);
  return r.stdout;
};
const key = (...keys) => run('xdotool', ['key', '--clearmodifiers', ...keys]);
const clickAt = (x, y, button = 1) => run('xdotool', ['mousemove', String(x), String(y), 'click', String(button)]);
const activeWindow = () => Number((run('xprop', ['-root', '_NET_ACTIVE_WINDOW']).match(/# (0x[0-9a-f]+)/) || [])[1]);
const windowName = (xid) => (run('xprop', ['-id', String(xid), '_NET_WM_NAME']).match(/= "(.*)"/) || [])[1];
const workArea = () => {
  const [x, y, width, height] = run('xprop', ['-root', '_NET_WORKAREA']).split('=')[1].split(',').map(Number);
  return { x, y, width, height };
};
// Top-level windows with this exact title, by id.
const windowsNamed = (name) => {
  const r = spawnSync('xdotool', ['search', '--name', `^${name}$`], { encoding: 'utf8' });
  return r.stdout.split('\n').filter(Boolean).map(Number);
};

let tree;
let program;
let trayer;
let portal;
let other;
let mainXid;
let splitScreen = false;

const readLog = () => tree.readLog();
const mapped = () => xWindow(mainXid)?.mapped === true;
const shownAndFocused = () => mapped() && activeWindow() === mainXid;

async function panelShownBy(action, what) {
  assert.equal(mapped(), false, `the panel is already shown before ${what}`);
  action();
  await until(`${what} to show and focus the panel`, shownAndFocused, 10000);
}

async function hideWithHotkey() {
  await sleep(GRACE_MS);
  key('ctrl+shift+v');
  await until('the panel to hide', () => !mapped(), 10000);
  await sleep(GRACE_MS);
}

before(async () => {
  // A system tray along the bottom edge; its strut takes 32 pixels off the work area.
  trayer = spawn('trayer', ['--edge', 'bottom', '--align', 'right', '--widthtype', 'request', '--height', '32',
    '--SetDockType', 'true', '--SetPartialStrut', 'true', '--transparent', 'false', '--tint', '0x404040'],
  { stdio: 'ignore' });
  await until('the tray to reserve its strip', () => workArea().height === 1048, 10000);

  // The settings window opens by itself at start.
  tree = privateTree('panel', { settings: { tray_only: false } });
  // Desktop settings in a file of the private home, which the test changes as a desktop would.
  tree.env.GSETTINGS_BACKEND = 'keyfile';
  // The desktop portal on the private bus is the test's own, whatever the machine has installed:
  // no colour preference to start with.
  portal = await startSettingsPortal('0');
  program = startProgram(tree);
  await waitForControl(tree);
  const state = await waitForPages(tree);
  mainXid = state.windows.find((w) => w.label === 'main').xid;
});

// The stand-in settings portal (tests/gui/fake_settings_portal.cpp): `answer` changes its
// colour-scheme answer, `reads` counts the program's reads of it so far.
async function startSettingsPortal(first) {
  assert.ok(process.env.NIMBREL_FAKE_SETTINGS_PORTAL, 'NIMBREL_FAKE_SETTINGS_PORTAL names the stand-in portal');
  const child = spawn(process.env.NIMBREL_FAKE_SETTINGS_PORTAL, [first], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = [];
  let pending = '';
  child.stdout.on('data', (d) => {
    pending += d;
    const parts = pending.split('\n');
    pending = parts.pop();
    lines.push(...parts);
  });
  const seen = () => `portal said: ${lines.slice(-6).join(' | ') || 'nothing'}`;
  await until(() => `the stand-in portal to own its name (${seen()})`, () => lines.includes('ready') || child.exitCode !== null, 10000);
  assert.equal(child.exitCode, null, `the stand-in portal ended: ${seen()}`);
  return {
    child,
    reads: () => lines.filter((l) => l.startsWith('read ')).length,
    async answer(value) {
      const acknowledged = lines.length;
      child.stdin.write(`${value}\n`);
      await until(() => `the stand-in portal to take ${value} (${seen()})`, () => lines.slice(acknowledged).includes(`set ${value}`), 5000);
    },
    // Resolves once the program has read the scheme `count` more times: it has looked since.
    async readsMore(count, what) {
      const target = this.reads() + count;
      await until(() => `${what} (${seen()})`, () => this.reads() >= target, 20000);
    },
  };
}

// Two monitors side by side: the left one takes over the screen's own output.
function splitScreenInTwo() {
  run('xrandr', ['--setmonitor', 'nimbrel-left', '960/254x1080/286+0+0', 'screen']);
  run('xrandr', ['--setmonitor', 'nimbrel-right', '960/254x1080/286+960+0', 'none']);
  splitScreen = true;
}

// Back to the screen's own single monitor.
function joinScreen() {
  if (!splitScreen) return;
  spawnSync('xrandr', ['--delmonitor', 'nimbrel-right']);
  spawnSync('xrandr', ['--delmonitor', 'nimbrel-left']);
  splitScreen = false;
}

after(async () => {
  if (other) other.kill();
  if (program) {
    const { code, signal } = await stopProgram(program);
    if (code !== 0 || signal !== null) console.log(program.output);
  }
  if (trayer) trayer.kill();
  if (portal) portal.child.kill();
  joinScreen();
  if (tree) tree.remove();
});

test('the settings window opens by itself shortly after start, titled in the locale', async () => {
  const [settings] = await until('the settings window', () => {
    const found = windowsNamed('Nimbrel Settings');
    return found.length === 1 && xWindow(found[0])?.mapped && found;
  });
  await until('the settings window to take the focus', () => activeWindow() === settings);
  assert.match(readLog(), /\[Settings\] Creating new window url=\/settings\.html\?t=\d+/);
});

// The tray icon's centre on the screen.
function trayIconCenter() {
  const line = run('xwininfo', ['-root', '-tree']).split('\n').find((l) => l.includes('("nimbrel-tray"'));
  assert.ok(line, 'no tray icon in the tray');
  const icon = xWindow(Number(line.trim().split(/\s+/)[0]));
  assert.ok(icon.mapped, 'the tray icon is not shown');
  return [icon.x + Math.floor(icon.width / 2), icon.y + Math.floor(icon.height / 2)];
}

// Opens the tray icon's menu with a click of that button; resolves once the menu is shown and
// holds the keyboard, so that keys reach it.
async function openTrayMenu(button) {
  clickAt(...trayIconCenter(), button);
  await until(async () => `the tray menu (menus: ${JSON.stringify((await controlOk(tree, { op: 'menus' })).menus)})`,
    async () => (await controlOk(tree, { op: 'menus' })).menus.length === 1, 10000);
  await until('the tray menu to hold the keyboard', keyboardGrabbed, 10000);
}

test('the tray icon sits in the tray; its menu toggles the panel and opens the settings', async () => {
  const center = trayIconCenter();
  assert.ok(center[1] > 1048, 'the icon is not in the tray along the bottom edge');

  // A left click opens the menu; its first item is the version, disabled.
  await openTrayMenu(1);
  screenshotRoot('tray-menu');
  key('Down', 'Return');
  await until('the tray\'s toggle to show the panel', shownAndFocused, 10000);
  await sleep(GRACE_MS);

  const before = windowsNamed('Nimbrel Settings');
  await openTrayMenu(3);
  key('Down', 'Down', 'Down', 'Return');
  const settings = await until('a fresh settings window in front', () => {
    const active = activeWindow();
    return windowName(active) === 'Nimbrel Settings' && !before.includes(active) && active;
  }, 10000);
  // The settings window does not keep the panel up.
  await until('the panel to hide behind the settings', () => !mapped(), 5000);
  // Focused comes before mapped where the window manager is slow to map the frame.
  const shownSettings = () => windowsNamed('Nimbrel Settings').filter((w) => xWindow(w)?.mapped);
  await until(() => `only the fresh settings window shown (shown: ${JSON.stringify(shownSettings())}, fresh: ${settings})`,
    () => JSON.stringify(shownSettings()) === JSON.stringify([settings]), 10000);
  await sleep(GRACE_MS);
});

test('the hotkey shows the panel along the bottom of the cursor monitor\'s work area, focused, and hides it again', async () => {
  splitScreenInTwo();
  for (const monitor of [{ name: 'right', x: 960, cursor: 1500 }, { name: 'left', x: 0, cursor: 300 }]) {
    run('xdotool', ['mousemove', String(monitor.cursor), '500']);
    await panelShownBy(() => key('ctrl+shift+v'), `the hotkey on the ${monitor.name} monitor`);
    const w = xWindow(mainXid);
    // The work area of each monitor is its half of the screen without the tray's 32 pixels.
    assert.deepEqual({ x: w.x, y: w.y, width: w.width, height: w.height },
      { x: monitor.x + 4, y: 1048 - 4 - 260, width: 952, height: 260 }, `placement on the ${monitor.name} monitor`);
    assert.equal(windowName(mainXid), 'Nimbrel');
    if (monitor.name === 'right') {
      await sleep(1000);  // the page's first frames after its first show
      screenshotRoot('panel-shown-by-hotkey');
    }
    await hideWithHotkey();
  }
  joinScreen();
  const log = readLog();
  assert.match(log, /\[Tray\] position_at_bottom\(win\): work=\(960,0,960,1048\) scale=1 → panel=\(964,784\) 952x260/);
  assert.match(log, /\[Panel\] Focus acquired \(attempt 1\)/);
});

test('a press within the grace period does nothing', async () => {
  // Both presses in one go, 50 ms apart: the second always lands inside the grace period, however
  // long the test itself takes to notice the show.
  await panelShownBy(() => key('--delay', '50', 'ctrl+shift+v', 'ctrl+shift+v'), 'two presses of the hotkey');
  await sleep(GRACE_MS);
  assert.equal(mapped(), true, 'the second press hid the panel within the grace period');
  assert.match(readLog(), /\[Tray\] toggle_window: in grace period, skipping/);
  await hideWithHotkey();
});

test('clicking another application hides the panel after the grace period', async () => {
  other = spawn('xmessage', ['-geometry', '420x120+300+150', '-name', 'nimbrel-other', 'another application'],
    { stdio: 'ignore' });
  const otherXid = await until('the other application', () => windowsNamed('nimbrel-other')[0]);
  await until('the other application to be mapped', () => xWindow(otherXid)?.mapped);
  await panelShownBy(() => key('ctrl+shift+v'), 'the hotkey');
  await sleep(GRACE_MS);
  clickAt(500, 180);
  await until('the panel to hide after losing the focus', () => !mapped(), 5000);
  other.kill();
  other = null;
  await sleep(GRACE_MS);
});

test('with Show on Copy on, a copied text shows the panel', async () => {
  // Switched on as the settings page does it.
  await controlOk(tree, {
    op: 'eval',
    label: 'main',
    script: `const s = await window.__NIMBREL__.core.invoke('get_settings');
      await window.__NIMBREL__.core.invoke('save_settings', { hotkey: s.hotkey, maxClips: s.max_clips, showOnCopy: true });
      return true;`,
  });
  run('xdotool', ['mousemove', '1500', '500']);
  // xclip serves the text until it is stopped.
  const copier = spawn('xclip', ['-quiet', '-selection', 'clipboard', '-i'], { stdio: ['pipe', 'ignore', 'ignore'] });
  copier.stdin.end('shown by a copy');
  try {
    await until('the copy to show the panel', mapped, 10000);
  } finally {
    copier.kill();
  }
  const w = xWindow(mainXid);
  assert.deepEqual([w.x, w.y, w.width, w.height], [4, 784, 1912, 260], 'the panel is not along the bottom');
  await until('the panel to take the focus', () => activeWindow() === mainXid, 5000);
  await hideWithHotkey();
});

// How often the log says the icon was re-themed for a dark (or light) taskbar.
const rethemings = (dark) => (readLog().match(new RegExp(`\\[Tray\\] Re-themed for taskbar dark=${dark}`, 'g')) || []).length;
// The program's desktop settings live in its private home.
const gsettings = (...args) => {
  const r = spawnSync('gsettings', args, { env: tree.env, encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
};

test('a dark desktop scheme whitens the tray icon within seconds', async () => {
  const [x, y] = trayIconCenter();
  // The brightest pixel of the icon's middle: the glyph is black on the light tray ground.
  const brightest = () => Number(run('convert', ['x:root', '-crop', `20x20+${x - 10}+${y - 10}`, '-colorspace', 'Gray',
    '-format', '%[fx:minima]', 'info:']));
  assert.ok(brightest() < 0.2, 'the icon is not black on a light desktop');
  const [darkBefore, lightBefore] = [rethemings(true), rethemings(false)];
  await portal.answer(1);
  try {
    await until('the icon to be re-themed', () => rethemings(true) > darkBefore, 10000);
    await until(() => `the whitened icon in the tray (brightest ${brightest()})`, () => brightest() > 0.8, 5000);
    run('import', ['-window', 'root', '-crop', `64x40+${x - 32}+${y - 20}`, path.join(artifactsDir, 'tray-icon-dark.png')]);
  } finally {
    await portal.answer(0);
  }
  await until('the icon to turn black again', () => rethemings(false) > lightBefore, 10000);
});

test('the portal\'s colour scheme comes before GNOME\'s setting, which counts where the portal has none', async () => {
  const [darkBefore, lightBefore] = [rethemings(true), rethemings(false)];
  gsettings('set', 'org.gnome.desktop.interface', 'color-scheme', 'prefer-dark');
  try {
    // The portal still says "no preference": two looks later the icon has not changed.
    await portal.readsMore(2, 'the program to look at the portal twice after GNOME\'s change');
    assert.equal(rethemings(true), darkBefore, 'GNOME\'s setting won over the portal\'s answer');
    // A portal without the setting leaves it to GNOME's.
    await portal.answer('none');
    await until('the icon to be re-themed from GNOME\'s setting', () => rethemings(true) > darkBefore, 10000);
  } finally {
    gsettings('reset', 'org.gnome.desktop.interface', 'color-scheme');
  }
  await until('the icon to turn black again with GNOME\'s default', () => rethemings(false) > lightBefore, 10000);
  await portal.answer(0);
});

test('the tray menu\'s last item quits cleanly', async () => {
  await openTrayMenu(1);
  key('Down', 'Down', 'Down', 'Down', 'Return');
  const { code, signal } = await Promise.race([program.exited, sleep(10000).then(() => ({ code: 'still running' }))]);
  assert.equal(signal ?? null, null);
  assert.equal(code, 0);
  const log = readLog();
  assert.match(log, /\[Tray\] Menu event: quit/);
  assert.match(log, /\[App\] RunEvent::Exit/);
  program = null;
});
