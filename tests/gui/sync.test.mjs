// End-to-end-encrypted sync between two installations on two X displays (two private homes,
// one loopback service double, one account): on one display they would share one clipboard, and
// a clip could reach the second program without sync. A text and an HTML clip copied on A
// appear in B's panel once B's panel is shown; a picture stays on A; a deletion on A reaches B;
// the double's store never holds a copied text in clear; a wrong password on B is refused and
// leaves B's history alone.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';

import { startXvfb } from './lib/harness.mjs';
import { samplePng } from './lib/panel.mjs';
import { artifacts, control, controlOk, pressPanelHotkey, privateTree, run, startProgram, stopProgram, until, waitForControl, waitForPages } from './lib/webview.mjs';
import { callDouble, startDouble } from './lib/service_double.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const ACCOUNT = 'pid-sync-e2e';
const PASSWORD = 'correct horse battery staple';

let double;
let base;
let xB;
let wmB;
const owners = [];
const sides = {};


const doubleCall = (pathName, body) => callDouble(base, pathName, body);

// One installation: a private home signed in to the account (a plain stored session id, as older
// files held it), on its own display.
async function startSide(name, display, sessionId) {
  const tree = privateTree(`sync-${name}`);
  fs.writeFileSync(path.join(tree.dataFolder, 'auth_session.json'), JSON.stringify({
    session_id: sessionId, pelta_id: ACCOUNT, email: 'sam@example.test', user_name: 'Sam', provider: 'google',
  }));
  await doubleCall('/__double/session', { session_id: sessionId, pelta_id: ACCOUNT, email: 'sam@example.test', name: 'Sam' });
  const env = { DISPLAY: display, NIMBREL_SERVICE_BASE: base, NIMBREL_API_BASE: base };
  const program = startProgram(tree, env);
  await waitForControl(tree);
  await waitForPages(tree);
  return { name, tree, program, env: { ...tree.env, ...env } };
}

const evalIn = async (side, script) => (await controlOk(side.tree, { op: 'eval', label: 'main', script })).value;
const invoke = (side, command, args = {}) => evalIn(side,
  `try { return { ok: true, value: await window.__NIMBREL__.core.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)}) }; }` +
  ' catch (e) { return { ok: false, error: String(e) }; }');
const sql = (side, statement) => run('sqlite3', ['-cmd', '.timeout 5000', path.join(side.tree.dataFolder, 'nimbrel.db'), statement]).out.trim();

// Another application on the side's display owns the clipboard with the content.
async function copy(side, content, type) {
  const before = Number(sql(side, 'SELECT coalesce(max(id), 0) FROM clips'));
  const child = spawn('xclip', ['-quiet', '-selection', 'clipboard', ...(type ? ['-t', type] : []), '-i'],
    { stdio: ['pipe', 'ignore', 'ignore'], env: side.env });
  child.stdin.end(content);
  owners.push(child);
  await until(`the copy recorded on ${side.name}`, () => Number(sql(side, 'SELECT coalesce(max(id), 0) FROM clips')) > before, 15000);
  return Number(sql(side, 'SELECT max(id) FROM clips'));
}

async function mainMapped(side) {
  const state = await control(side.tree, { op: 'state' });
  const main = state.windows.find((w) => w.label === 'main');
  return run('xwininfo', ['-id', String(main.xid)], side.env).out.includes('IsViewable');
}

// The user's hotkey on the side's display: the panel shows, and the showing starts a round.
async function showPanel(side) {
  if (await mainMapped(side)) {
    run('xdotool', ['key', '--clearmodifiers', 'Escape'], side.env);
    await until('the panel to hide', async () => !(await mainMapped(side)), 10000);
    await new Promise((r) => setTimeout(r, 600));
  }
  await pressPanelHotkey(side.tree, () => mainMapped(side), { timeoutMs: 15000, env: side.env });
}

const cardTexts = (side) => evalIn(side, 'return [...document.querySelectorAll(".card .card__body")].map((b) => b.innerText.trim());');

before(async () => {
  ({ child: double, base } = await startDouble());
  xB = await startXvfb();
  const envB = { ...process.env, DISPLAY: xB.display };
  await until('the second X server to answer', () => run('xdpyinfo', [], envB).ok, 15000);
  // A window manager on it (started again should it give up on the display).
  await until('openbox on the second display', () => {
    if (!wmB || wmB.exitCode !== null) wmB = spawn('openbox', [], { env: envB, stdio: 'ignore' });
    return run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], envB).out.includes('window id');
  }, 20000, 200);
  sides.a = await startSide('a', process.env.DISPLAY, 'sess-sync-a');
  sides.b = await startSide('b', xB.display, 'sess-sync-b');
});

after(async () => {
  for (const o of owners) o.kill();
  for (const side of Object.values(sides)) {
    await stopProgram(side.program);
    side.tree.remove();
  }
  if (wmB) wmB.kill();
  if (xB) xB.kill();
  if (double) double.kill();
});

