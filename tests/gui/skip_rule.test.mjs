// The rule that makes a skipped GUI case visible without hiding a failing one: a small CTest
// project registers files the way tests/gui/node_test.cmake registers the GUI tests, and CTest's
// verdict on each is read back.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

const project = path.join(path.dirname(fileURLToPath(import.meta.url)), 'skip_rule');
const cmake = process.env.NIMBREL_CMAKE ?? 'cmake';
const ctest = process.env.NIMBREL_CTEST ?? 'ctest';

test('CTest fails a file with a failing case beside a skipped one, and shows a file with only skips as skipped', (t) => {
  const build = fs.mkdtempSync(path.join(os.tmpdir(), 'nimbrel-skip-rule-'));
  t.after(() => fs.rmSync(build, { recursive: true, force: true }));
  const configure = spawnSync(cmake, ['-S', project, '-B', build, `-DNODE_EXECUTABLE=${process.execPath}`], { encoding: 'utf8' });
  assert.equal(configure.status, 0, configure.stdout + configure.stderr);
  // The files run as they do under CTest in a build, not as parts of this node test run.
  const env = { ...process.env };
  delete env.NODE_TEST_CONTEXT;
  const r = spawnSync(ctest, ['--test-dir', build], { encoding: 'utf8', env });
  // "1/3 Test #1: all_passing ......   Passed    0.10 sec"
  const verdicts = Object.fromEntries([...r.stdout.matchAll(/Test +#\d+: (\S+) \.+ *(?:\*\*\*)?(\S+)/g)].map((m) => [m[1], m[2]]));
  assert.deepEqual(verdicts, { all_passing: 'Passed', one_skipped: 'Skipped', one_skipped_one_failing: 'Failed' }, r.stdout);
  assert.notEqual(r.status, 0, 'CTest passed a run with a failing test');
});
