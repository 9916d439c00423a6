// Translation end to end against the loopback service double: text selected in a GTK text field,
// the translation hotkey opens the popup on the pointer's monitor and streams the translation in;
// Copy puts it on the clipboard, Replace puts it over the selection; the silent hotkey replaces
// the selection in place with the HUD showing meanwhile; the user's clipboard is what it was
// before each flow. Signed out, the Translation tab is locked and the popup asks to sign in.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';

import { launch } from './lib/harness.mjs';
import { sql } from './lib/panel.mjs';
import {
  artifacts, control, controlOk, privateTree, run, startProgram, stopProgram, until, waitForControl, waitForPages,
} from './lib/webview.mjs';
import { callDouble, startDouble } from './lib/service_double.mjs';
import { openTerminal } from './lib/paste_windows.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const pasteTargetBin = process.env.NIMBREL_PASTE_TARGET;
const clipboardOwnerBin = process.env.NIMBREL_CLIPBOARD_OWNER;
const copySourceBin = process.env.NIMBREL_COPY_SOURCE;
const SELECTION_HOTKEY = 'ctrl+alt+t';
const SILENT_HOTKEY = 'ctrl+alt+r';

let tree;
let program;
let double;
let base;
let target;
let targetXid;
let statusFile;
const owners = [];


const doubleCall = (pathName, body) => callDouble(base, pathName, body);

const evalIn = async (label, script) => (await controlOk(tree, { op: 'eval', label, script })).value;
const tryEval = (label, script) => control(tree, { op: 'eval', label, script }).then((a) => (a.ok ? a.value : undefined));
const key = (...keys) => run('xdotool', ['key', '--clearmodifiers', ...keys]);

function fieldText() {
  try {
    const line = fs.readFileSync(statusFile, 'utf8');
    return line.startsWith('text ') ? line.slice(5) : null;
  } catch {
    return null;
  }
}

// Owns the clipboard with the text, as a user's copy in another application does. The text must
// differ from the clipboard's: the wait below then sees the new owner itself (an xclip that takes
// the clipboard late would otherwise replace the translation in the middle of a flow).
async function userCopy(text) {
  assert.notEqual(clipboardText(), text, 'each user copy has its own text');
  const owner = spawn('xclip', ['-selection', 'clipboard', '-quiet'], { stdio: ['pipe', 'ignore', 'ignore'] });
  owner.stdin.end(text);
  owners.push(owner);
  await until('the user clipboard', () => run('xclip', ['-o', '-selection', 'clipboard']).out === text, 5000);
}

const clipboardText = () => run('xclip', ['-o', '-selection', 'clipboard']).out;

// Every target the clipboard offers with its bytes (hexadecimal), but the ones that describe the
// selection rather than hold its content.
const SELECTION_TARGETS = new Set(['TARGETS', 'TIMESTAMP', 'MULTIPLE', 'SAVE_TARGETS']);
function clipboardOffer() {
  const targets = run('xclip', ['-o', '-selection', 'clipboard', '-t', 'TARGETS']).out.split('\n')
    .filter((t) => t && !SELECTION_TARGETS.has(t)).sort();
  return Object.fromEntries(targets.map((t) => {
    const r = spawnSync('xclip', ['-o', '-selection', 'clipboard', '-t', t]);
    return [t, r.status === 0 ? r.stdout.toString('hex') : `unreadable: ${r.stderr}`];
  }));
}

// Types the text into the field and selects all of it.
async function selectInField(text) {
  run('xdotool', ['windowactivate', '--sync', String(targetXid)]);
  key('ctrl+a', 'BackSpace');
  run('xdotool', ['type', '--delay', '5', text]);
  await until('the typed text', () => fieldText() === text, 5000);
  key('ctrl+a');
  await until('the selection', () => run('xclip', ['-o', '-selection', 'primary']).out === text, 5000);
}

function popupGeometry() {
  const ids = run('xdotool', ['search', '--onlyvisible', '--name', '^Translate$']).out.trim().split('\n').filter(Boolean);
  if (ids.length === 0) return null;
  const out = run('xdotool', ['getwindowgeometry', ids[0]]).out;
  const m = /Position: (-?\d+),(-?\d+)/.exec(out);
  return m ? { id: ids[0], x: Number(m[1]), y: Number(m[2]) } : null;
}

