// The program's pages in the real engine, driven through WebKitWebDriver: the bridge, the grant,
// the page policy, local files, native events and deep links.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { programVersion } from './lib/harness.mjs';
import {
  control, controlOk, privateTree, stopPid, until, waitForControl, waitForPages, WebDriver,
} from './lib/webview.mjs';

let tree;
let driver;
let pid;

before(async () => {
  tree = privateTree('bridge');
  driver = await WebDriver.start(tree);
  // WebDriver starts the program itself (with --automation); the environment reaches it
  // through the driver.
  await driver.newSession();
  await waitForControl(tree);
  const state = await waitForPages(tree);
  pid = state.pid;
});

after(async () => {
  // The session's end leaves the program running: end it by its process id.
  if (driver) await driver.stop();
  if (pid) await stopPid(pid);
  tree.remove();
});

const readLog = () => tree.readLog();

test('a session reaches the declared main window, created before the session', async () => {
  const state = await controlOk(tree, { op: 'state' });
  const main = state.windows.find((w) => w.label === 'main');
  // The first view of the process, loaded before WebDriver connected.
  assert.equal(main.view, 1);
  assert.equal(driver.capabilities.browserName, 'Nimbrel');
  assert.equal(driver.capabilities.browserVersion, programVersion());
  const handles = await driver.handles();
  assert.ok(handles.length >= 9, `the session's own context and the eight windows (${handles.length})`);
  await driver.switchToLabel('main');
  assert.equal(await driver.url(), 'app://localhost/index.html');
  // The page's own script (the panel bundle) ran under the page policy.
  await until('the panel to render', () => driver.execute('return !!document.querySelector("main.panel")'));
  await controlOk(tree, { op: 'window', label: 'main', action: 'show' });
  await driver.run('await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));');
  await driver.saveScreenshot('main-window-webdriver');
});

test('a page calls a native command and gets its answer or its rejection', async () => {
  await driver.switchToLabel('main');
  const ok = await driver.run(`return await window.__NIMBREL__.core.invoke('record_frontend_log',
    { level: 'warn', target: 'e2e', message: 'hello from the panel' });`);
  assert.deepEqual(ok, { ok: true, value: null });
  await until('the page log line', () => readLog().includes('WARN frontend: [e2e] hello from the panel'));

  const unknown = await driver.run(`return await window.__NIMBREL__.core.invoke('get_clipz', {});`);
  assert.deepEqual(unknown, { ok: false, error: 'Command get_clipz not found' });
  const missing = await driver.run(`return await window.__NIMBREL__.core.invoke('record_frontend_log', { level: 'info' });`);
  assert.deepEqual(missing, {
    ok: false,
    error: 'invalid args `target` for command `record_frontend_log`: command record_frontend_log missing required key target',
  });
  const version = await driver.run(`return [await window.__NIMBREL__.app.getVersion(), await window.__NIMBREL__.app.getName()];`);
  assert.deepEqual(version, { ok: true, value: [programVersion(), 'Nimbrel'] });
});

test('a user-guide page that claims to be the settings window is refused autostart', async () => {
  await controlOk(tree, { op: 'build', label: 'user-guide', url: '/user-guide.html' });
  await controlOk(tree, { op: 'build', label: 'settings', url: '/settings.html?t=1' });
  await until('both pages to load', async () => {
    const s = await control(tree, { op: 'state' });
    return ['user-guide', 'settings'].every((l) => s.windows.some((w) => w.label === l && w.loaded));
  });
  await driver.switchToLabel('user-guide');
  const spoof = await driver.run(`
    const r = await fetch('app://localhost/__nimbrel_ipc__/plugin%3Aautostart%7Cenable?window=settings', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Window-Label': 'settings', 'Referer': 'app://localhost/settings.html' },
      body: JSON.stringify({ label: 'settings', windowLabel: 'settings' }),
    });
    let viaApi;
    try { await window.__NIMBREL__.autostart.enable(); viaApi = 'allowed'; } catch (e) { viaApi = e; }
    return [r.status, await r.json(), viaApi];`);
  assert.deepEqual(spoof.value, [400, 'Command plugin:autostart|enable not allowed by ACL',
    'Command plugin:autostart|enable not allowed by ACL']);
  // Page commands stay open to the user guide.
  const command = await driver.run(`return await window.__NIMBREL__.core.invoke('record_frontend_log',
    { level: 'info', target: 'guide', message: 'from the guide' });`);
  assert.deepEqual(command, { ok: true, value: null });

  // The settings window passes the grant.
  await driver.switchToLabel('settings');
  const settings = await driver.run('return await window.__NIMBREL__.autostart.isEnabled();');
  assert.deepEqual(settings, { ok: true, value: false });
  for (const label of ['user-guide', 'settings']) await controlOk(tree, { op: 'window', label, action: 'close' });
});

