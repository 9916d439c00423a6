// The settings window's About and Data tabs end to end against the loopback service double:
// "Send diagnostics" sends a report with its stage texts shown in order and "Sent (#id)" at the
// end; the User Guide link opens the guide; export writes the history and its path asks the file
// manager to show it; import of that file into a fresh profile restores the history through the
// page's own file dialog; Clear All Data empties the history after its confirmation.
// Nothing here reaches anything but 127.0.0.1.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';

import { importHistory, sql } from './lib/panel.mjs';
import {
  artifacts, control, controlOk, privateTree, run, screenshotRoot, startProgram, stopProgram, until, waitForControl,
  waitForPages,
} from './lib/webview.mjs';
import { startDouble } from './lib/service_double.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));

let tree;
let program;
let double;
let base;
let fileManager;
let fileManagerLog;


const doubleGet = async (pathName) => (await fetch(base + pathName)).json();
const evalIn = async (t, label, script) => (await controlOk(t, { op: 'eval', label, script })).value;
const inSettings = (t, script) => evalIn(t, 'settings', script);

async function openSettings(t) {
  await evalIn(t, 'main', 'await window.__NIMBREL__.core.invoke("open_settings_window", {}); return true;');
  await until('the settings page', async () => {
    const a = await control(t, { op: 'eval', label: 'settings', script: 'return document.documentElement.dataset.ready === "true";' });
    return a.ok && a.value === true;
  }, 30000);
}

const HISTORY = [
  { id: 1, content_type: 'text', text_content: 'diagnostics e2e first clip', source_app: 'gedit', created_at: '2026-12-01T10:00:00+00:00', last_used_at: '2026-12-01T10:00:00+00:00', use_count: 1, is_pinned: false },
  { id: 2, content_type: 'text', text_content: 'diagnostics e2e second clip', source_app: 'firefox', created_at: '2026-12-02T10:00:00+00:00', last_used_at: '2026-12-02T10:00:00+00:00', use_count: 2, is_pinned: false },
];

before(async () => {
  ({ child: double, base } = await startDouble());
  tree = privateTree('diagnostics');
  // A stand-in file manager on the private session bus hears the export's reveal.
  fileManagerLog = path.join(tree.root, 'file-manager.log');
  fileManager = spawn(process.env.NIMBREL_FAKE_FILE_MANAGER, [fileManagerLog], { env: tree.env, stdio: ['ignore', 'pipe', 'inherit'] });
  await new Promise((resolve, reject) => {
    fileManager.stdout.on('data', (d) => String(d).includes('ready') && resolve());
    fileManager.on('error', reject);
    fileManager.on('exit', (code) => reject(new Error(`the stand-in file manager ended with ${code}`)));
  });
  program = startProgram(tree, { NIMBREL_SERVICE_BASE: base });
  await waitForControl(tree);
  await waitForPages(tree);
  await openSettings(tree);
});

after(async () => {
  if (program) await stopProgram(program);
  if (fileManager) fileManager.kill();
  if (double) double.kill();
  tree?.remove();
});

