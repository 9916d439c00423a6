// Crash records end to end: a small program built from the program's libraries crashes in each
// way the program can, and leaves exactly one record that a JSON tool accepts.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { exitWithin, launch, makeHome, programVersion, run } from './lib/harness.mjs';

const child = process.env.NIMBREL_CRASH_CHILD ?? path.resolve('build/tests/gui/nimbrel_crash_child');

function records(h) {
  const dir = path.join(h.logDir, 'crashes');
  return fs.readdirSync(dir).filter((n) => /^crash-.*\.json$/.test(n)).map((n) => path.join(dir, n));
}

// python3 -m json.tool must accept the file; the parsed record comes back.
function checkedRecord(file) {
  const tool = run('python3', ['-m', 'json.tool', file]);
  assert.equal(tool.status, 0, `json.tool rejected ${file}: ${tool.stderr}`);
  const text = fs.readFileSync(file, 'utf8');
  assert.ok(!text.endsWith('\n'));
  const record = JSON.parse(text);
  assert.deepEqual(Object.keys(record), ['kind', 'timestamp', 'app_version', 'os', 'arch', 'panic_msg', 'location',
    'backtrace', 'log_tail', 'exception_code_hex', 'faulting_module', 'os_build']);
  assert.equal(record.os, 'linux');
  assert.equal(record.app_version, programVersion());
  assert.match(record.timestamp, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00$/);
  return record;
}

// Runs the child in a private home, removed when the test ends, and checks how it ended.
async function crash(t, mode, expected, extra = []) {
  const h = makeHome('nimbrel-crash-');
  t.after(() => h.cleanup());
  const p = launch([mode, ...extra], h.env, { bin: child });
  const result = await exitWithin(p, 30000, `crash child ${mode}`);
  assert.deepEqual(result, expected, p.output());
  return h;
}

// The one record the crash left, checked.
function onlyRecord(h) {
  const files = records(h);
  assert.equal(files.length, 1);
  return checkedRecord(files[0]);
}

test('a null pointer write leaves one native record with the recent log lines', async (t) => {
  const r = onlyRecord(await crash(t, 'null', { code: null, signal: 'SIGSEGV' }));
  assert.equal(r.kind, 'linux_signal');
  assert.equal(r.exception_code_hex, '0x0000000B');
  assert.equal(r.faulting_module, 'nimbrel_crash_child');
  assert.match(r.panic_msg, /^Native exception: code=0x0000000B address=0x[0-9A-F]{16} module=\/\S+\/nimbrel_crash_child thread=\d+ signal=SIGSEGV fault_address=0x0{16}$/);
  assert.match(r.log_tail, /INFO log \[CrashChild\] ready to fail: null\n\d\d:\d\d:\d\d\.\d{3} WARN log \[CrashChild\] last line before the fault$/);
  assert.equal(r.os_build, run('uname', ['-r']).stdout.trim());
});

test('a stack overflow on a worker thread leaves one record', async (t) => {
  const r = onlyRecord(await crash(t, 'overflow', { code: null, signal: 'SIGSEGV' }));
  assert.equal(r.kind, 'linux_signal');
  assert.equal(r.faulting_module, 'nimbrel_crash_child');
});

test('a panic leaves one panic record and exits with 101', async (t) => {
  const r = onlyRecord(await crash(t, 'panic', { code: 101, signal: null }));
  assert.equal(r.kind, 'panic');
  assert.equal(r.panic_msg, 'crash child panics on request');
  assert.match(r.location, /crash_child\.cpp:\d+$/);
  assert.match(r.backtrace, /^0: /);
  assert.equal(r.exception_code_hex, null);
});

test('a page reporting errors in a loop leaves a bounded number of records', async (t) => {
  const h = await crash(t, 'page-loop', { code: 0, signal: null }, ['2000']);
  const files = records(h);
  assert.ok(files.length >= 1 && files.length <= 20, `${files.length} records`);
  for (const f of files) {
    const r = checkedRecord(f);
    assert.equal(r.kind, 'frontend_uncaught');
    assert.equal(r.location, 'app://localhost/index.js:1:1');
    assert.equal(r.backtrace, 'Error: loop\n    at tick (index.js:1:1)');
  }
});
