// The running program's pages and their engine: a page reporting errors in a loop through the
// real bridge leaves a bounded number of crash records, and the end of the web process is
// written to the log once per observed window.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { run } from './lib/harness.mjs';
import {
  childProcesses, controlOk, privateTree, startProgram, stopProgram, until, waitForControl, waitForPages,
} from './lib/webview.mjs';

let tree;
let program;
let pid;

before(async () => {
  tree = privateTree('observer');
  program = startProgram(tree);
  await waitForControl(tree);
  pid = (await waitForPages(tree)).pid;
});

after(async () => {
  if (program) await stopProgram(program);
  tree.remove();
});

const records = () => {
  const dir = path.join(tree.dataFolder, 'logs', 'crashes');
  return fs.readdirSync(dir).filter((n) => /^crash-.*\.json$/.test(n)).map((n) => path.join(dir, n));
};

test('a page reporting errors in a loop leaves a bounded number of records', async () => {
  const answer = await controlOk(tree, {
    op: 'eval',
    label: 'main',
    script: `let resolved = 0;
      for (let i = 0; i < 300; i++) {
        const r = await window.__NIMBREL__.core.invoke('record_frontend_crash', {
          kind: 'frontend_uncaught', message: 'TypeError: loop ' + (i % 30), location: 'app://localhost/index.js:1:1',
          stack: 'TypeError: loop\\n    at tick (index.js:1:1)' });
        if (r === null) resolved++;
      }
      return resolved;`,
  });
  assert.equal(answer.value, 300, 'every call resolves with null');
  const files = records();
  assert.ok(files.length >= 1 && files.length <= 20, `${files.length} records`);
  for (const f of files) {
    assert.equal(run('python3', ['-m', 'json.tool', f]).status, 0);
    const r = JSON.parse(fs.readFileSync(f, 'utf8'));
    assert.equal(r.kind, 'frontend_uncaught');
    assert.match(r.log_tail, /ERROR log uncaught frontend_uncaught at app:\/\/localhost\/index\.js:1:1: TypeError: loop \d+$/);
  }
});

test("terminating the main window's web process writes one observer error line naming main", async () => {
  const log = () => tree.readLog();
  for (const label of ['main', 'screenshot-overlay', 'recording-controls', 'capture-frame-overlay']) {
    assert.match(log(), new RegExp(`\\[WebKitGTKObserver\\] window='${label}' ProcessFailed handler registered`));
  }
  assert.doesNotMatch(log(), /window='translate-hud' ProcessFailed handler registered/);

  const web = childProcesses(pid).filter((c) => c.comm === 'WebKitWebProces');
  assert.equal(web.length, 1, 'the related views share one web process');
  process.kill(web[0].pid, 'SIGKILL');
  const line = "ERROR nimbrel_lib::webkit_observer: [WebKitGTKObserver] window='main' ProcessFailed "
    + 'kind=WEBKIT_WEB_PROCESS_CRASHED(0) reason=None exit_code=None description=None\n';
  await until('the observer line', () => log().includes(line));
  await new Promise((r) => setTimeout(r, 500));
  assert.equal(log().split(line).length - 1, 1);
  assert.equal(program.exitCode, null, 'the program goes on');
});
