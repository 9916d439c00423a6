// The settings window and the user guide in the real engine, driven through WebKitWebDriver and
// real X input: instant apply into settings.json, hotkeys moved on the X server, language and
// theme across windows, autostart entries, and screenshots of the window as test artefacts.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import {
  binary, controlOk, openWindow, privateTree, stopPid, until, waitForControl, waitForPages, WebDriver, xWindow,
} from './lib/webview.mjs';

const grabHolder = process.env.NIMBREL_GRAB_HOLDER;

let tree;
let driver;
let pid;
let settingsFile;

// A stored record whose translation values and ignored applications a save must not touch:
// texts with escapes, a CR LF prompt and non-ASCII names, in the file's own layout.
const SEEDED = [
  '{',
  '  "hotkey": "Shift+CmdOrCtrl+V",',
  '  "max_clips": 500,',
  '  "ignored_apps": [',
  '    "KeePassXC",',
  '    "Bitwarden \\"Beta\\"",',
  '    "Gestionnaire de mots de passe — ÉTÉ"',
  '  ],',
  '  "screenshot_hotkey": "Shift+CmdOrCtrl+A",',
  '  "font_size": 14,',
  '  "recording_hotkey": "Shift+CmdOrCtrl+R",',
  '  "scroll_capture_hotkey": "Shift+CmdOrCtrl+S",',
  '  "sync_enabled": false,',
  '  "client_id": "5f0c2b2e-3c1a-4d7e-9a51-0c3a9f1e2b44",',
  // Kept to the tray: the test opens the settings window itself.
  '  "tray_only": true,',
  '  "show_on_copy": false,',
  '  "translate_model": "e2e-model",',
  '  "translate_prompt": "Line one\\r\\nLine \\"two\\"\\twith a tab\\u0001",',
  '  "translate_first_language": "ja-JP",',
  '  "translate_second_language": "de-DE",',
  '  "translate_selection_hotkey": "CmdOrCtrl+Alt+T",',
  '  "translate_silent_hotkey": "CmdOrCtrl+Alt+Y",',
  '  "language": "system",',
  '  "translate_popup_positions": {},',
  '  "last_save_dir": null',
  '}',
].join('\n');

const readSettings = () => fs.readFileSync(settingsFile, 'utf8');
const settingsJson = () => JSON.parse(readSettings());

// The exact text of one member of the pretty file, from its key to the end of its value.
function memberText(text, key) {
  const start = text.indexOf(`  "${key}": `);
  assert.ok(start >= 0, `${key} in settings.json`);
  const next = text.indexOf('\n  "', start + 1);
  return text.slice(start, next < 0 ? text.length : next);
}

const readLog = () => tree.readLog();

async function settingsReady() {
  await driver.switchToLabel('settings');
  await until('the settings page to finish its start', async () => (await driver.execute(
    'return document.documentElement.dataset.ready === "true" && document.getElementById("version-label").textContent.includes("0.19")')) === true);
}

const click = (selector) => driver.run(`document.querySelector(${JSON.stringify(selector)}).click(); return 1;`);

// Whether another X client can take the key combination now (it cannot while a program holds it).
function grabbable(keysym, ...mods) {
  return new Promise((resolve, reject) => {
    const holder = spawn(grabHolder, [keysym, ...mods], { stdio: ['pipe', 'pipe', 'inherit'] });
    let out = '';
    holder.stdout.on('data', (d) => {
      out += d;
      if (out.includes('\n')) {
        holder.stdin.end();
        resolve(out.startsWith('held'));
      }
    });
    holder.on('error', reject);
  });
}

function xdotool(...args) {
  const r = spawnSync('xdotool', args, { encoding: 'utf8', env: process.env });
  assert.equal(r.status, 0, r.stderr);
}

