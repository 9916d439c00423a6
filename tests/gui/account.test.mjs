// Sign-in end to end: the settings page's Google button opens the "browser" (a handler of https
// addresses in the private data folder that only records the address), a second launch with the
// deep link completes the sign-in against the loopback service double, the page shows the
// account, sign-out returns the card to signed out; a deep link without a pending sign-in
// changes nothing. Nothing here reaches anything but 127.0.0.1.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';

import { launch } from './lib/harness.mjs';
import {
  control, controlOk, privateTree, run, screenshotRoot, startProgram, stopProgram, until, waitForControl, waitForPages,
} from './lib/webview.mjs';
import { callDouble, startDouble } from './lib/service_double.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const english = JSON.parse(fs.readFileSync(path.join(here, '../../web/public/locales/en-US.json'), 'utf8'));
const standinBin = process.env.NIMBREL_SECRET_SERVICE_STANDIN;

let tree;
let program;
let double;
let base;
let opened;


const doubleCall = (pathName, body) => callDouble(base, pathName, body);

const evalIn = async (label, script) => (await controlOk(tree, { op: 'eval', label, script })).value;
const settingsValue = (script) => control(tree, { op: 'eval', label: 'settings', script }).then((a) => (a.ok ? a.value : undefined));

// The "browser" of a private tree: the handler of https addresses, recording each address it is
// given in the file it returns.
function recordingBrowser(home) {
  const record = path.join(home.root, 'opened.txt');
  const apps = path.join(home.env.XDG_DATA_HOME, 'applications');
  fs.mkdirSync(apps, { recursive: true });
  const recorder = path.join(home.root, 'browser.sh');
  fs.writeFileSync(recorder, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${record}'\n`, { mode: 0o755 });
  fs.writeFileSync(path.join(apps, 'test-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Test Browser\nExec=${recorder} %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\n`);
  fs.writeFileSync(path.join(home.env.XDG_CONFIG_HOME, 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/https=test-browser.desktop\nx-scheme-handler/http=test-browser.desktop\n');
  return record;
}

before(async () => {
  ({ child: double, base } = await startDouble());
  tree = privateTree('account');
  opened = recordingBrowser(tree);
  program = startProgram(tree, { NIMBREL_SERVICE_BASE: base });
  await waitForControl(tree);
  await waitForPages(tree);
});

after(async () => {
  if (program) await stopProgram(program);
  if (double) double.kill();
  tree?.remove();
});

test('sign-in through the browser and the deep link, then sign-out', async () => {
  await doubleCall('/__double/account',
    { code: 'CODE-e2e-7731', session_id: 'final-SESSION-e2e-9d2f', pelta_id: 'pid-e2e', email: 'ann@example.test', name: 'Ann Example' });
  await evalIn('main', 'await window.__NIMBREL__.core.invoke("open_settings_window", {}); return true;');
  await until('the signed-out account card', async () => (await settingsValue(
    'return !document.getElementById("account-sign-in").hidden && document.documentElement.dataset.ready === "true";')) === true);

  await evalIn('settings', 'document.querySelector("[data-login-provider=google]").click(); return true;');
  const address = await until('the browser to be opened', () => fs.existsSync(opened) && fs.readFileSync(opened, 'utf8').trim());
  assert.match(address, /^https:\/\/signin\.example\.test\/authorize\?provider=google&state=/);
  // The page says so once the command that opened the browser has answered, a moment later.
  let status;
  await until(() => `the waiting status (status: "${status}")`, async () => (status = await settingsValue(
    'return document.getElementById("account-status").textContent;')) === 'Waiting for login in browser...', 10000);

  // The panel page notes when auth-changed arrives.
  await evalIn('main', 'window.__authChangedAt = 0; await window.__NIMBREL__.event.listen("auth-changed", () => { window.__authChangedAt = Date.now(); }); return true;');
  const launchedAt = Date.now();
  const second = launch(['nimbrel://adb2c/api/auth?code=CODE-e2e-7731&state=S1'], { ...tree.env, NIMBREL_SERVICE_BASE: base });
  const changedAt = await until('auth-changed', async () => evalIn('main', 'return window.__authChangedAt;'), 30000);
  console.log(`deep-link launch -> auth-changed: ${changedAt - launchedAt} ms`);
  await second.exited;

  await until('the account on the settings page', async () => (await settingsValue(
    'return document.getElementById("account-email").textContent;')) === 'ann@example.test', 30000);
  assert.equal(await settingsValue('return document.getElementById("account-name").textContent;'), 'Ann Example');

  const sessionFile = path.join(tree.dataFolder, 'auth_session.json');
  assert.equal(fs.statSync(sessionFile).mode & 0o777, 0o600);
  const stored = JSON.parse(fs.readFileSync(sessionFile, 'utf8'));
  assert.equal(stored.email, 'ann@example.test');
  assert.equal(stored.provider, 'google');
  assert.ok(!fs.readFileSync(sessionFile, 'utf8').includes('final-SESSION-e2e-9d2f'));

  // What the double handed out never reaches a log line.
  const requests = await doubleCall('/__double/log');
  const exchange = requests.find((r) => r.path === '/api/app_auth');
  const tempCookie = exchange.headers.find(([n]) => n === 'Cookie')[1];
  assert.match(tempCookie, /^session_id=tmp-/);
  const logs = fs.readdirSync(tree.logDir).filter((f) => f.endsWith('.log') || f.includes('log'))
    .map((f) => { try { return fs.readFileSync(path.join(tree.logDir, f), 'utf8'); } catch { return ''; } }).join('\n')
    + program.output + second.output();
  assert.ok(logs.includes('[DeepLink] Login complete'), 'the log tells the sign-in completed');
  for (const secret of ['final-SESSION-e2e-9d2f', 'CODE-e2e-7731', tempCookie.slice('session_id='.length)]) {
    assert.ok(!logs.includes(secret), `the logs hold no ${secret}`);
  }

  // Sign-out returns the card to signed out.
  await evalIn('settings', 'document.getElementById("account-sign-out").click(); return true;');
  await until('the signed-out card', async () => (await settingsValue(
    'return !document.getElementById("account-sign-in").hidden && document.getElementById("account-user").hidden;')) === true);
  assert.ok(!fs.existsSync(sessionFile));
  assert.deepEqual(await evalIn('main', 'return await window.__NIMBREL__.core.invoke("get_auth_status", {});'),
    { pelta_id: '', email: '', user_name: '', is_logged_in: false, provider: '' });

  // A deep link with no sign-in pending changes nothing.
  await doubleCall('/__double/account',
    { code: 'CODE-attacker', session_id: 'final-attacker', pelta_id: 'pid-x', email: 'mallory@example.test', name: 'M' });
  const stray = launch(['nimbrel://adb2c/api/auth?code=CODE-attacker&state=S2'], { ...tree.env, NIMBREL_SERVICE_BASE: base });
  await stray.exited;
  await until('the refused link in the log', () => fs.readdirSync(tree.logDir).some((f) => {
    try { return fs.readFileSync(path.join(tree.logDir, f), 'utf8').includes('[DeepLink] Login error: No sign-in is pending'); } catch { return false; }
  }), 20000);
  const after = await doubleCall('/__double/log');
  assert.equal(after.filter((r) => r.path === '/api/app_auth').length, 1, 'no second code exchange');
  assert.ok(!fs.existsSync(sessionFile));
  assert.equal((await evalIn('main', 'return await window.__NIMBREL__.core.invoke("get_auth_status", {});')).is_logged_in, false);
});

test('a test build without NIMBREL_SERVICE_BASE talks only to a closed loopback port', async () => {
  const bare = privateTree('account-bare');
  const env = { ...bare.env };
  delete env.NIMBREL_SERVICE_BASE;
  const p = startProgram({ ...bare, env });
  try {
    await waitForControl(bare);
    await waitForPages(bare);
    const answer = await control(bare, { op: 'eval', label: 'main',
      script: 'try { await window.__NIMBREL__.core.invoke("auth_login", { provider: "google" }); return "resolved"; } catch (e) { return String(e); }' });
    assert.ok(answer.ok, answer.error);
    assert.match(answer.value, /^Request failed: .*127\.0\.0\.1 port 9\b/);
  } finally {
    await stopProgram(p);
    bare.remove();
  }
});

// A session bus of the test's own with the stand-in Secret Service on it (it records what the
// keyring was asked and answers its prompts as the state given to reset() says).
async function standinKeyring(dir) {
  const conf = path.join(dir, 'bus.conf');
  fs.writeFileSync(conf, '<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN" ' +
    '"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">\n' +
    `<busconfig><type>session</type><listen>unix:tmpdir=${dir}</listen><policy context="default">` +
    '<allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy></busconfig>\n');
  const bus = spawn('dbus-daemon', ['--config-file', conf, '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const address = await new Promise((resolve, reject) => {
    let out = '';
    bus.stdout.on('data', (d) => { out += d; if (out.includes('\n')) resolve(out.trim()); });
    bus.on('exit', (code) => reject(new Error(`dbus-daemon ended with ${code}`)));
  });
  const env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: address };
  const standin = spawn(standinBin, [], { env, stdio: ['ignore', 'pipe', 'inherit'] });
  await new Promise((resolve, reject) => {
    standin.stdout.on('data', (d) => String(d).includes('ready') && resolve());
    standin.on('exit', (code) => reject(new Error(`the stand-in Secret Service ended with ${code}`)));
  });
  const call = (method, ...args) => run('gdbus', ['call', '--session', '--dest', 'org.freedesktop.secrets',
    '--object-path', '/org/nimbrel/SecretStandIn', '--method', `org.nimbrel.SecretStandIn.${method}`, ...args], env);
  return {
    address,
    reset: (state) => assert.ok(call('Reset', state).ok),
    calls: () => call('Calls').out,
    stop() {
      standin.kill();
      bus.kill();
    },
  };
}

test('a sign-in the keyring cannot keep says why on the account tab, for a missing and for a locked keyring', async () => {
  assert.ok(standinBin, 'NIMBREL_SECRET_SERVICE_STANDIN names the stand-in Secret Service');
  const home = privateTree('account-keyring');
  const record = recordingBrowser(home);
  const keyring = await standinKeyring(home.root);
  const env = { NIMBREL_SERVICE_BASE: base, DBUS_SESSION_BUS_ADDRESS: keyring.address };
  const p = startProgram(home, env);
  const inSettings = (script) => control(home, { op: 'eval', label: 'settings', script }).then((a) => (a.ok ? a.value : undefined));
  try {
    await waitForControl(home);
    await waitForPages(home);
    // The user starts a sign-in on the account tab; the browser comes back with the deep link.
    const signIn = async (state, code, shot) => {
      keyring.reset(state);
      await doubleCall('/__double/account', { code, session_id: `final-${code}`, pelta_id: 'pid-k', email: 'kim@example.test', name: 'Kim' });
      await controlOk(home, { op: 'eval', label: 'main', script: 'await window.__NIMBREL__.core.invoke("open_settings_window", {}); return true;' });
      await until('the settings page', async () => (await inSettings('return document.documentElement.dataset.ready;')) === 'true', 30000);
      const seen = fs.existsSync(record) ? fs.readFileSync(record, 'utf8').length : 0;
      await inSettings('document.getElementById("tab-account").click(); document.querySelector("[data-login-provider=google]").click(); return true;');
      await until('the browser to be opened', () => fs.existsSync(record) && fs.readFileSync(record, 'utf8').length > seen);
      const link = launch([`nimbrel://adb2c/api/auth?code=${code}&state=S`], { ...home.env, ...env });
      await link.exited;
      // The window is built again for the sign-in's end, on the account's tab, with the reason.
      const status = await until('the failure on the account tab', () => inSettings(`const s = document.getElementById("account-status");
        return document.getElementById("tab-account").getAttribute("aria-selected") === "true" && !document.getElementById("panel-account").hidden &&
          !s.hidden && s.dataset.kind === "error" && s.textContent;`), 30000);
      screenshotRoot(shot);
      return status;
    };
    assert.equal(await signIn('missing-dismissed', 'CODE-k1', 'account-sign-in-no-keyring'), english.settingsWindow.loginNoKeyring);
    assert.match(keyring.calls(), /'CreateCollection default [^']*', 'Prompt /);
    assert.equal(await signIn('locked-dismissed', 'CODE-k2', 'account-sign-in-keyring-locked'), english.settingsWindow.loginKeyringLocked);
    assert.match(keyring.calls(), /'Unlock [^']*', 'Prompt /);
    // Nothing was stored; the sign-in buttons are there for the next try.
    assert.ok(!fs.existsSync(path.join(home.dataFolder, 'auth_session.json')));
    assert.equal(await inSettings('return document.getElementById("account-sign-in").hidden;'), false);
    assert.match(home.readLog(), /\[DeepLink\] Login error: Failed to protect the session id: no keyring: /);
    assert.match(home.readLog(), /\[DeepLink\] Login error: Failed to protect the session id: keyring locked: /);
  } finally {
    await stopProgram(p);
    keyring.stop();
    home.remove();
  }
});