const popupText = () => tryEval('translate-popup', 'return document.getElementById("target-text").textContent;');

function screenshot(name) {
  fs.mkdirSync(artifacts, { recursive: true });
  run('import', ['-window', 'root', path.join(artifacts, `${name}.png`)]);
}

before(async () => {
  assert.ok(pasteTargetBin, 'NIMBREL_PASTE_TARGET names the GTK field helper');
  ({ child: double, base } = await startDouble());
  // Slow pieces, so the popup can be seen painting them one by one.
  await doubleCall('/__double/translate', { piece_chars: 4, delay_ms: 150 });
  tree = privateTree('translate', {
    settings: { translate_selection_hotkey: 'CmdOrCtrl+Alt+T', translate_silent_hotkey: 'CmdOrCtrl+Alt+R' },
  });
  const apps = path.join(tree.env.XDG_DATA_HOME, 'applications');
  fs.mkdirSync(apps, { recursive: true });
  const recorder = path.join(tree.root, 'browser.sh');
  fs.writeFileSync(recorder, '#!/bin/sh\nexit 0\n', { mode: 0o755 });
  fs.writeFileSync(path.join(apps, 'test-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Test Browser\nExec=${recorder} %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\n`);
  fs.writeFileSync(path.join(tree.env.XDG_CONFIG_HOME, 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/https=test-browser.desktop\nx-scheme-handler/http=test-browser.desktop\n');
  statusFile = path.join(tree.root, 'field-status');
  target = spawn(pasteTargetBin, [statusFile], { stdio: ['ignore', 'ignore', 'inherit'] });
  const ready = await until('the text field', () => {
    try {
      const line = fs.readFileSync(statusFile, 'utf8');
      return line.startsWith('ready ') && line;
    } catch {
      return false;
    }
  });
  targetXid = Number(ready.slice(6));
  program = startProgram(tree, { NIMBREL_SERVICE_BASE: base });
  await waitForControl(tree);
  await waitForPages(tree);
});

after(async () => {
  // The flows' log lines, for a failure's reader.
  for (const f of fs.existsSync(tree.logDir) ? fs.readdirSync(tree.logDir) : []) {
    try {
      const lines = fs.readFileSync(path.join(tree.logDir, f), 'utf8').split('\n').filter((l) => /\[(Translate|Selection|Paste|Clipboard)|WARN|ERROR/.test(l));
      if (lines.length) console.log(lines.join('\n'));
    } catch { /* a folder */ }
  }
  for (const o of owners) o.kill();
  if (program) await stopProgram(program);
  if (target) target.kill();
  if (double) double.kill();
  tree?.remove();
});

test('signed out: the Translation tab is locked and the hotkey asks to sign in', async () => {
  await evalIn('main', 'await window.__NIMBREL__.core.invoke("open_settings_window", {}); return true;');
  await until('the settings page', async () => (await tryEval('settings', 'return document.documentElement.dataset.ready === "true";')) === true);
  await until('the locked tab', async () => (await tryEval('settings',
    'return !document.getElementById("translation-login-banner").hidden && document.getElementById("translation-fields").disabled;')) === true);
  await evalIn('settings', 'document.getElementById("tab-translation").click(); return true;');
  await evalIn('settings', 'await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true;');
  screenshot('translate-settings-tab-signed-out');
  await evalIn('main', 'await window.__NIMBREL__.core.invoke("close_settings_window", {}); return true;');

  await selectInField('hello world');
  const pressed = Date.now();
  key(SELECTION_HOTKEY);
  await until('the popup', () => popupGeometry(), 20000, 10);
  console.log(`hotkey -> popup visible: ${Date.now() - pressed} ms (first request, builds the window)`);
  await until('the sign-in prompt', async () => (await tryEval('translate-popup',
    'return !!document.getElementById("login-prompt");')) === true, 20000);
  const log = await doubleCall('/__double/log');
  assert.equal(log.filter((r) => r.path === '/api/nimbrel/translate').length, 0, 'nothing is sent signed out');
  screenshot('translate-popup-signed-out');
  await evalIn('translate-popup', 'await window.__NIMBREL__.core.invoke("translate_hide_popup", {}); return true;');

  // The silent hotkey says the same in its HUD, and leaves the clipboard alone.
  await selectInField('hello world');
  const clipBefore = clipboardText();
  key(SILENT_HOTKEY);
  await until('the HUD sign-in hint', async () => (await tryEval('translate-hud',
    'return document.getElementById("pill").classList.contains("visible") && document.getElementById("message").textContent;')) === 'Log in to use translation', 10000, 20);
  screenshot('translate-hud-signed-out');
  assert.equal(clipboardText(), clipBefore);
  assert.equal((await doubleCall('/__double/log')).filter((r) => r.path === '/api/nimbrel/translate').length, 0);
});

test('the hotkey streams the translation into the popup; Copy and Replace use it', async () => {
  // Sign in through the deep link.
  await doubleCall('/__double/account',
    { code: 'CODE-tx-1', session_id: 'SESSION-tx-1', pelta_id: 'pid-tx', email: 'tx@example.test', name: 'T X' });
  await evalIn('main', 'await window.__NIMBREL__.core.invoke("auth_login", { provider: "google" }); return true;');
  const second = launch(['nimbrel://adb2c/api/auth?code=CODE-tx-1&state=S1'], { ...tree.env, NIMBREL_SERVICE_BASE: base });
  await second.exited;
  await until('signed in', async () => (await evalIn('main',
    'return (await window.__NIMBREL__.core.invoke("get_auth_status", {})).is_logged_in;')) === true, 30000);
  await evalIn('main', 'await window.__NIMBREL__.core.invoke("close_settings_window", {}); return true;').catch(() => {});

  await evalIn('translate-popup', `
    window.__seen = [];
    const target = document.getElementById('target-text');
    new MutationObserver(() => {
      const text = target.textContent;
      if (text.startsWith('Traducido') && window.__seen.at(-1) !== text) window.__seen.push(text);
    }).observe(target, { subtree: true, childList: true, characterData: true });
    // The first piece of text: when the page got it, and the frame that shows it (the page's own
    // listener, registered first, has put it into the card by then).
    window.__firstChunk = null;
    window.__NIMBREL__.event.listen('translate:chunk', () => {
      if (window.__firstChunk) return;
      const first = { got: performance.now() };
      window.__firstChunk = first;
      requestAnimationFrame(() => { first.painted = performance.now(); });
    });
    return true;`);
  await userCopy('the user clip');
  await selectInField('hello world');
  run('xdotool', ['mousemove', '300', '300']);
  const pressed = Date.now();
  key(SELECTION_HOTKEY);
  await until('the popup', () => popupGeometry(), 20000, 10);
  console.log(`hotkey -> popup visible: ${Date.now() - pressed} ms (window already built)`);
  // 96 px from the monitor's top-left corner at scale 1 (the window manager may map it first).
  const shown = await until('the popup placed', () => { const g = popupGeometry(); return g && g.x === 96 && g.y === 96 && g; }, 5000);
  assert.deepEqual([shown.x, shown.y], [96, 96]);
  await until('the whole translation', async () => (await popupText()) === 'Traducido: hello world', 20000);
  // Every state the translation card went through, as the page painted it.
  const seen = await evalIn('translate-popup', 'return window.__seen;');
  assert.ok(seen.length >= 3, `the translation arrived piece by piece (${seen.join(' | ')})`);
  const first = await evalIn('translate-popup', 'return window.__firstChunk;');
  console.log(`first chunk received -> painted: ${(first.painted - first.got).toFixed(1)} ms`);
  assert.equal(seen.at(-1), 'Traducido: hello world');
  assert.equal(await evalIn('translate-popup', 'return document.getElementById("source-text").textContent;'), 'hello world');
  assert.equal(clipboardText(), 'the user clip', 'reading the selection left the clipboard alone');
  screenshot('translate-popup-streamed');

  // Copy is enabled once the stream has ended, which may come a moment after the last text.
  await until('Copy enabled', async () => (await tryEval('translate-popup', 'return !document.getElementById("copy-target").disabled;')) === true);
  await evalIn('translate-popup', 'document.getElementById("copy-target").click(); return true;');
  await until('the translation on the clipboard', () => clipboardText() === 'Traducido: hello world', 5000);

  await userCopy('the user clip 2');
  await until('Replace enabled', async () => (await tryEval('translate-popup', 'return !document.getElementById("replace").disabled;')) === true);
  await evalIn('translate-popup', 'document.getElementById("replace").click(); return true;');
  await until('the replaced field', () => fieldText() === 'Traducido: hello world', 10000);
  await until('the user clip back', () => clipboardText() === 'the user clip 2', 5000);
  assert.equal(popupGeometry(), null, 'the popup hides after Replace');
});

test('a dragged popup opens at its new place next time', async () => {
  await selectInField('second request');
  key(SELECTION_HOTKEY);
  const shown = await until('the popup', () => popupGeometry(), 20000);
  run('xdotool', ['windowmove', shown.id, '400', '250']);
  await until('the moved popup', () => { const g = popupGeometry(); return g && g.x === 400 && g.y === 250; }, 5000);
  await evalIn('translate-popup', 'await window.__NIMBREL__.core.invoke("translate_hide_popup", {}); return true;');
  await until('hidden', () => popupGeometry() === null, 5000);
  await selectInField('third request');
  key(SELECTION_HOTKEY);
  const again = await until('the popup again at the dragged place', () => { const g = popupGeometry(); return g && g.x === 400 && g.y === 250 && g; }, 20000);
  assert.deepEqual([again.x, again.y], [400, 250]);
  await until('its translation', async () => (await popupText()) === 'Traducido: third request', 20000);
  await evalIn('translate-popup', 'await window.__NIMBREL__.core.invoke("translate_hide_popup", {}); return true;');
});

test('text selected in an xterm is translated without interrupting its shell', async () => {
  const interrupted = path.join(tree.root, 'xterm-interrupted');
  const alive = path.join(tree.root, 'xterm-alive');
  // The shell notes a SIGINT (what a Ctrl+C in the terminal would send) and keeps ticking.
  const script = `trap 'echo int > ${interrupted}' INT; echo xterm words; while :; do date +%s%N > ${alive}; sleep 0.1; done`;
  const term = spawn('xterm', ['-geometry', '60x6+600+600', '-fa', 'DejaVu Sans Mono', '-fs', '12', '-title', 'nimbrel-xterm', '-e', 'sh', '-c', script],
    { stdio: 'ignore' });
  try {
    await until('the shell running', () => fs.existsSync(alive), 15000);
    const xid = await until('the xterm window', () => run('xdotool', ['search', '--onlyvisible', '--name', '^nimbrel-xterm$']).out.trim().split('\n')[0]);
    run('xdotool', ['windowactivate', '--sync', xid]);
    // A triple click on the first line selects it; xterm then owns the primary selection.
    run('xdotool', ['mousemove', '--window', xid, '20', '10', 'click', '--repeat', '3', '--delay', '80', '1']);
    await until('the xterm selection', () => run('xclip', ['-o', '-selection', 'primary']).out.trim() === 'xterm words', 5000);
    const clipBefore = clipboardText();
    key(SELECTION_HOTKEY);
    await until('the popup', () => popupGeometry(), 20000);
    // A triple click takes the line with its end (the double translates the text's last line).
    await until('the popup showing the selection', async () => (await tryEval('translate-popup',
      'return document.getElementById("source-text").textContent;')) === 'xterm words\n', 20000);
    await until('the translation finished', async () => (await tryEval('translate-popup', 'return !document.getElementById("replace").disabled;')) === true, 20000);
    screenshot('translate-popup-xterm');
    const tick = fs.readFileSync(alive, 'utf8');
    await until('the shell still ticking', () => fs.readFileSync(alive, 'utf8') !== tick, 5000);
    assert.equal(fs.existsSync(interrupted), false, 'no Ctrl+C reached the terminal');
    assert.equal(clipboardText(), clipBefore, 'the clipboard was not used');
    await evalIn('translate-popup', 'await window.__NIMBREL__.core.invoke("translate_hide_popup", {}); return true;');
  } finally {
    term.kill();
  }
});

test('an application without the primary selection: the selection is copied with Ctrl+C, and the user\'s clipboard comes back in every format', async () => {
  assert.ok(clipboardOwnerBin && copySourceBin, 'NIMBREL_CLIPBOARD_OWNER and NIMBREL_COPY_SOURCE name the helpers');
  // What the user copied before, in several formats, one of them bytes that are no text at all.
  const copied = {
    'text/html': '<meta charset="utf-8"><b>the user\u2019s</b> clip',
    UTF8_STRING: 'the user\u2019s clip',
    'application/x-nimbrel-bytes': Buffer.from([0, 1, 2, 0xff, 0xfe, 0x0d, 0x0a, 0]),
  };
  const args = [];
  for (const [target, bytes] of Object.entries(copied)) {
    const file = path.join(tree.root, `copied-${args.length}`);
    fs.writeFileSync(file, bytes);
    args.push(target, file);
  }
  const owner = spawn(clipboardOwnerBin, args, { stdio: ['ignore', 'pipe', 'inherit'] });
  owners.push(owner);
  let ownerSaid = '';
  owner.stdout.on('data', (d) => { ownerSaid += d; });
  const expected = Object.fromEntries(Object.keys(copied).sort().map((t) => [t, Buffer.from(copied[t]).toString('hex')]));
  await until(() => `the user's copy on the clipboard (owner said: ${JSON.stringify(ownerSaid)}; offered ${JSON.stringify(clipboardOffer())})`,
    () => JSON.stringify(clipboardOffer()) === JSON.stringify(expected), 10000);

  const status = path.join(tree.root, 'copy-source-status');
  const source = spawn(copySourceBin, [status, 'words copied with Ctrl+C'], { stdio: ['ignore', 'ignore', 'inherit'] });
  const statusLine = () => { try { return fs.readFileSync(status, 'utf8'); } catch { return ''; } };
  const keysSeen = () => { try { return fs.readFileSync(`${status}.keys`, 'utf8').trim().split('\n').join(', '); } catch { return 'none'; } };
  try {
    const ready = await until(() => `the copy source window (status "${statusLine()}")`, () => statusLine().startsWith('ready ') && statusLine(), 15000);
    run('xdotool', ['windowactivate', '--sync', ready.slice(6)]);
    // Held as a person holds it: the capture starts while the keys are still down.
    run('xdotool', ['keydown', SELECTION_HOTKEY]);
    await new Promise((r) => setTimeout(r, 150));
    run('xdotool', ['keyup', SELECTION_HOTKEY]);
    await until(() => `the popup showing the copied selection (copy source: "${statusLine()}", keys it got: ${keysSeen()})`, async () => (await tryEval('translate-popup',
      'return document.getElementById("source-text").textContent;')) === 'words copied with Ctrl+C', 20000);
    assert.equal(statusLine(), 'copied', 'the selection was not taken with Ctrl+C');
    await until('the translation', async () => (await popupText()) === 'Traducido: words copied with Ctrl+C', 20000);
    // The user's copy is back: the same formats, byte for byte.
    let offer;
    await until(() => `the user's clipboard back (offered ${JSON.stringify(offer)}, expected ${JSON.stringify(expected)})`,
      () => JSON.stringify(offer = clipboardOffer()) === JSON.stringify(expected), 10000);
    // The copy the program made for itself is not the user's: the history never records it.
    assert.equal(sql(tree, "SELECT count(*) FROM clips WHERE text_content LIKE '%copied with Ctrl+C%'"), '0');
    await evalIn('translate-popup', 'await window.__NIMBREL__.core.invoke("translate_hide_popup", {}); return true;');
    await until('hidden', () => popupGeometry() === null, 5000);
  } finally {
    source.kill();
  }
});

test('the silent hotkey replaces the selection in place with the HUD showing meanwhile', async () => {
  await userCopy('the user clip 3');
  await selectInField('quiet words');
  key(SILENT_HOTKEY);
  await until('the HUD', async () => (await tryEval('translate-hud',
    'return document.getElementById("pill").classList.contains("visible") && document.getElementById("message").textContent;')) === 'Translating…', 10000, 20);
  screenshot('translate-hud-translating');
  try {
    await until('the replaced field', () => fieldText() === 'Traducido: quiet words', 15000);
  } catch (e) {
    const hud = await tryEval('translate-hud', 'return document.getElementById("message").textContent;');
    throw new Error(`${e.message}; field "${fieldText()}", clipboard "${clipboardText()}", HUD "${hud}"`);
  }
  await until('the user clip back', () => clipboardText() === 'the user clip 3', 5000);
});

// In a terminal, Replace pastes at the prompt with the terminal's own paste keys; the terminal's
// selection (the primary selection, lent to the translation for the paste) comes back.
for (const kind of ['xterm', 'xfce4-terminal']) {
  test(`Replace pastes the translation into ${kind}, whose selection comes back`, async () => {
    const term = await openTerminal(kind, tree.root, `${kind} words`);
    try {
      await userCopy(`the user clip in ${kind}`);
      await term.selectFirstLine();
      key(SELECTION_HOTKEY);
      await until('the popup', () => popupGeometry(), 20000);
      // The popup is reused: until this selection reaches it, it still shows the last case's
      // finished translation.
      await until(`the ${kind} selection in the popup`, async () => (await tryEval('translate-popup',
        'return document.getElementById("source-text").textContent;'))?.trim() === `${kind} words`, 20000);
      await until('the translation finished', async () => (await tryEval('translate-popup', 'return !document.getElementById("replace").disabled;')) === true, 20000);
      const translated = await popupText();
      assert.equal(translated.trim(), `Traducido: ${kind} words`);
      await evalIn('translate-popup', 'document.getElementById("replace").click(); return true;');
      // Terminals send a pasted line feed as a carriage return.
      await until(`the translation in ${kind}`, () => term.typed().replace(/\r/g, '\n').trim() === translated.trim(), 10000);
      await until('the terminal\'s selection back', () => run('xclip', ['-o', '-selection', 'primary']).out.trim() === `${kind} words`, 5000);
      await until('the user clip back', () => clipboardText() === `the user clip in ${kind}`, 5000);
    } finally {
      term.close();
    }
  });
}

test('the popup and the HUD in the dark theme and a right-to-left language', async () => {
  // Both pages take the theme and the language from the stored choices when they start.
  for (const label of ['translate-popup', 'translate-hud']) {
    await evalIn(label, 'localStorage.setItem("nimbrel-theme", "dark"); localStorage.setItem("nimbrel-locale", "he-IL"); setTimeout(() => location.reload(), 0); return true;');
  }
  const look = 'return document.documentElement.dir + " " + (document.documentElement.dataset.theme || "");';
  await until('the popup page in Hebrew and dark', async () => (await tryEval('translate-popup', look)) === 'rtl dark', 10000);
  await until('the HUD page in Hebrew', async () => (await tryEval('translate-hud', look))?.startsWith('rtl'), 10000);

  await selectInField('dark words');
  key(SELECTION_HOTKEY);
  await until('the translation', async () => (await popupText()) === 'Traducido: dark words', 20000);
  await evalIn('translate-popup', 'await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true;');
  screenshot('translate-popup-dark-rtl');
  await evalIn('translate-popup', 'await window.__NIMBREL__.core.invoke("translate_hide_popup", {}); return true;');
  await until('hidden', () => popupGeometry() === null, 5000);

  await userCopy('the user clip 4');
  await selectInField('hud words');
  key(SILENT_HOTKEY);
  await until('the HUD', async () => (await tryEval('translate-hud',
    'return document.getElementById("pill").classList.contains("visible") && document.getElementById("pill").dataset.state;')) === 'translating', 10000, 20);
  screenshot('translate-hud-translating-rtl');
  await until('the replaced field', () => fieldText() === 'Traducido: hud words', 15000);
  await until('the user clip back', () => clipboardText() === 'the user clip 4', 5000);
});