before(async () => {
  tree = privateTree('settings');
  fs.mkdirSync(tree.dataFolder, { recursive: true });
  settingsFile = path.join(tree.dataFolder, 'settings.json');
  fs.writeFileSync(settingsFile, SEEDED);
  driver = await WebDriver.start(tree);
  await driver.newSession();
  await waitForControl(tree);
  pid = (await waitForPages(tree)).pid;
  await openWindow(tree, 'settings', '/settings.html?t=1', 820, 640);
  await settingsReady();
});

after(async () => {
  if (driver) await driver.stop();
  if (pid) await stopPid(pid);
  tree.remove();
});

test('without the translation commands, Show on Copy leaves ignored_apps and the translation keys byte-identical', async () => {
  const before = readSettings();
  await click('#show-on-copy');
  await until('show_on_copy in settings.json', () => settingsJson().show_on_copy === true);
  const afterSave = readSettings();
  for (const key of ['ignored_apps', 'translate_model', 'translate_prompt', 'translate_first_language',
    'translate_second_language', 'translate_selection_hotkey', 'translate_silent_hotkey', 'max_clips', 'font_size']) {
    assert.equal(memberText(afterSave, key), memberText(before, key), key);
  }
  await click('#show-on-copy');
  await until('show_on_copy off again', () => settingsJson().show_on_copy === false);
});

test('a hotkey recorded in the settings window moves the grab on the X server and lands in settings.json', async () => {
  assert.ok(grabHolder, 'NIMBREL_GRAB_HOLDER names the grab helper');
  assert.equal(await grabbable('v', 'control', 'shift'), false, 'the program holds the stored hotkey');
  await controlOk(tree, { op: 'window', label: 'settings', action: 'focus' });
  await click('#tab-shortcuts');
  await click('[data-hotkey="hotkey"]');
  await until('the field to record', async () => (await driver.execute(
    'return document.querySelector(\'[data-hotkey="hotkey"]\').classList.contains("recording")')) === true);
  // Real key presses into the focused window: a lone Shift first (capture waits), then the chord.
  xdotool('key', '--clearmodifiers', 'shift');
  xdotool('key', '--clearmodifiers', 'ctrl+alt+k');
  await until('the new hotkey in settings.json', () => settingsJson().hotkey === 'CmdOrCtrl+Alt+K');
  assert.equal(await driver.execute('return document.querySelector(\'[data-hotkey="hotkey"]\').textContent'), 'Ctrl + Alt + K');
  await until('the program to hold the new combination', async () => !(await grabbable('k', 'control', 'alt')));
  assert.equal(await grabbable('v', 'control', 'shift'), true, 'the old combination is free again');
});

test('the recorded hotkey toggles the panel and the old one no longer does', async () => {
  const main = (await controlOk(tree, { op: 'state' })).windows.find((w) => w.label === 'main');
  xdotool('key', '--clearmodifiers', 'ctrl+alt+k');
  await until('the panel to show', () => xWindow(main.xid)?.mapped);
  // A second press within the toggle's grace period after a show does nothing by design.
  await new Promise((r) => setTimeout(r, 500));
  xdotool('key', '--clearmodifiers', 'ctrl+alt+k');
  await until('the panel to hide', () => !xWindow(main.xid)?.mapped);
  xdotool('key', '--clearmodifiers', 'ctrl+shift+v');
  await new Promise((r) => setTimeout(r, 500));
  assert.equal(xWindow(main.xid).mapped, false);
});

test('↺ restores the default hotkey', async () => {
  await driver.run(`document.querySelector('[data-hotkey-restore="hotkey"]').dispatchEvent(new MouseEvent('mousedown', { bubbles: true, cancelable: true })); return 1;`);
  await until('the default hotkey in settings.json', () => settingsJson().hotkey === 'Shift+CmdOrCtrl+V');
  await until('the program to hold the default again', async () => !(await grabbable('v', 'control', 'shift')));
});