test('the page policy blocks an inline script without a listed hash while the page runs its own', async () => {
  await driver.switchToLabel('main');
  const result = await driver.run(`
    const violations = [];
    document.addEventListener('securitypolicyviolation', (e) => violations.push(e.effectiveDirective));
    const script = document.createElement('script');
    script.textContent = 'window.__inlineRan = true;';
    document.head.appendChild(script);
    await new Promise((r) => setTimeout(r, 200));
    const policy = (await fetch('/index.html')).headers.get('Content-Security-Policy');
    return [window.__inlineRan === true, violations, !!document.querySelector('main.panel'), policy];`);
  const [inlineRan, violations, panel, policy] = result.value;
  assert.equal(inlineRan, false);
  assert.deepEqual(violations, ['script-src-elem']);
  // The test build reports every violation into the log, where the page tests look for them.
  await until('the violation in the log', () => readLog().includes('ERROR frontend: [csp] policy violation: script-src-elem blocked inline'));
  assert.equal(panel, true);
  assert.match(policy, /script-src 'self' 'unsafe-inline' 'sha256-/);
});

test('each load of a page with inline styles carries a new nonce', async (t) => {
  await driver.switchToLabel('main');
  // Pages with inline styles get a nonce; the table may not hold such a page yet.
  const found = await driver.run(`
    for (const page of ['/settings.html', '/user-guide.html', '/preview.html', '/translate-hud.html',
                        '/recording-controls.html', '/screenshot-overlay.html']) {
      const r = await fetch(page);
      const policy = r.headers.get('Content-Security-Policy') || '';
      if (policy.includes("'nonce-")) return page;
    }
    return null;`);
  if (!found.value) {
    t.skip('no page of the embedded table has an inline style yet');
    return;
  }
  const nonces = await driver.run(`
    const nonceOf = async () => ((await fetch('${found.value}')).headers.get('Content-Security-Policy').match(/'nonce-([^']+)'/) || [])[1];
    return [await nonceOf(), await nonceOf()];`);
  assert.ok(nonces.value[0]);
  assert.notEqual(nonces.value[0], nonces.value[1]);
});

test('a canvas that drew a local image through the asset scheme exports', async () => {
  const downloads = path.join(tree.home, 'Downloads', 'shots');
  fs.mkdirSync(downloads, { recursive: true });
  const inside = path.join(downloads, 'frame one.png');
  const outside = path.join(tree.home, 'frame.png');
  // A 3x2 image: the test reads one of its pixels back from the canvas.
  assert.equal(spawnSync('convert', ['-size', '3x2', 'xc:#00ff00', inside]).status, 0);
  fs.copyFileSync(inside, outside);
  await driver.switchToLabel('main');
  const result = await driver.run(`
    const load = (file) => new Promise((ok) => {
      const img = new Image();
      img.crossOrigin = 'anonymous';
      img.onload = () => ok(img);
      img.onerror = () => ok(null);
      img.src = window.__NIMBREL__.core.convertFileSrc(file);
    });
    const img = await load(${JSON.stringify(inside)});
    const canvas = document.createElement('canvas');
    canvas.width = img.width; canvas.height = img.height;
    const ctx = canvas.getContext('2d');
    ctx.drawImage(img, 0, 0);
    const refused = await load(${JSON.stringify(outside)});
    const status = (await fetch(window.__NIMBREL__.core.convertFileSrc(${JSON.stringify(outside)}))).status;
    return [img.width, img.height, canvas.toDataURL('image/png').slice(0, 22),
            Array.from(ctx.getImageData(2, 1, 1, 1).data), refused === null, status];`);
  assert.deepEqual(result, { ok: true, value: [3, 2, 'data:image/png;base64,', [0, 255, 0, 255], true, 403] });
});

// A large file (sparse, with a marker at its end; 256 MiB, NIMBREL_BIG_ASSET_MIB for a measurement
// with more) read whole through the asset scheme: the body streams from the file, so the
// program's resident memory stays far below the file's size. The peak resident sizes before and
// after are printed as a figure; ranges still work.
test('a large local file streams through the asset scheme', async () => {
  const file = path.join(tree.home, 'Downloads', 'big video.bin');
  fs.mkdirSync(path.dirname(file), { recursive: true });
  const size = Number(process.env.NIMBREL_BIG_ASSET_MIB ?? 256) * 1024 * 1024;
  const marker = 'END-MARKER';
  const fd = fs.openSync(file, 'w');
  fs.ftruncateSync(fd, size);
  fs.writeSync(fd, marker, size - marker.length);
  fs.closeSync(fd);
  const peak = () => Number(/VmHWM:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
  const before = peak();
  await driver.switchToLabel('main');
  // Read in the page's background: a whole gigabyte takes longer than one WebDriver script may.
  await driver.run(`
    window.bigRead = null;
    (async () => {
      const url = window.__NIMBREL__.core.convertFileSrc(${JSON.stringify(file)});
      const response = await fetch(url);
      const reader = response.body.getReader();
      let total = 0;
      let tail = new Uint8Array(0);
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        total += value.length;
        const joined = new Uint8Array(tail.length + value.length);
        joined.set(tail); joined.set(value, tail.length);
        tail = joined.slice(-16);
      }
      const ranged = await fetch(url, { headers: { Range: 'bytes=${size - 16}-' } });
      const open = await fetch(url, { headers: { Range: 'bytes=100-' } });
      window.bigRead = [response.status, total, new TextDecoder().decode(tail.slice(-10)),
        ranged.status, ranged.headers.get('Content-Range'), new TextDecoder().decode(new Uint8Array(await ranged.arrayBuffer())).slice(-10),
        open.status, open.headers.get('Content-Range'), (await open.arrayBuffer()).byteLength];
    })().catch((e) => { window.bigRead = String(e); });
    return 1;`);
  const result = { ok: true, value: await until('the whole file read', () => driver.execute('return window.bigRead'), 240000, 500) };
  const after = peak();
  console.log(`asset scheme, ${size} byte file read whole: program peak RSS ${Math.round(before / 1024)} MiB before, ` +
    `${Math.round(after / 1024)} MiB after`);
  fs.rmSync(file);
  assert.deepEqual(result, { ok: true, value: [200, size, marker, 206, `bytes ${size - 16}-${size - 1}/${size}`,
    marker, 206, `bytes 100-${100 + 8 * 1024 * 1024 - 1}/${size}`, 8 * 1024 * 1024] });
});

test('native events reach listening pages; a page cannot emit one', async () => {
  await driver.switchToLabel('main');
  await driver.run(`window.heard = []; await window.__NIMBREL__.event.listen('e2e-news', (e) => window.heard.push(e.payload)); return 1;`);
  await controlOk(tree, { op: 'emit', event: 'e2e-news', payload: { n: 1 } });
  await controlOk(tree, { op: 'emit', event: 'e2e-news', payload: { n: 2 }, target: 'translate-hud' });
  await controlOk(tree, { op: 'emit', event: 'e2e-news', payload: { n: 3 }, target: 'main' });
  await until('both events for main', async () => (await driver.execute('return window.heard.length')) === 2);
  assert.deepEqual(await driver.execute('return window.heard'), [{ n: 1 }, { n: 3 }]);
  const emit = await driver.run(`return await window.__NIMBREL__.event.emit('deep-link://new-url', ['nimbrel://forged']);`);
  assert.deepEqual(emit, { ok: false, error: 'Command plugin:event|emit not allowed by ACL' });
});

test('opening a nimbrel link reaches the running program as a deep-link event', async () => {
  await driver.switchToLabel('main');
  await driver.run(`window.links = []; await window.__NIMBREL__.event.listen('deep-link://new-url', (e) => window.links.push(e.payload)); return 1;`);
  const opened = spawnSync('gio', ['open', 'nimbrel://auth/callback?code=e2e'], { env: tree.env, encoding: 'utf8', timeout: 20000 });
  assert.equal(opened.status, 0, opened.stderr);
  await until('the deep-link event', async () => (await driver.execute('return window.links.length')) === 1);
  assert.deepEqual(await driver.execute('return window.links'), [['nimbrel://auth/callback?code=e2e']]);
  const current = await driver.run('return await window.__NIMBREL__.deepLink.getCurrent();');
  assert.deepEqual(current, { ok: true, value: ['nimbrel://auth/callback?code=e2e'] });
  // The link started a second launch, which handed it to the running program; the line is
  // written after the link's event, so it is waited for.
  await until('the second launch in the log', async () => /\[App\] Second launch handed over 2 argument\(s\)/.test(readLog()));
});