test('Send diagnostics: the stage texts in order, "Sent (#id)", and the archive at the double', async () => {
  await inSettings(tree, `
    document.getElementById('tab-about').click();
    window.__statusTexts = [];
    const status = document.getElementById('diagnostics-status');
    new MutationObserver(() => window.__statusTexts.push(status.textContent))
      .observe(status, { childList: true, characterData: true, subtree: true });
    document.getElementById('diagnostics-link').click();
    return true;`);
  await until('the dialog to show', () => inSettings(tree,
    'return document.getElementById("diagnostics-backdrop").classList.contains("open") && document.activeElement.id === "diagnostics-text";'));
  await inSettings(tree, 'document.getElementById("diagnostics-text").value = "  The panel froze after a copy.  "; return true;');
  await new Promise((r) => setTimeout(r, 300));
  screenshotRoot('diagnostics-dialog');

  // Ctrl+Enter in the text area sends, as a real key press.
  await controlOk(tree, { op: 'window', label: 'settings', action: 'focus' });
  await inSettings(tree, 'document.getElementById("diagnostics-text").focus(); return true;');
  run('xdotool', ['key', '--clearmodifiers', 'ctrl+Return']);

  const final = await until('the result', async () => {
    const text = await inSettings(tree, 'return document.getElementById("diagnostics-status").textContent;');
    return text.startsWith('Sent') || text === 'Failed' ? text : null;
  }, 60000);
  assert.equal(final, 'Sent (#fb-1)');
  screenshotRoot('diagnostics-sent');
  const texts = (await inSettings(tree, 'return window.__statusTexts;')).filter((v, i, a) => i === 0 || a[i - 1] !== v);
  assert.deepEqual(texts, ['Preparing…', 'Compressing…', 'Uploading…', 'Submitting…', 'Sent (#fb-1)']);
  assert.equal(await inSettings(tree, 'return document.getElementById("diagnostics-status").dataset.state;'), 'success');
  assert.equal(await inSettings(tree, 'return document.getElementById("diagnostics-link").hasAttribute("aria-busy");'), false);

  const stored = await doubleGet('/__double/diagnostics');
  assert.equal(stored.submissions.length, 1);
  assert.equal(stored.submissions[0].description, 'The panel froze after a copy.');
  assert.equal(stored.submissions[0].blob_path, 'feedback/diagnostics-1.zip');
  const blobs = Object.entries(stored.blobs);
  assert.equal(blobs.length, 1);
  const zip = path.join(tree.root, 'sent.zip');
  fs.writeFileSync(zip, Buffer.from(blobs[0][1], 'base64'));
  assert.match(spawnSync('unzip', ['-t', zip], { encoding: 'utf8' }).stdout, /No errors detected/);
  const names = spawnSync('unzip', ['-Z1', zip], { encoding: 'utf8' }).stdout.trim().split('\n');
  assert.deepEqual(names.slice(0, 2), ['system-info.txt', 'user-report.txt']);
  assert.ok(names.some((n) => /^logs\/nimbrel\.log\.\d{4}-\d{2}-\d{2}$/.test(n)), names.join(', '));
  const info = spawnSync('unzip', ['-p', zip, 'system-info.txt'], { encoding: 'utf8' }).stdout;
  assert.match(info, /^=== Nimbrel system info ===\ntimestamp: .*\napp_version: 0\.19\.74\nos: linux\n/);

  // The program's log tells the upload and never the storage signature.
  const log = tree.readLog() + program.output;
  assert.ok(log.includes('[Diagnostics] upload ok bytes='), 'the upload is logged');
  assert.ok(!log.includes('secret-signature'), 'the storage address query is not logged');
});

test('the User Guide link opens the guide window', async () => {
  const shownGuide = () => spawnSync('xdotool', ['search', '--onlyvisible', '--name', '^Nimbrel User Guide$'], { encoding: 'utf8' }).status === 0;
  assert.equal(shownGuide(), false, 'the guide is not open before the click');
  await inSettings(tree, 'document.getElementById("user-guide-link").click(); return true;');
  await until('the user guide on screen', shownGuide, 30000, 200);
  await controlOk(tree, { op: 'window', label: 'user-guide', action: 'close' });
});

let exported;

test('export writes the history and a click on its path asks to reveal it', async () => {
  await importHistory(tree, HISTORY);
  await inSettings(tree, `
    window.__errors = [];
    const original = console.error;
    console.error = (...args) => { window.__errors.push(args.map(String).join(' ')); original(...args); };
    document.getElementById('tab-data').click();
    document.getElementById('data-export').click();
    return true;`);
  exported = await until('the exported path', () => inSettings(tree,
    'const r = document.getElementById("data-result"); return r.classList.contains("is-link") ? r.textContent : null;'), 30000);
  assert.ok(path.isAbsolute(exported), exported);
  const document = JSON.parse(fs.readFileSync(exported, 'utf8'));
  const text = JSON.stringify(document);
  for (const item of HISTORY) assert.ok(text.includes(item.text_content), `the export holds "${item.text_content}"`);
  screenshotRoot('data-exported');

  // The click asks the file manager to show the exported file, without an error on the page.
  const revealed = await inSettings(tree, `
    document.getElementById('data-result').click();
    await new Promise((r) => setTimeout(r, 1500));
    return window.__errors.filter((e) => e.startsWith('reveal_in_finder failed'));`);
  assert.deepEqual(revealed, []);
  await until('the file manager call', () => fs.existsSync(fileManagerLog) && fs.readFileSync(fileManagerLog, 'utf8').trim().length > 0, 5000);
  assert.equal(fs.readFileSync(fileManagerLog, 'utf8'), `ShowItems file://${encodeURI(fs.realpathSync(exported))}\n`);
});