// Another program's hotkey: holds the combination until released.
async function holdCombination(keysym, ...mods) {
  const holder = spawn(grabHolder, [keysym, ...mods], { stdio: ['pipe', 'pipe', 'inherit'] });
  const said = await new Promise((resolve, reject) => {
    let out = '';
    holder.stdout.on('data', (d) => { out += d; if (out.includes('\n')) resolve(out.trim()); });
    holder.on('error', reject);
  });
  assert.equal(said, 'held', 'the other program took the combination');
  return () => holder.stdin.end();
}

const fieldState = () => driver.execute(`
  const field = document.querySelector('[data-hotkey="hotkey"]');
  const note = document.querySelector('[data-hotkey-error="hotkey"]');
  return { text: field.textContent, recording: field.classList.contains('recording'), note: note && !note.hidden ? note.textContent : null };`);

test('a combination another program holds reaches the recording field; saving it shows the service\'s text', async () => {
  const release = await holdCombination('j', 'control', 'alt');
  try {
    await controlOk(tree, { op: 'window', label: 'settings', action: 'focus' });
    await click('#tab-shortcuts');
    await click('[data-hotkey="hotkey"]');
    await until('the field to record', async () => (await fieldState()).recording === true);
    xdotool('key', '--clearmodifiers', 'ctrl+alt+j');
    const state = await until('the refusal under the field', async () => { const s = await fieldState(); return s.note && s; });
    assert.match(state.note, /^The hotkey .*J is already used by another application$/);
    await until('the field to show the hotkey that stays', async () => (await fieldState()).text === 'Shift + Ctrl + V');
    assert.equal(settingsJson().hotkey, 'Shift+CmdOrCtrl+V');
    assert.equal(await grabbable('v', 'control', 'shift'), false, 'the program still holds its hotkey');

    // Escape leaves a recording and gives the keyboard back: the other program's combination is
    // its own again (a key pressed now does not reach the page).
    await click('[data-hotkey="hotkey"]');
    await until('the field to record again', async () => (await fieldState()).recording === true);
    xdotool('key', '--clearmodifiers', 'Escape');
    await until('the recording to end', async () => (await fieldState()).recording === false);
    await driver.run(`window.__keysAfterEscape = 0; document.addEventListener('keydown', (e) => { if (e.code === 'KeyJ') window.__keysAfterEscape += 1; }, true); return 1;`);
    await new Promise((r) => setTimeout(r, 300));
    xdotool('key', '--clearmodifiers', 'ctrl+alt+j');
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(await driver.execute('return window.__keysAfterEscape'), 0, 'the page still held the keyboard');
    assert.equal((await fieldState()).text, 'Shift + Ctrl + V');
  } finally {
    release();
  }
});

test('an edit of Ignored Apps is stored and read back by the program', async () => {
  await driver.run(`
    const input = document.getElementById('ignored-apps');
    input.value = 'KeePassXC,  Vault App , ,Bitwarden "Beta"';
    input.dispatchEvent(new Event('change', { bubbles: true }));
    return 1;`);
  await until('the new list in settings.json', () => JSON.stringify(settingsJson().ignored_apps) === JSON.stringify(['KeePassXC', 'Vault App', 'Bitwarden "Beta"']));
  const reply = await driver.run(`return (await window.__NIMBREL__.core.invoke('get_settings')).ignored_apps;`);
  assert.deepEqual(reply.value, ['KeePassXC', 'Vault App', 'Bitwarden "Beta"']);
});

// Copies text with xclip, which keeps serving it until the test ends it.
const copiers = [];
function copy(text) {
  const xclip = spawn('xclip', ['-quiet', '-selection', 'clipboard'], { stdio: ['pipe', 'ignore', 'ignore'] });
  xclip.stdin.end(text);
  copiers.push(xclip);
}

async function setIgnoredApps(text, expected) {
  await driver.switchToLabel('settings');
  await driver.run(`
    const input = document.getElementById('ignored-apps');
    input.value = ${JSON.stringify(text)};
    input.dispatchEvent(new Event('change', { bubbles: true }));
    return 1;`);
  await until('the list in settings.json', () => JSON.stringify(settingsJson().ignored_apps) === JSON.stringify(expected));
}

