// Start-up on a data folder it cannot use: a read-only mount or folder ends with a message that
// names it (on standard error here, where the test answers the dialog) instead of a panic, and a
// named pipe in place of settings.json no longer hangs the start.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { endProcessesWithHome, exitWithin, launch, makeHome, programPath, waitFor } from './lib/harness.mjs';
import { endLaunched } from './lib/webview.mjs';

// Root writes past mode bits: its program runs without the capabilities that let it.
const withoutModeOverride = process.getuid() === 0
  ? { bin: 'setpriv', args: ['--inh-caps=-dac_override,-dac_read_search', '--bounding-set=-dac_override,-dac_read_search', programPath] }
  : { bin: programPath, args: [] };

const unwritableFolders = [
  {
    how: 'a read-only mount',
    reason: 'Read-only file system',
    // Mounting needs root; elsewhere this case shows as skipped.
    make(dir) {
      const mount = spawnSync('mount', ['-t', 'tmpfs', '-o', 'ro,size=64k', 'tmpfs', dir], { encoding: 'utf8' });
      return mount.status === 0 ? null : `a read-only mount needs root: ${mount.stderr.trim()}`;
    },
    start: { bin: programPath, args: [] },
  },
  {
    how: 'a folder without write permission',
    reason: 'Permission denied',
    make(dir) {
      fs.chmodSync(dir, 0o555);
      return null;
    },
    start: withoutModeOverride,
  },
];

for (const c of unwritableFolders) {
  test(`${c.how} as the data folder: a message naming the folder and exit code 1, no panic`, async (t) => {
    const h = makeHome();
    fs.mkdirSync(h.dataDir, { recursive: true });
    t.after(() => {
      endProcessesWithHome(h.home);
      spawnSync('umount', ['-l', h.dataDir]);
      try { fs.chmodSync(h.dataDir, 0o700); } catch { /* gone already */ }
      h.cleanup();
    });
    const cannot = c.make(h.dataDir);
    if (cannot) {
      t.skip(cannot);
      return;
    }
    const p = launch(c.start.args, { ...h.env, NIMBREL_TEST_DIALOG_ANSWERS: 'ok' }, { bin: c.start.bin });
    const { code, signal } = await exitWithin(p, 30000, `start on ${c.how}`);
    assert.equal(signal, null);
    assert.equal(code, 1, p.output());
    const out = p.output();
    assert.match(out, /Nimbrel - Startup Issue\n\nNimbrel cannot start: its data folder cannot be written\./);
    assert.ok(out.includes(`Folder: ${h.dataDir}\nTechnical details: ${c.reason}`), out);
    assert.match(out, /\[dialog answered: ok\]/);
    assert.doesNotMatch(out, /Failed to setup app|panicked/);
  });
}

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
