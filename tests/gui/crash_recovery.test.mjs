// Crash recovery end to end: runs killed outright raise the crash streak and the next start
// repairs the browser profile in stages; a clean end (SIGTERM, or the display going away)
// resets the streak and removes the launch marker.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { launch, makeHome, programVersion, run, sleep, startXvfb, waitFor } from './lib/harness.mjs';
import { endLaunched } from './lib/webview.mjs';

// Files in the folders of the profile as WebKitGTK lays it out, by the stage that clears each
// part. Their names are the test's own, so the engine (which starts again after the recovery)
// never makes them anew.
const STAGE1 = ['webkit/cache/WebKitCache/test-entry', 'webkit/cache/test-hsts',
  'webkit/data/serviceworkers/test-registration'];
const STAGE2 = ['webkit/data/localstorage/test-origin.localstorage', 'webkit/data/databases/indexeddb/v1/test-origin/db',
  'webkit/data/storage/test-origin/file'];
const STAGE3 = ['webkit/data/test-cookies', 'webkit/data/mediakeys/test-key'];

function fillProfile(h) {
  for (const f of [...STAGE1, ...STAGE2, ...STAGE3]) {
    fs.mkdirSync(path.dirname(path.join(h.dataDir, f)), { recursive: true });
    fs.writeFileSync(path.join(h.dataDir, f), 'x');
  }
}
const exists = (h, f) => fs.existsSync(path.join(h.dataDir, f));
const marker = (h) => path.join(h.dataDir, '.launch-pending');
const streak = (h) => { try { return fs.readFileSync(path.join(h.dataDir, '.crash-streak'), 'utf8'); } catch { return null; } };

async function startAndSettle(h, expectedStreak, env = h.env) {
  const p = launch([], env);
  if (expectedStreak === null) {
    await waitFor(() => fs.existsSync(marker(h)), { what: 'launch marker', timeout: 20000 });
  } else {
    await waitFor(() => streak(h) === String(expectedStreak), { what: `streak ${expectedStreak}`, timeout: 20000 });
    await waitFor(() => fs.existsSync(marker(h)), { what: 'launch marker' });
  }
  await waitFor(() => h.readLog().includes(`[App] Started v${programVersion()}`), { what: 'start-up line' });
  return p;
}

async function killHard(p) {
  const { signal } = await endLaunched(p, () => p.child.kill('SIGKILL'), 'SIGKILL');
  assert.equal(signal, 'SIGKILL');
}

test('three hard kills in a row: each next start applies the next repair stage', async (t) => {
  const h = makeHome();
  t.after(() => h.cleanup());
  const db = path.join(h.dataDir, 'nimbrel.db');

  let p = await startAndSettle(h, null);
  assert.equal(streak(h), null, 'a first start writes no streak');
  await killHard(p);
  // A table of the test's own in the program's database: repairs must leave it alone.
  const made = run('sqlite3', ['-cmd', '.timeout 5000', db, "CREATE TABLE crash_test_marker(v TEXT); INSERT INTO crash_test_marker VALUES ('kept');"]);
  assert.equal(made.status, 0, made.stderr);

  fillProfile(h);
  p = await startAndSettle(h, 1);
  assert.ok(STAGE1.every((f) => !exists(h, f)), 'stage 1 clears the caches and service workers');
  assert.ok([...STAGE2, ...STAGE3].every((f) => exists(h, f)), 'stage 1 keeps the storage and cookies');
  await killHard(p);

  fillProfile(h);
  p = await startAndSettle(h, 2);
  assert.ok([...STAGE1, ...STAGE2].every((f) => !exists(h, f)), 'stage 2 clears the storage folders');
  assert.ok(STAGE3.every((f) => exists(h, f)), 'stage 2 keeps the cookies');
  await killHard(p);

  fillProfile(h);
  p = await startAndSettle(h, 3);
  assert.ok([...STAGE1, ...STAGE2, ...STAGE3].every((f) => !exists(h, f)), 'stage 3 removes all website data');
  const log = h.readLog();
  assert.match(log, /WARN nimbrel_lib::crash_recovery: \[CrashRecovery\] previous session did not exit cleanly \(streak=3\) — recovering/);
  assert.match(log, /ERROR nimbrel_lib::crash_recovery: \[CrashRecovery\] streak=3 ≥ 3 — nuking \S+\/webkit\/data \(login state will be lost\)/);

  // A clean end afterwards: the streak is back to "0" and the marker gone.
  assert.deepEqual(await endLaunched(p, () => p.child.kill('SIGTERM'), 'SIGTERM'), { code: 0, signal: null });
  assert.equal(streak(h), '0');
  assert.equal(fs.existsSync(marker(h)), false);
  assert.equal(run('sqlite3', ['-cmd', '.timeout 5000', db, 'SELECT v FROM crash_test_marker']).stdout.trim(), 'kept');
});

test('losing the display is a clean exit too', async (t) => {
  const x = await startXvfb();
  const h = makeHome();
  t.after(() => { x.kill(); h.cleanup(); });
  fs.mkdirSync(h.dataDir, { recursive: true });
  fs.writeFileSync(marker(h), '1');
  fs.writeFileSync(path.join(h.dataDir, '.crash-streak'), '1');
  const p = await startAndSettle(h, 2, { ...h.env, DISPLAY: x.display });
  await sleep(300);
  assert.deepEqual(await endLaunched(p, () => x.process.kill('SIGKILL'), 'display loss'), { code: 0, signal: null });
  assert.equal(streak(h), '0');
  assert.equal(fs.existsSync(marker(h)), false);
});