const clipsMatching = async (query) => (await driver.run(
  `return await window.__NIMBREL__.core.invoke('search_clips', { query: ${JSON.stringify(query)} });`)).value;

test('the next copy while an ignored application is in front is not recorded', async () => {
  // The settings window is in front while xclip copies: the program itself is the application.
  await controlOk(tree, { op: 'window', label: 'settings', action: 'focus' });
  await setIgnoredApps('Vault, nimbrel', ['Vault', 'nimbrel']);
  const ignored = `ignored-copy-${Date.now()}`;
  copy(ignored);
  await until('the monitor to drop the copy', () => readLog().includes('[clipboard] dropping change from ignored app: nimbrel'));
  assert.deepEqual(await clipsMatching(ignored), []);

  await setIgnoredApps('Vault', ['Vault']);
  const recorded = `recorded-copy-${Date.now()}`;
  copy(recorded);
  await until('the copy to be recorded', async () => (await clipsMatching(recorded)).length === 1);
  for (const c of copiers) c.kill();
});

test('Launch at Login writes an autostart entry the desktop accepts and removes it again', async () => {
  const entry = path.join(tree.env.XDG_CONFIG_HOME, 'autostart', 'com.tarnwick.nimbrel.desktop');
  assert.equal(fs.existsSync(entry), false);
  await click('#launch-at-login');
  await until('the autostart entry', () => fs.existsSync(entry));
  const text = fs.readFileSync(entry, 'utf8');
  assert.match(text, new RegExp(`^Exec=${fs.realpathSync(binary).replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`, 'm'));
  const validation = spawnSync('desktop-file-validate', [entry], { encoding: 'utf8' });
  assert.equal(validation.status, 0, validation.stdout + validation.stderr);
  assert.equal(validation.stdout + validation.stderr, '');
  assert.equal((await driver.run(`return await window.__NIMBREL__.autostart.isEnabled();`)).value, true);
  await click('#launch-at-login');
  await until('the entry to be removed', () => !fs.existsSync(entry));
});

test('a theme chosen in the settings window recolours the open user guide at once', async () => {
  await openWindow(tree, 'user-guide', '/user-guide.html', 720, 860);
  await driver.switchToLabel('user-guide');
  await until('the guide to be filled', async () => (await driver.execute('return document.querySelector("#getting-started h2").textContent')) === 'Getting Started');
  await driver.switchToLabel('settings');
  await click('[data-theme-choice="dark"]');
  await driver.switchToLabel('user-guide');
  await until('the guide to turn dark', async () => (await driver.execute('return document.documentElement.dataset.theme')) === 'dark');
  await driver.switchToLabel('settings');
  await click('[data-theme-choice="light"]');
  await driver.switchToLabel('user-guide');
  await until('the guide to turn light', async () => (await driver.execute('return document.documentElement.dataset.theme')) === 'light');
});

test('the guide\'s sidebar follows the section being read', async () => {
  await driver.switchToLabel('user-guide');
  const activeAfterClick = async (id) => {
    await driver.run(`document.querySelector('[data-section="${id}"]').click(); return 1;`);
    return until(`${id} to become the active link`, async () => (await driver.execute(
      'return document.querySelector(".nav-link.active").dataset.section')) === id && id);
  };
  // Down, to the last section (which never reaches the top of the column), and back up.
  for (const id of ['screenshot', 'translation', 'settings', 'clipboard-panel']) assert.equal(await activeAfterClick(id), id);
  // The pictures of the windows that exist are part of the guide; those not made yet are left out.
  try {
    assert.deepEqual(await driver.execute('return [...document.querySelectorAll("[data-guide-image]")].map((f) => [f.dataset.guideImage, f.querySelector("img").naturalWidth])'),
      [['panel-overview', 1136], ['panel-cards', 790], ['search', 1922], ['screenshot-editor', 734], ['recording-controls', 540],
        ['scroll-capture-select', 1810], ['scroll-capture-result', 970], ['preview', 736], ['settings', 582]]);
  } finally {
    await controlOk(tree, { op: 'window', label: 'user-guide', action: 'close' });
  }
});

