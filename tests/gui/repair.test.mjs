// Repair mode and the native dialogs end to end. The dialogs are answered through the test-only
// variable NIMBREL_TEST_DIALOG_ANSWERS, which only test builds honour.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { exitWithin, launch, makeHome, run, waitFor } from './lib/harness.mjs';
import { endLaunched } from './lib/webview.mjs';

const MARKERS = ['.launch-pending', '.launch-pending.tmp', '.crash-streak', '.crash-streak.tmp'];

function prepare(h, { streak = '2', database = true } = {}) {
  fs.mkdirSync(path.join(h.dataDir, 'webkit/data/localstorage'), { recursive: true });
  fs.mkdirSync(path.join(h.dataDir, 'webkit/cache/WebKitCache'), { recursive: true });
  fs.writeFileSync(path.join(h.dataDir, 'webkit/data/test-cookies'), 'cookies');
  for (const m of MARKERS) fs.writeFileSync(path.join(h.dataDir, m), m.startsWith('.crash-streak') ? streak : '1');
  const db = path.join(h.dataDir, 'nimbrel.db');
  if (!database) return db;
  // A table of the test's own, beside whatever the program keeps there.
  const made = run('sqlite3', [db, "PRAGMA journal_mode=WAL; CREATE TABLE test_clips(id INTEGER PRIMARY KEY, text TEXT); "
    + "INSERT INTO test_clips(text) VALUES ('one'), ('two'), ('three');"]);
  assert.equal(made.status, 0, made.stderr);
  return db;
}

const backups = (h) => fs.readdirSync(h.dataDir).filter((n) => /^nimbrel\.db\.bak-\d{8}-\d{6}(-\d+)?$/.test(n));

function checkRepaired(h) {
  const found = backups(h);
  assert.equal(found.length, 1, `backups: ${found}`);
  const backup = path.join(h.dataDir, found[0]);
  assert.equal(run('sqlite3', [backup, 'PRAGMA integrity_check']).stdout.trim(), 'ok');
  assert.equal(run('sqlite3', [backup, 'SELECT group_concat(text) FROM test_clips']).stdout.trim(), 'one,two,three');
  assert.equal(fs.existsSync(path.join(h.dataDir, 'webkit')), false, 'the profile is gone');
  for (const m of MARKERS) assert.equal(fs.existsSync(path.join(h.dataDir, m)), false, `${m} is gone`);
  assert.equal(run('sqlite3', [path.join(h.dataDir, 'nimbrel.db'), 'SELECT count(*) FROM test_clips']).stdout.trim(), '3');
}

test('--repair with no instance running: confirmed, backed up, profile and markers gone', async (t) => {
  const h = makeHome();
  t.after(() => h.cleanup());
  prepare(h);
  const p = launch(['--repair'], { ...h.env, NIMBREL_TEST_DIALOG_ANSWERS: 'yes,ok' });
  assert.deepEqual(await exitWithin(p, 30000, 'repair'), { code: 0, signal: null });
  const out = p.output();
  assert.match(out, /Nimbrel - Repair Tool\n\nThis will clear Nimbrel's WebKitGTK browser data:/);
  assert.match(out, /Repair complete\.\n\nClipboard data backed up to:\n~\/\.local\/share\/com\.tarnwick\.nimbrel\/nimbrel\.db\.bak-\d{8}-\d{6}\n\n/);
  checkRepaired(h);
});

test('--repair while an instance runs touches nothing', async (t) => {
  const h = makeHome();
  t.after(() => h.cleanup());
  const instance = launch([], h.env);
  t.after(() => instance.child.kill('SIGKILL'));
  await waitFor(() => fs.existsSync(path.join(h.dataDir, '.launch-pending')), { what: 'running instance', timeout: 20000 });
  // The profile and markers as a crashed run leaves them; the database is the instance's own.
  prepare(h, { database: false });
  const p = launch(['--repair'], { ...h.env, NIMBREL_TEST_DIALOG_ANSWERS: 'yes,ok' });
  assert.deepEqual(await exitWithin(p, 30000, 'repair'), { code: 0, signal: null });
  assert.match(p.output(), /Nimbrel is running\. Quit it from its tray menu, then run the repair tool again\./);
  assert.doesNotMatch(p.output(), /This will clear/);
  assert.deepEqual(backups(h), []);
  assert.equal(fs.readFileSync(path.join(h.dataDir, 'webkit/data/test-cookies'), 'utf8'), 'cookies');
  for (const m of MARKERS) assert.ok(fs.existsSync(path.join(h.dataDir, m)), m);
  assert.equal(instance.child.exitCode, null, 'the instance still runs');
  assert.deepEqual(await endLaunched(instance, () => instance.child.kill('SIGTERM')), { code: 0, signal: null });
});

test('answering Yes at the fifth unclean start runs the repair tool', async (t) => {
  const h = makeHome();
  t.after(() => h.cleanup());
  prepare(h, { streak: '4' });
  const p = launch([], { ...h.env, NIMBREL_TEST_DIALOG_ANSWERS: 'yes,ok' });
  assert.deepEqual(await exitWithin(p, 30000, 'relaunch'), { code: 0, signal: null });
  assert.match(h.readLog(), /\[CrashRecovery\] streak=5 ≥ 5 — showing user-facing recovery dialog/);
  assert.match(p.output(), /Nimbrel - Startup Issue\n\nNimbrel has failed to start 5 times in a row\./);
  // The repair process runs on after this one ended.
  await waitFor(() => backups(h).length === 1 && !fs.existsSync(path.join(h.dataDir, 'webkit'))
    && MARKERS.every((m) => !fs.existsSync(path.join(h.dataDir, m))), { what: 'repair result', timeout: 20000 });
  checkRepaired(h);
});

test('an unusable engine shows the health dialog and exits with 2', async (t) => {
  const h = makeHome();
  t.after(() => h.cleanup());
  const env = { ...h.env, NIMBREL_TEST_DIALOG_ANSWERS: 'ok', NIMBREL_TEST_ENGINE_PROBE_FAILURE: 'WebKitWebProcess missing at /nowhere' };
  const p = launch([], env);
  assert.deepEqual(await exitWithin(p, 30000, 'health dialog'), { code: 2, signal: null });
  assert.match(h.readLog(), /ERROR nimbrel_lib::startup: \[Startup\] WebKitGTK runtime probe failed: WebKitWebProcess missing at \/nowhere\n/);
  assert.match(p.output(), /Nimbrel - WebKitGTK Runtime Issue\n\nNimbrel cannot start: a problem was detected with the WebKitGTK runtime\.\n\nTechnical details: WebKitWebProcess missing at \/nowhere\n[^]*\[dialog answered: ok\]/);
  assert.equal(fs.existsSync(path.join(h.dataDir, 'settings.json')), false, 'the start went no further');
});
