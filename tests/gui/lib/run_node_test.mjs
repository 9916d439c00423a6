// Runs node --test files and prints their TAP report, as `node --test` does off a terminal, but
// ends with its own code: 1 when a case failed, the skip code (the first argument) when none
// failed and at least one was skipped, else 0. `node --test` itself ends with 0 on a skipped
// case, so CTest (SKIP_RETURN_CODE, see node_test.cmake) would count the file as passed.
//   node run_node_test.mjs <skip code> <file>...
import path from 'node:path';
import { run } from 'node:test';
import { tap } from 'node:test/reporters';

const [skipCode, ...files] = process.argv.slice(2);
if (!/^[1-9]\d*$/.test(skipCode ?? '') || files.length === 0) {
  console.error('usage: run_node_test.mjs <skip code> <file>...');
  process.exit(2);
}

// Started from inside another node test run, the files would report to that run instead.
delete process.env.NODE_TEST_CONTEXT;

let failed = 0;
const skipped = [];
// A file that does not load, or a hook that throws, is reported as a failed test of its own.
const stream = run({ files: files.map((f) => path.resolve(f)) });
stream.on('test:fail', (e) => { if (e.todo === undefined) failed += 1; });
stream.on('test:pass', (e) => { if (e.skip !== undefined) skipped.push(`${e.name}: ${e.skip === true ? 'skipped' : e.skip}`); });
const report = stream.compose(tap);
report.pipe(process.stdout);
report.on('end', () => {
  if (failed > 0) {
    process.exitCode = 1;
  } else if (skipped.length > 0) {
    console.log(`run_node_test: no case failed; skipped:\n  ${skipped.join('\n  ')}`);
    process.exitCode = Number(skipCode);
  } else {
    process.exitCode = 0;
  }
});
