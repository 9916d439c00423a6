// The program's windows and its browser profile, seen from outside: X properties, the process
// tree and the file system.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import {
  childProcesses, control, controlOk, declaredWindows, programName, privateTree, screenshotRoot, startProgram,
  stopProgram, until, waitForControl, waitForPages, xWindow,
} from './lib/webview.mjs';

const webkitChildren = (pid) => childProcesses(pid).filter((c) => c.comm.startsWith('WebKit'));

let tree;
let program;
let pid;

before(async () => {
  tree = privateTree('windows');
  // The engine waits at its start until the test has looked at the program without it.
  program = startProgram(tree, { NIMBREL_TEST_HOLD_ENGINE: '1' });
  await waitForControl(tree);
  // The control socket answers from before set-up; the hold begins when set-up reaches the engine.
  pid = (await until('set-up to reach the engine', async () => {
    const s = await controlOk(tree, { op: 'state' });
    return s.engine_held && s;
  })).pid;
});

after(async () => {
  if (program) {
    const { code, signal } = await stopProgram(program);
    if (code !== 0) console.log(program.output);
    assert.equal(signal, null);
  }
  // Nothing of the engine went to the places WebKit picks by itself.
  assert.equal(fs.existsSync(path.join(tree.env.XDG_CACHE_HOME, programName)), false);
  assert.equal(fs.existsSync(path.join(tree.env.XDG_DATA_HOME, programName)), false);
  tree.remove();
});

test('the declared windows exist unmapped, in order, while no web process runs', async () => {
  const state = await controlOk(tree, { op: 'state' });
  assert.equal(state.engine_held, true);
  assert.equal(state.engine_started, false);
  assert.deepEqual(state.windows.map((w) => w.label), declaredWindows.map((w) => w.label));
  for (const w of state.windows) {
    const x = xWindow(w.xid);
    assert.ok(x, `${w.label} has an X window`);
    assert.equal(x.mapped, false, `${w.label} is not mapped`);
    assert.equal(w.view, 0, `${w.label} has no view yet`);
  }
  assert.deepEqual(webkitChildren(pid), []);
  // Start-up may make the (private) profile folder; nothing is written into it before the engine.
  const profile = path.join(tree.dataFolder, 'webkit');
  assert.deepEqual(fs.existsSync(profile) ? fs.readdirSync(profile) : [], []);

  await controlOk(tree, { op: 'release_engine' });
  const loaded = await waitForPages(tree);
  const comms = webkitChildren(pid).map((c) => c.comm).sort();
  // Related views: one web process for the eight pages, and the network process.
  assert.deepEqual(comms, ['WebKitNetworkPr', 'WebKitWebProces']);
  assert.ok(fs.statSync(path.join(tree.dataFolder, 'webkit', 'data')).isDirectory());
  assert.ok(fs.statSync(path.join(tree.dataFolder, 'webkit', 'cache')).isDirectory());
  for (const w of loaded.windows) {
    assert.equal(w.uri, `app://localhost/${w.label === 'main' ? 'index' : w.label}.html`);
    assert.equal(xWindow(w.xid).mapped, false, `${w.label} stays hidden once loaded`);
  }
});

test('each declared window, once shown, is borderless with its size and states', async () => {
  const state = await controlOk(tree, { op: 'state' });
  for (const spec of declaredWindows) await controlOk(tree, { op: 'window', label: spec.label, action: 'show' });
  for (const spec of declaredWindows) {
    const xid = state.windows.find((w) => w.label === spec.label).xid;
    const x = await until(`${spec.label} to be mapped and managed`, () => {
      const w = xWindow(xid);
      return w && w.mapped && w.frame.length === 4 && w.states.includes('_NET_WM_STATE_SKIP_TASKBAR') && w;
    });
    assert.equal(x.width, spec.width, `${spec.label} width`);
    assert.equal(x.height, spec.height, `${spec.label} height`);
    if (spec.positioned) assert.deepEqual([x.x, x.y], [0, 0], `${spec.label} position`);
    assert.deepEqual(x.frame, [0, 0, 0, 0], `${spec.label} has no frame`);
    assert.equal(x.undecorated, true, `${spec.label} asks for no decorations`);
    assert.equal(x.states.includes('_NET_WM_STATE_ABOVE'), spec.above, `${spec.label} above`);
  }
  // Two animation frames after showing, the page has been drawn.
  await controlOk(tree, { op: 'eval', label: 'main', script: 'await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true' });
  screenshotRoot('declared-windows-shown');
  for (const spec of declaredWindows) await controlOk(tree, { op: 'window', label: spec.label, action: 'hide' });
  for (const w of state.windows) await until(`${w.label} to be unmapped`, () => !xWindow(w.xid).mapped);
});

test('a run-time window opens and closes by its label', async () => {
  const built = await controlOk(tree, { op: 'build', label: 'settings', url: '/settings.html?t=1', visible: true });
  await until('the settings window to be mapped', () => xWindow(built.xid)?.mapped);
  await until('the settings page to load', async () => {
    const s = await control(tree, { op: 'state' });
    return s.windows.find((w) => w.label === 'settings' && w.loaded);
  });
  const again = await control(tree, { op: 'build', label: 'settings' });
  assert.equal(again.ok, false);
  assert.match(again.error, /already exists/);
  const unknown = await control(tree, { op: 'build', label: 'not-a-window' });
  assert.equal(unknown.ok, false);
  assert.match(unknown.error, /unknown window label/);

  await controlOk(tree, { op: 'window', label: 'settings', action: 'close' });
  await until('the settings window to be gone', async () => {
    const s = await control(tree, { op: 'state' });
    return !s.windows.some((w) => w.label === 'settings');
  });
  assert.equal(xWindow(built.xid), null);
  const gone = await control(tree, { op: 'window', label: 'settings', action: 'show' });
  assert.equal(gone.ok, false);
});
