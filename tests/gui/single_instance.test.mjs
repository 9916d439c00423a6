// One instance per user, whatever the first one is doing: a stopped first instance keeps a second
// launch from running beside it (the launch says so and ends without touching the data folder),
// idle connections on the socket do not keep a launch out, and a burst of launches builds the
// settings window once.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { test } from 'node:test';

import { exitWithin, launch, programVersion } from './lib/harness.mjs';
import { privateTree, startProgram, stopProgram, until, waitForControl } from './lib/webview.mjs';

const count = (text, needle) => text.split(needle).length - 1;

async function runningTree(t, name) {
  const tree = privateTree(name);
  const first = startProgram(tree);
  t.after(async () => { await stopProgram(first); tree.remove(); });
  await waitForControl(tree);
  await until('start-up to finish', () => tree.readLog().includes(`[App] Started v${programVersion()}`));
  return { tree, first };
}

test('a stopped first instance: the second launch says so and ends without touching anything', async (t) => {
  const { tree, first } = await runningTree(t, 'stopped');
  // What a second instance would have changed: the web cache (crash recovery clears it when it
  // takes the live session for a crash) and the crash-recovery marker.
  const marker = path.join(tree.dataFolder, 'webkit', 'cache', 'still-here');
  fs.mkdirSync(path.dirname(marker), { recursive: true });
  fs.writeFileSync(marker, 'x');
  const pending = path.join(tree.dataFolder, '.launch-pending');
  await until('the crash-recovery marker', () => fs.existsSync(pending));
  const pendingBefore = fs.readFileSync(pending, 'utf8');
  const logBefore = tree.readLog();

  process.kill(first.pid, 'SIGSTOP');
  try {
    const second = launch([], tree.env);
    const { code } = await exitWithin(second, 20000, 'second launch');
    assert.equal(code, 1);
    assert.match(second.output(), /Nimbrel is already running but did not answer/);
    assert.ok(fs.existsSync(marker), 'the live instance\'s web cache was cleared');
    assert.equal(fs.readFileSync(pending, 'utf8'), pendingBefore);
    const added = tree.readLog().slice(logBefore.length);
    assert.doesNotMatch(added, /\[App\] Started|CrashRecovery/);
    assert.match(added, /this launch ends without starting/);
  } finally {
    process.kill(first.pid, 'SIGCONT');
  }

  // Running again, it takes the next launch.
  const again = launch([], tree.env);
  assert.equal((await exitWithin(again, 20000, 'launch after SIGCONT')).code, 0);
  await until('the hand-over', () => tree.readLog().includes('[App] Second launch handed over 1 argument(s)'));
});

test('idle connections on the socket do not keep a launch out', async (t) => {
  const { tree } = await runningTree(t, 'idle');
  const socketPath = path.join(tree.env.XDG_RUNTIME_DIR, 'com.tarnwick.nimbrel', 'instance.sock');
  const idle = await Promise.all(Array.from({ length: 5 }, () => new Promise((resolve, reject) => {
    const s = net.createConnection(socketPath, () => resolve(s));
    s.on('error', reject);
  })));
  t.after(() => idle.forEach((s) => s.destroy()));

  const second = launch(['nimbrel://idle-test'], tree.env);
  const { code } = await exitWithin(second, 20000, 'second launch');
  assert.equal(code, 0, second.output());
  await until('the hand-over', () => tree.readLog().includes('[App] Second launch handed over 2 argument(s)'));
  assert.equal(count(tree.readLog(), `[App] Started v${programVersion()}`), 1);
});

test('a burst of second launches builds the settings window once', async (t) => {
  const { tree } = await runningTree(t, 'burst');
  const launches = Array.from({ length: 20 }, () => launch([], tree.env));
  const exits = await Promise.all(launches.map((l) => exitWithin(l, 60000, 'burst launch')));
  assert.deepEqual(exits.map((e) => e.code), Array(20).fill(0));
  await until('every hand-over', () => count(tree.readLog(), '[App] Second launch handed over') === 20);
  await until('the settings window', () => tree.readLog().includes('[Settings] Window created, showing'));
  const log = tree.readLog();
  assert.equal(count(log, '[Settings] Creating new window'), 1,
    log.split('\n').filter((l) => /Second launch|Settings\]/.test(l)).join('\n'));
});