test('a text and an HTML clip copied on A reach B end-to-end encrypted; a picture does not; a deletion does', async () => {
  const { a, b } = sides;
  // B has a history of its own before sync is set up there.
  await copy(b, 'only on B, before sync');
  const bBefore = sql(b, 'SELECT id, uuid, content_hash, updated_at FROM clips ORDER BY id');

  const setupA = await invoke(a, 'setup_sync_encryption', { password: PASSWORD });
  assert.ok(setupA.ok, setupA.error);
  // A wrong password on B is refused and changes nothing on B.
  const wrong = await invoke(b, 'setup_sync_encryption', { password: 'not the password' });
  assert.equal(wrong.ok, false);
  assert.match(wrong.error, /A different sync password is already set/);
  assert.deepEqual((await invoke(b, 'get_sync_status')).value, { is_logged_in: true, sync_enabled: false, has_crypto: false });
  assert.equal(sql(b, 'SELECT id, uuid, content_hash, updated_at FROM clips ORDER BY id'), bBefore);
  const right = await invoke(b, 'setup_sync_encryption', { password: PASSWORD });
  assert.ok(right.ok, right.error);

  const plain = 'Sync e2e plain text 7f1c';
  const html = '<p>Sync e2e <b>bold</b> words 93ad</p>';
  await copy(a, plain);
  await copy(a, html, 'text/html');
  const png = Buffer.from(samplePng(['-size', '64x48', 'gradient:#ff0000-#00ff00']), 'base64');
  await copy(a, png, 'image/png');
  const pushed = await invoke(a, 'trigger_sync');
  assert.ok(pushed.ok, pushed.error);
  assert.equal(pushed.value.pushed, 2, 'the text and the HTML clip, never the picture');

  // Nothing the service stores can be read without the password.
  const store = JSON.stringify(await doubleCall('/__double/sync_store'));
  for (const secret of [plain, 'bold', 'Sync e2e', 'only on B']) assert.ok(!store.includes(secret), `the store holds no "${secret}"`);

  await showPanel(b);
  await until('the synced cards on B', async () => {
    const texts = await cardTexts(b);
    return texts.includes(plain) && texts.some((t) => t.includes('bold words 93ad'));
  }, 30000);
  assert.equal(Number(sql(b, "SELECT count(*) FROM clips WHERE content_type = 'image'")), 0, 'no picture reached B');
  assert.equal(Number(sql(b, `SELECT count(*) FROM clips WHERE text_content = '${plain}'`)), 1);
  fs.mkdirSync(artifacts, { recursive: true });
  run('import', ['-window', 'root', path.join(artifacts, 'sync-b-panel.png')], b.env);

  // A deletes the plain text; B's next showing drops it.
  const id = Number(sql(a, `SELECT id FROM clips WHERE text_content = '${plain}'`));
  assert.ok((await invoke(a, 'delete_clip', { id })).ok);
  assert.ok((await invoke(a, 'trigger_sync')).ok);
  await showPanel(b);
  await until('the deleted card gone on B', async () => !(await cardTexts(b)).includes(plain), 30000);
  assert.ok((await cardTexts(b)).some((t) => t.includes('bold words 93ad')));
  assert.ok((await cardTexts(b)).includes('only on B, before sync'));
});

test('the hidden cloud-sync card shows after eight clicks on the version label, active on A', async () => {
  const { a } = sides;
  await evalIn(a, 'await window.__NIMBREL__.core.invoke("open_settings_window", {}); return true;');
  const inSettings = async (script) => {
    const answer = await control(a.tree, { op: 'eval', label: 'settings', script });
    return answer.ok ? answer.value : undefined;
  };
  await until('the settings page', async () => (await inSettings('return document.documentElement.dataset.ready === "true";')) === true, 30000);
  assert.equal(await inSettings('return document.getElementById("sync-card").hidden;'), true);
  await inSettings('document.getElementById("tab-account").click(); for (let i = 0; i < 8; i += 1) document.getElementById("version-label").click(); return true;');
  await until('the active body of the card', async () => (await inSettings(
    'const b = document.querySelector("[data-sync-body=active]"); return !document.getElementById("sync-card").hidden && !b.hidden && b.innerText;'))?.includes('Encrypted sync active'), 15000);
  assert.equal(await inSettings('return document.getElementById("sync-toggle").getAttribute("aria-checked");'), 'true');
  fs.mkdirSync(artifacts, { recursive: true });
  run('import', ['-window', 'root', path.join(artifacts, 'sync-card-active.png')], a.env);
});

test('on B the card turns sync off with its switch and offers the set-up form again', async () => {
  const { b } = sides;
  await evalIn(b, 'await window.__NIMBREL__.core.invoke("open_settings_window", {}); return true;');
  const inSettings = async (script) => {
    const answer = await control(b.tree, { op: 'eval', label: 'settings', script });
    return answer.ok ? answer.value : undefined;
  };
  await until('the settings page', async () => (await inSettings('return document.documentElement.dataset.ready === "true";')) === true, 30000);
  await inSettings('document.getElementById("tab-account").click(); for (let i = 0; i < 8; i += 1) document.getElementById("version-label").click(); return true;');
  await until('the active card', async () => (await inSettings('return !document.querySelector("[data-sync-body=active]").hidden;')) === true, 15000);
  await inSettings('document.getElementById("sync-toggle").click(); return true;');
  await until('the off body', async () => (await inSettings('return !document.querySelector("[data-sync-body=off]").hidden;')) === true, 15000);
  assert.deepEqual((await invoke(b, 'get_sync_status')).value, { is_logged_in: true, sync_enabled: false, has_crypto: false });
  await inSettings('document.getElementById("sync-toggle").click(); document.getElementById("sync-setup-password").value = "a";' +
    ' document.getElementById("sync-setup-confirm").value = "b"; document.getElementById("sync-enable").click(); return true;');
  assert.equal(await inSettings('return document.getElementById("sync-setup-error").textContent;'), 'Passwords do not match.');
  fs.mkdirSync(artifacts, { recursive: true });
  run('import', ['-window', 'root', path.join(artifacts, 'sync-card-setup-form.png')], b.env);
});
