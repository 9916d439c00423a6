// Start-up on a data folder it cannot use: a read-only one ends with a message that names it
// (on standard error here, where the test answers the dialog) instead of a panic, and a named
// pipe in place of settings.json no longer hangs the start.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { endProcessesWithHome, exitWithin, launch, makeHome, waitFor } from './lib/harness.mjs';
import { endLaunched } from './lib/webview.mjs';

test('a read-only data folder: a message naming the folder and exit code 1, no panic', async (t) => {
  const h = makeHome();
  fs.mkdirSync(h.dataDir, { recursive: true });
  const mount = spawnSync('mount', ['-t', 'tmpfs', '-o', 'ro,size=64k', 'tmpfs', h.dataDir], { encoding: 'utf8' });
  t.after(() => {
    endProcessesWithHome(h.home);
    spawnSync('umount', ['-l', h.dataDir]);
    h.cleanup();
  });
  if (mount.status !== 0) {
    t.skip(`a read-only mount needs root: ${mount.stderr.trim()}`);
    return;
  }
  const p = launch([], { ...h.env, NIMBREL_TEST_DIALOG_ANSWERS: 'ok' });
  const { code, signal } = await exitWithin(p, 30000, 'start on a read-only data folder');
  assert.equal(signal, null);
  assert.equal(code, 1, p.output());
  const out = p.output();
  assert.match(out, /Nimbrel - Startup Issue\n\nNimbrel cannot start: its data folder cannot be written\./);
  assert.ok(out.includes(`Folder: ${h.dataDir}\nTechnical details: Read-only file system`), out);
  assert.match(out, /\[dialog answered: ok\]/);
  assert.doesNotMatch(out, /Failed to setup app|panicked/);
});

test('a named pipe in place of settings.json: the program starts on the defaults and says so', async (t) => {
  const h = makeHome();
  t.after(() => h.cleanup());
  fs.mkdirSync(h.dataDir, { recursive: true });
  const fifo = path.join(h.dataDir, 'settings.json');
  assert.equal(spawnSync('mkfifo', [fifo]).status, 0);
  const p = launch([], h.env);
  await waitFor(() => h.readLog().includes(`[Settings] ${fifo} is a named pipe, not a settings file; using defaults`),
    { timeout: 30000, what: 'the start past the settings' });
  await waitFor(() => p.output().includes('[Settings] Window created'), { timeout: 30000, what: 'the settings window' });
  assert.ok(fs.lstatSync(fifo).isFIFO(), 'the pipe was replaced at start');
  const { code } = await endLaunched(p, () => p.child.kill('SIGTERM'));
  assert.equal(code, 0);
});