test('import of the exported file into a fresh profile restores the history through the file dialog', async () => {
  assert.ok(exported, 'the export test ran');
  const fresh = privateTree('diagnostics-import');
  const copy = path.join(fresh.root, 'history-export.json');
  fs.copyFileSync(exported, copy);
  const second = startProgram(fresh, { NIMBREL_SERVICE_BASE: base });
  try {
    await waitForControl(fresh);
    await waitForPages(fresh);
    await openSettings(fresh);
    assert.equal(sql(fresh, 'SELECT count(*) FROM clips'), '0');
    await inSettings(fresh, 'document.getElementById("tab-data").click(); return true;');
    await controlOk(fresh, { op: 'window', label: 'settings', action: 'focus' });
    await new Promise((r) => setTimeout(r, 300));
    // A real key press on the focused button: the page opens the file chooser as for a click.
    await inSettings(fresh, 'document.getElementById("data-import").focus(); return document.activeElement.id;');
    run('xdotool', ['key', '--clearmodifiers', 'space']);
    const dialog = await until('the file dialog', () => {
      const r = spawnSync('xdotool', ['search', '--onlyvisible', '--name', '^(Open File|Open Files|File Upload|Select File|Upload File)$'], { encoding: 'utf8' });
      return r.status === 0 && r.stdout.trim().split('\n')[0];
    }, 20000, 200);
    await new Promise((r) => setTimeout(r, 500));
    screenshotRoot('data-import-dialog');
    // Keys go to the focused dialog as real input (GTK ignores events sent to a window).
    run('xdotool', ['windowactivate', '--sync', dialog]);
    run('xdotool', ['key', '--clearmodifiers', 'ctrl+l']);
    await new Promise((r) => setTimeout(r, 300));
    run('xdotool', ['type', '--delay', '5', copy]);
    await new Promise((r) => setTimeout(r, 300));
    screenshotRoot('data-import-path');
    run('xdotool', ['key', 'Return']);
    const shown = await until('the import result', () => inSettings(fresh,
      'const r = document.getElementById("data-result"); return r.hidden ? null : r.textContent;'), 30000);
    assert.equal(shown, `Imported ${HISTORY.length} clips`);
    for (const item of HISTORY) {
      assert.equal(sql(fresh, `SELECT count(*) FROM clips WHERE text_content = '${item.text_content}'`), '1');
    }
  } finally {
    await stopProgram(second);
    fresh.remove();
  }
});

test('Clear All Data asks first and then empties the history', async () => {
  assert.notEqual(sql(tree, 'SELECT count(*) FROM clips WHERE is_pinned = 0'), '0');
  await inSettings(tree, 'document.getElementById("tab-data").click(); document.getElementById("data-clear-all").click(); return true;');
  await until('the question', () => inSettings(tree, 'return !document.getElementById("confirm-backdrop").hidden;'));
  assert.equal(await inSettings(tree, 'return document.getElementById("confirm-title").textContent;'), 'Clear All Data');
  assert.notEqual(sql(tree, 'SELECT count(*) FROM clips WHERE is_pinned = 0'), '0', 'nothing is deleted before the answer');
  screenshotRoot('data-clear-all-question');
  await inSettings(tree, 'document.getElementById("confirm-ok").click(); return true;');
  await until('the history to be empty', () => sql(tree, 'SELECT count(*) FROM clips WHERE is_pinned = 0') === '0', 20000);
  await controlOk(tree, { op: 'emit', event: 'window-will-show', payload: null });
  await until('the panel to show no cards', () => evalIn(tree, 'main', 'return document.querySelectorAll(".card").length === 0;'), 20000);
  assert.ok(fs.existsSync(artifacts));
});