// Lets the page finish its transitions and paint before a screenshot.
const settle = () => driver.run('await new Promise((r) => setTimeout(r, 400)); await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return 1;');

test('screenshots of the settings window, light and dark', async () => {
  await controlOk(tree, { op: 'window', label: 'settings', action: 'focus' });
  await driver.switchToLabel('settings');
  for (const theme of ['light', 'dark']) {
    await click(`[data-theme-choice="${theme}"]`);
    for (const tab of ['general', 'shortcuts']) {
      await click(`#tab-${tab}`);
      await settle();
      const file = await driver.saveScreenshot(`settings-${theme}-${tab}`);
      assert.ok(fs.statSync(file).size > 10000, file);
    }
  }
  await click('[data-theme-choice="light"]');
  await click('#tab-general');
});

test('switching the language reloads the page right to left, reloads the open guide and tells the program', async () => {
  await openWindow(tree, 'user-guide', '/user-guide.html', 720, 860);
  await driver.switchToLabel('main');
  await driver.run(`window.languages = []; await window.__NIMBREL__.event.listen('language-changed', (e) => window.languages.push(e.payload)); return 1;`);
  await driver.switchToLabel('settings');
  await driver.run(`window.__beforeReload = true;
    const select = document.getElementById('language-select');
    select.value = 'he-IL';
    select.dispatchEvent(new Event('change', { bubbles: true }));
    return 1;`);
  await until('the page to reload in Hebrew', async () => {
    const [lang, dir, marker, ready] = await driver.execute(
      'return [document.documentElement.lang, document.documentElement.dir, window.__beforeReload === true, document.documentElement.dataset.ready]');
    return lang === 'he-IL' && dir === 'rtl' && !marker && ready === 'true';
  });
  assert.equal(settingsJson().language, 'he-IL');
  assert.equal(await driver.execute('return document.getElementById("language-select").value'), 'he-IL');
  assert.equal(await driver.execute('return document.getElementById("tab-general").textContent.trim()'), 'כללי');
  await until('the version label', async () => (await driver.execute('return document.getElementById("version-label").textContent')).includes('0.19'));
  await settle();
  await driver.saveScreenshot('settings-light-rtl');
  await driver.switchToLabel('main');
  await until('language-changed in the panel', async () => (await driver.execute('return window.languages')).includes('he-IL'));
  await driver.switchToLabel('user-guide');
  await until('the guide to reload in Hebrew', async () => (await driver.execute(
    'return [document.documentElement.lang, document.documentElement.dir, document.querySelector("#shortcuts h2").textContent]'))
    .join('|') === 'he-IL|rtl|קיצורי מקשים');
  await controlOk(tree, { op: 'window', label: 'user-guide', action: 'focus' });
  await driver.run('await new Promise((r) => setTimeout(r, 400)); return 1;');
  await driver.saveScreenshot('user-guide-light-rtl');
  await controlOk(tree, { op: 'window', label: 'user-guide', action: 'close' });

  await driver.switchToLabel('settings');
  await driver.run(`const select = document.getElementById('language-select');
    select.value = 'system';
    select.dispatchEvent(new Event('change', { bubbles: true }));
    return 1;`);
  await until('the page back in the system language', async () => (await driver.execute(
    'return document.documentElement.dir === "ltr" && document.documentElement.dataset.ready === "true"')) === true);
  assert.equal(settingsJson().language, 'system');
});

// The tray menu's language is checked on the fake platform (tests/app/tray_test.cpp): a system
// tray gives no way to read its menu back.

test('no page reported a content-security-policy violation', () => {
  const reports = readLog().split('\n').filter((l) => l.includes('[csp] policy violation'));
  assert.deepEqual(reports, []);
});
