// Self-update end to end against the loopback service double: the About tab's card finds a
// release, downloads it with progress, and "Restart to Update" starts the signed test installer
// (a script that records its arguments) and ends the program with code 0 through the clean exit.
// A release signed by another key ends in the card's failed-download state and nothing runs. The
// releases are signed with keys made here by the minisign tool; nothing leaves 127.0.0.1.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';

import { control, controlOk, privateTree, screenshotRoot, startProgram, stopProgram, until, waitForControl, waitForPages } from './lib/webview.mjs';
import { callDouble, startDouble } from './lib/service_double.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const CHECK_PATH = '/api/clipboard/checkupdate/linux-x64/Nimbrel-linux-x64.yml';

let tree;
let program;
let double;
let base;


const doubleCall = (pathName, body) => callDouble(base, pathName, body);

function minisign(args) {
  const r = spawnSync('minisign', args, { stdio: ['ignore', 'pipe', 'pipe'], encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
}

function makeKey(dir) {
  fs.mkdirSync(dir, { recursive: true });
  minisign(['-G', '-W', '-f', '-p', path.join(dir, 'key.pub'), '-s', path.join(dir, 'key.sec')]);
  return { dir, pub: fs.readFileSync(path.join(dir, 'key.pub')) };
}

function sign(key, file) {
  minisign(['-S', '-s', path.join(key.dir, 'key.sec'), '-m', file, '-x', `${file}.minisig`, '-t', 'nimbrel test release']);
  return fs.readFileSync(`${file}.minisig`).toString('base64');
}

// Serves the installer and answers the next checks with its release description.
async function publish(version, installer, signature) {
  const urlPath = `/dl/nimbrel-${version}.run`;
  await doubleCall('/__double/update/artifact', { path: urlPath, file: installer, content_length: true });
  const release = { version, notes: `Release ${version}`, pub_date: '2026-12-01T00:00:00Z', url: base + urlPath, signature };
  await doubleCall('/__double/program', { method: 'GET', path: CHECK_PATH, replies: [{ status: 200, body: JSON.stringify(release) }] });
}

const settings = (script) => control(tree, { op: 'eval', label: 'settings', script }).then((a) => (a.ok ? a.value : undefined));
const cardState = () => settings('return document.getElementById("update-card").dataset.state;');
const click = (id) => settings(`document.getElementById("${id}").click(); return true;`);

let trusted;
let marker;
let installer;

before(async () => {
  ({ child: double, base } = await startDouble());
  tree = privateTree('update');
  trusted = makeKey(path.join(tree.root, 'trusted'));
  marker = path.join(tree.root, 'installer-ran.txt');
  installer = path.join(tree.root, 'installer.sh');
  // A megabyte of comment after the script, so the download comes in many chunks.
  fs.writeFileSync(installer, `#!/bin/sh\nprintf '%s\\n' "$0" "$@" > '${marker}'\nexit 0\n${'#'.repeat(1 << 20)}\n`,
    { mode: 0o644 });
  program = startProgram(tree, {
    NIMBREL_SERVICE_BASE: base,
    NIMBREL_TEST_UPDATER_PUBKEY: trusted.pub.toString('base64'),
    NIMBREL_TEST_UPDATE_SCHEDULE: 'off',
  });
  await waitForControl(tree);
  await waitForPages(tree);
  await controlOk(tree, { op: 'eval', label: 'main', script: 'await window.__NIMBREL__.core.invoke("open_settings_window", {}); return true;' });
  await until('the settings page', async () => (await settings('return document.documentElement.dataset.ready;')) === 'true', 30000);
  await click('tab-about');
  await until('the idle card', async () => (await cardState()) === 'idle');
});

after(async () => {
  if (program) await stopProgram(program);
  if (double) double.kill();
  tree?.remove();
});

test('a release signed by another key ends in the failed-download state and nothing runs', async () => {
  const stranger = makeKey(path.join(tree.root, 'stranger'));
  await publish('99.0.0', installer, sign(stranger, installer));
  await click('update-action');
  await until('the offered release', async () => (await cardState()) === 'available');
  assert.equal(await settings('return document.getElementById("update-headline").textContent;'), 'v99.0.0 is available');
  await click('update-action');
  await until('the failed download', async () => (await cardState()) === 'download-error', 30000);
  // The card names the step that failed, not the check.
  assert.equal(await settings('return document.getElementById("update-headline").textContent;'), "Couldn't download v99.0.0");
  assert.match(await settings('return document.getElementById("update-error").textContent;'), /^signature verification failed: /);
  screenshotRoot('update-card-bad-signature');
  // Nothing was written as a program and nothing ran.
  assert.ok(!fs.existsSync(marker));
  assert.deepEqual(fs.readdirSync(tree.dataFolder).filter((n) => n.startsWith('update-')), []);
  const status = await controlOk(tree, { op: 'eval', label: 'main', script: 'return await window.__NIMBREL__.core.invoke("get_update_status", {});' });
  assert.equal(status.value.downloaded, false);
  const refused = await control(tree, { op: 'eval', label: 'main',
    script: 'try { await window.__NIMBREL__.core.invoke("install_update", {}); return "installed"; } catch (e) { return String(e); }' });
  assert.equal(refused.value, 'No update downloaded');
});

test('check, download with progress, then Restart to Update runs the signed installer and exits with 0', async () => {
  await publish('99.0.1', installer, sign(trusted, installer));
  await settings(`window.__updateEvents = [];
    await window.__NIMBREL__.event.listen("update-status", (e) => window.__updateEvents.push(e.payload)); return true;`);
  await click('update-action');  // Retry: a new check
  await until('the offered release', async () => (await cardState()) === 'available');
  screenshotRoot('update-card-available');
  await click('update-action');
  await until('the ready installer', async () => (await cardState()) === 'downloaded', 30000);
  assert.equal(await settings('return document.getElementById("update-headline").textContent;'), 'v99.0.1 ready to install');
  const events = await settings('return window.__updateEvents;');
  const size = fs.statSync(installer).size;
  const partial = events.filter((e) => e.downloaded_bytes > 0 && e.downloaded_bytes < size);
  assert.ok(partial.length >= 2, 'progress events while downloading');
  assert.ok(partial.every((e) => e.total_bytes === size && Math.abs(e.progress - (e.downloaded_bytes / size) * 100) < 1e-9));
  screenshotRoot('update-card-downloaded');

  await click('update-action');
  const { code, signal } = await program.exited;
  assert.equal(signal, null);
  assert.equal(code, 0);
  const ran = await until('the installer to run', () => fs.existsSync(marker) && fs.readFileSync(marker, 'utf8'), 20000);
  const [argv0, ...args] = ran.trim().split('\n');
  assert.equal(path.dirname(path.dirname(argv0)), tree.dataFolder);
  assert.equal(args[0], '--wait-pid');
  assert.equal(args[1], String(program.pid));
  assert.equal(args[2], '--target');
  assert.equal(path.basename(args[3]), 'nimbrel');
  assert.equal(fs.statSync(argv0).mode & 0o777, 0o700);
  assert.equal(fs.statSync(path.dirname(argv0)).mode & 0o777, 0o700);
  const output = program.output;
  assert.ok(output.includes('[Update] Install successful, restarting app...') || fs.readdirSync(tree.logDir).some((f) => {
    try { return fs.readFileSync(path.join(tree.logDir, f), 'utf8').includes('[Update] Install successful'); } catch { return false; }
  }));
  program = null;
});
