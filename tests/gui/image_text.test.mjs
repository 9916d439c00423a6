// Text recognition and image-text translation end to end under X, with one program start:
// screenshots of the program's own windows (settings and panel, light and dark) are recognised
// and the share of their known label texts found is compared; then a screenshot of the settings
// window opened in the preview gets its text layer from the OCR button, and the Translate button
// draws the double's translations over the blocks. The recognised text is copied out with the
// real keyboard and mouse: a small picture in the preview, a terminal's screenshot in the editor.
// Last, a recognition of a large picture is given up when the window that asked for it closes.
//
// NIMBREL_OCR_SHARE_LANGUAGES (e.g. "en-US,de-DE,ja-JP") measures more interface languages than
// the English that CI runs.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { launch } from './lib/harness.mjs';
import { sleep, sql } from './lib/panel.mjs';
import { callDouble, startDouble } from './lib/service_double.mjs';
import {
  artifacts, control, controlOk, openWindow, privateTree, run, screenshotRoot, startProgram, stopProgram, until,
  waitForControl, waitForPages, xWindow,
  pressHotkey, pressPanelHotkey,
} from './lib/webview.mjs';

let tree;
let program;
let double;
let base;
const owners = [];
const shares = [];

const evalIn = async (label, script) => (await controlOk(tree, { op: 'eval', label, script })).value;
const tryEval = (label, script) => control(tree, { op: 'eval', label, script }).then((a) => (a.ok ? a.value : undefined));
const windowOf = async (label) => (await control(tree, { op: 'state' })).windows.find((w) => w.label === label);
const viewable = (xid) => run('xwininfo', ['-id', String(xid)]).out.includes('IsViewable');
const settle = (label) => evalIn(label, 'await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true;');

// The visible texts of a page with their boxes as fractions of the window.
const LABELS = `
  const out = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const text = n.textContent.replace(/\\s+/g, ' ').trim();
    if (text.length < 3 || !/\\p{L}/u.test(text)) continue;
    const el = n.parentElement;
    if (!el || el.closest('[hidden], .hidden, option, script, style, input, textarea')) continue;
    const cs = getComputedStyle(el);
    if (cs.visibility === 'hidden' || Number(cs.opacity) < 0.5) continue;
    const range = document.createRange();
    range.selectNodeContents(n);
    const r = range.getBoundingClientRect();
    if (r.width < 2 || r.height < 6 || r.right <= 0 || r.bottom <= 0 || r.left >= innerWidth || r.top >= innerHeight) continue;
    out.push({ text, x: r.left / innerWidth, y: r.top / innerHeight, width: r.width / innerWidth, height: r.height / innerHeight });
  }
  return out;`;

// Letters and digits only, lower case: OCR spacing and punctuation do not count.
const norm = (s) => s.toLowerCase().replace(/[\s\p{P}\p{S}]/gu, '');

function capture(label, xid, name) {
  fs.mkdirSync(artifacts, { recursive: true });
  const file = path.join(artifacts, `${name}.png`);
  run('import', ['-window', String(xid), file]);
  return file;
}

async function recognise(file) {
  const data = fs.readFileSync(file).toString('base64');
  const started = Date.now();
  const regions = await evalIn('main', `return await window.__NIMBREL__.core.invoke('recognize_text', { data: ${JSON.stringify(data)} });`);
  return { regions, ms: Date.now() - started };
}

function share(labels, regions) {
  const found = norm(regions.map((r) => r.text).join(''));
  const missing = labels.filter((l) => !found.includes(norm(l.text)));
  return { share: (100 * (labels.length - missing.length)) / labels.length, missing: missing.map((l) => l.text) };
}

async function setTheme(label, theme) {
  await evalIn(label, `document.documentElement.setAttribute('data-theme', '${theme}'); return true;`);
  await settle(label);
  await sleep(150);
}

async function showPanel() {
  const main = await windowOf('main');
  if (!viewable(main.xid)) {
    await pressPanelHotkey(tree, () => viewable(main.xid));
  }
  await until('the cards', async () => (await tryEval('main', 'return document.querySelectorAll(".card").length;')) > 0, 10000);
  return main;
}

// The settings window, opened afresh in the language.
async function openSettingsIn(language) {
  await evalIn('main', `await window.__NIMBREL__.core.invoke('set_language', { language: '${language}' }); return true;`);
  await evalIn('main', 'await window.__NIMBREL__.core.invoke("close_settings_window", {}); return true;').catch(() => {});
  await until('the settings window closed', async () => !(await windowOf('settings')), 10000).catch(() => {});
  await evalIn('main', 'await window.__NIMBREL__.core.invoke("open_settings_window", {}); return true;');
  await until('the settings page', async () => (await tryEval('settings', 'return document.documentElement.dataset.ready === "true";')) === true);
  await settle('settings');
}

async function copyImage(file) {
  const child = spawn('xclip', ['-quiet', '-selection', 'clipboard', '-t', 'image/png', '-i', file], { stdio: 'ignore' });
  owners.push(child);
}

before(async () => {
  ({ child: double, base } = await startDouble());
  tree = privateTree('image-text');
  // Sign-in opens the browser: a stand-in that does nothing takes web addresses.
  const apps = path.join(tree.env.XDG_DATA_HOME, 'applications');
  fs.mkdirSync(apps, { recursive: true });
  const browser = path.join(tree.root, 'browser.sh');
  fs.writeFileSync(browser, '#!/bin/sh\nexit 0\n', { mode: 0o755 });
  fs.writeFileSync(path.join(apps, 'test-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Test Browser\nExec=${browser} %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\n`);
  fs.writeFileSync(path.join(tree.env.XDG_CONFIG_HOME, 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/https=test-browser.desktop\nx-scheme-handler/http=test-browser.desktop\n');
  program = startProgram(tree, { NIMBREL_SERVICE_BASE: base });
  await waitForControl(tree);
  await waitForPages(tree);
});

after(async () => {
  if (shares.length) console.log(`recognition shares:\n${shares.map((s) => `  ${s}`).join('\n')}`);
  for (const o of owners) o.kill();
  if (program) await stopProgram(program);
  if (double) double.kill();
  tree?.remove();
});

test('the program\'s own windows read as well dark as light', async () => {
  assert.equal(await evalIn('main', 'return await window.__NIMBREL__.core.invoke("ocr_available");'), true);
  // The recognition's one OpenMP thread is set inside the process (ocr_tests' RecognitionThreads
  // checks it); the program no longer starts itself again to put a limit into its environment.
  const languages = (process.env.NIMBREL_OCR_SHARE_LANGUAGES || 'en-US').split(',').map((s) => s.trim()).filter(Boolean);
  // A few clips, so that the panel shows cards.
  for (const text of ['Quarterly report draft', 'Meeting notes for Tuesday']) {
    const child = spawn('xclip', ['-quiet', '-selection', 'clipboard', '-i'], { stdio: ['pipe', 'ignore', 'ignore'] });
    child.stdin.end(text);
    owners.push(child);
    // Each copy is recorded before the next one replaces it on the clipboard.
    await until(`"${text}" in the history`, () => sql(tree, `SELECT count(*) FROM clips WHERE text_content = '${text}'`) === '1', 10000);
  }
  for (const language of languages) {
    await openSettingsIn(language);
    for (const label of ['settings', 'main']) {
      if (label === 'main') await showPanel();
      const w = await windowOf(label);
      const byTheme = {};
      for (const theme of ['light', 'dark']) {
        await setTheme(label, theme);
        const labels = await evalIn(label, LABELS);
        assert.ok(labels.length >= 5, `${label} shows its labels (${labels.length})`);
        const file = capture(label, w.xid, `ocr-${label}-${language}-${theme}`);
        const { regions, ms } = await recognise(file);
        byTheme[theme] = share(labels, regions);
        shares.push(`${label} ${language} ${theme}: ${byTheme[theme].share.toFixed(1)}% of ${labels.length} labels in ${ms} ms` +
          (byTheme[theme].missing.length ? `; missing ${JSON.stringify(byTheme[theme].missing.slice(0, 8))}` : ''));
      }
      await setTheme(label, 'light');
      assert.ok(byTheme.dark.share >= byTheme.light.share - 5,
        `${label} ${language}: dark ${byTheme.dark.share.toFixed(1)}% against light ${byTheme.light.share.toFixed(1)}%`);
      if (language.startsWith('en')) assert.ok(byTheme.light.share >= 60, `${label} light reads ${byTheme.light.share.toFixed(1)}%`);
    }
    run('xdotool', ['key', '--clearmodifiers', 'Escape']);
  }
  await openSettingsIn('en-US');
});

test('a screenshot in the preview: OCR lays its words in place, Translate draws the translations', async () => {
  // Signed in (through the deep link) before the preview opens: the sign-in moves the focus,
  // and the preview closes when the focus leaves it.
  await callDouble(base, '/__double/account', { code: 'CODE-ocr-1', session_id: 'SESSION-ocr-1', pelta_id: 'pid-ocr', email: 'ocr@example.test', name: 'O C' });
  await evalIn('main', 'await window.__NIMBREL__.core.invoke("auth_login", { provider: "google" }); return true;');
  const second = launch(['nimbrel://adb2c/api/auth?code=CODE-ocr-1&state=S1'], { ...tree.env, NIMBREL_SERVICE_BASE: base });
  await second.exited;
  await until('signed in', async () => (await evalIn('main', 'return (await window.__NIMBREL__.core.invoke("get_auth_status", {})).is_logged_in;')) === true, 30000);
  // The sign-in builds the settings window again on its account tab: wait for that page.
  await until('the settings page on the account tab', async () => (await tryEval('settings',
    'return document.documentElement.dataset.ready === "true" && location.search.includes("tab=account");')) === true, 15000);
  await settle('settings');

  await evalIn('settings', 'document.documentElement.setAttribute("data-theme", "light"); return true;');
  await settle('settings');
  const settings = await windowOf('settings');
  const labels = await evalIn('settings', LABELS);
  const file = capture('settings', settings.xid, 'ocr-preview-source');
  const before = Number(sql(tree, 'SELECT coalesce(max(id), 0) FROM clips'));
  await copyImage(file);
  await until('the picture recorded', () => Number(sql(tree, "SELECT coalesce(max(id), 0) FROM clips WHERE content_type = 'image'")) > before, 10000);
  const id = Number(sql(tree, 'SELECT max(id) FROM clips'));
  await showPanel();
  await evalIn('main', `await window.__NIMBREL__.core.invoke('open_preview_window', { id: ${id} }); return true;`);
  await until('the picture in the preview', async () => (await tryEval('preview', 'return document.documentElement.dataset.previewReady === "image";')) === true, 15000);
  await until('the OCR button', async () => (await tryEval('preview', 'return !!document.getElementById("btn-ocr") && !!window.__NIMBREL__;')) === true);

  // OCR: the layer holds the window's labels where the window shows them.
  await evalIn('preview', 'document.getElementById("btn-ocr").click(); return true;');
  await until('the text layer', async () => (await tryEval('preview', 'return document.querySelectorAll("#ocr-layer .ocr-text").length;')) > 0, 30000);
  const spans = await evalIn('preview', `
    const layer = document.getElementById('ocr-layer').getBoundingClientRect();
    return [...document.querySelectorAll('#ocr-layer .ocr-text')].map((s) => {
      const r = s.getBoundingClientRect();
      return { text: s.textContent, markup: s.children.length, x: (r.left - layer.left) / layer.width, y: (r.top - layer.top) / layer.height,
        width: r.width / layer.width, height: r.height / layer.height };
    });`);
  assert.ok(spans.every((s) => s.markup === 0), 'the recognised text is text only');
  let placed = 0;
  for (const l of labels) {
    const hit = spans.find((s) => norm(s.text).includes(norm(l.text)));
    if (!hit) continue;
    const overlapX = Math.min(hit.x + hit.width, l.x + l.width) - Math.max(hit.x, l.x);
    const overlapY = Math.min(hit.y + hit.height, l.y + l.height) - Math.max(hit.y, l.y);
    if (overlapX > 0 && overlapY > 0) placed += 1;
  }
  assert.ok(placed >= Math.ceil(labels.length * 0.5), `${placed} of ${labels.length} labels found in place`);
  screenshotRoot('ocr-preview-text-layer');
  await evalIn('preview', 'document.getElementById("btn-ocr").click(); return true;');

  // Translate with the double's translations.
  const pictureBefore = await evalIn('preview', 'return document.getElementById("canvas").toDataURL().length;');
  await evalIn('preview', 'document.getElementById("btn-translate").click(); return true;');
  await until('the translation shown', async () => (await tryEval('preview', 'return document.getElementById("btn-translate").classList.contains("active") && document.getElementById("btn-translate").title;')) === 'Show original image', 60000);
  const sent = await callDouble(base, '/__double/translate_image_requests', {});
  assert.equal(sent.length, 1, 'one request for the whole picture');
  assert.ok(sent[0].some((t) => labels.some((l) => norm(t).includes(norm(l.text)))), `the blocks carry the window's labels: ${JSON.stringify(sent[0]).slice(0, 300)}`);
  const pictureAfter = await evalIn('preview', 'return document.getElementById("canvas").toDataURL().length;');
  assert.notEqual(pictureAfter, pictureBefore, 'the translations are drawn on the picture');
  assert.equal(await evalIn('preview', 'return document.getElementById("btn-save").disabled;'), false, 'a shown translation counts as an edit');
  screenshotRoot('ocr-preview-translated');
  // The button flips back to the original without a new request.
  await evalIn('preview', 'document.getElementById("btn-translate").click(); return true;');
  assert.equal(await evalIn('preview', 'return document.getElementById("btn-translate").title;'), 'Show translation');
  assert.equal((await callDouble(base, '/__double/translate_image_requests', {})).length, 1);
});

// ---- copying the recognised text out

const FOUR_LINES = ['The quick brown fox jumps over the lazy dog.', 'Invoice 2026-12-17 total 1,284.50 EUR (paid)',
  'Please reply before Friday, 10:30 am.', 'Ref: ACME-77 / line four of four'];
const clipboardText = () => spawnSync('xclip', ['-selection', 'clipboard', '-o'], { encoding: 'utf8' }).stdout;
const xdo = (...args) => run('xdotool', args.map(String));
// xclip stays behind to serve what it was given: its output must not be waited for.
const setClipboardText = (text) => spawnSync('xclip', ['-selection', 'clipboard', '-i'], { input: text, stdio: ['pipe', 'ignore', 'ignore'] });

// Select-all and copy with the real keyboard in a window whose OCR layer is shown: what the
// clipboard then holds.
async function copyAllFrom(label) {
  const w = await windowOf(label);
  xdo('windowactivate', '--sync', w.xid);
  await until(`${label} to have the focus`, async () => (await tryEval(label, 'return document.hasFocus();')) === true, 5000);
  setClipboardText('before the copy');
  xdo('key', '--clearmodifiers', 'ctrl+a');
  xdo('key', '--clearmodifiers', 'ctrl+c');
  return until('the copied text', () => { const t = clipboardText(); return t !== 'before the copy' && t; }, 5000);
}

// Shows the OCR layer of the window's picture and answers its regions' texts in reading order.
async function showTextLayer(label) {
  await until('the OCR button', async () => (await tryEval(label, 'return !!document.getElementById("btn-ocr");')) === true, 15000);
  await evalIn(label, 'document.getElementById("btn-ocr").click(); return true;');
  await until('the text layer', async () => (await tryEval(label, 'return document.querySelectorAll("#ocr-layer .ocr-text").length;')) > 0, 60000);
  await settle(label);
  return evalIn(label, 'return [...document.querySelectorAll("#ocr-layer .ocr-text")].map((s) => s.textContent);');
}

test('a small picture of four lines beside a dark edge: select-all copies exactly its text, a drag selects lines', async () => {
  if (await tryEval('preview', 'return true;')) {
    await evalIn('preview', 'window.__NIMBREL__.core.invoke("close_preview_window"); return true;');
    await until('the earlier preview to close', async () => !(await windowOf('preview')), 10000);
  }
  const file = path.join(artifacts, 'ocr-four-lines.png');
  fs.mkdirSync(artifacts, { recursive: true });
  const draw = FOUR_LINES.flatMap((l, i) => ['-draw', `text 21,${18 + 22 * i} '${l}'`]);
  const made = run('convert', ['-size', '420x90', 'xc:white', '-fill', '#2d2d2d', '-draw', 'rectangle 0,0 17,89', '-font', 'DejaVu-Sans',
    '-fill', 'black', '-pointsize', '14', ...draw, file]);
  assert.ok(made.ok, made.err);
  const before = Number(sql(tree, 'SELECT coalesce(max(id), 0) FROM clips'));
  await copyImage(file);
  await until('the picture recorded', () => Number(sql(tree, "SELECT coalesce(max(id), 0) FROM clips WHERE content_type = 'image'")) > before, 10000);
  const id = Number(sql(tree, 'SELECT max(id) FROM clips'));
  await showPanel();
  await evalIn('main', `await window.__NIMBREL__.core.invoke('open_preview_window', { id: ${id} }); return true;`);
  await until('the picture in the preview', async () => (await tryEval('preview', 'return document.documentElement.dataset.previewReady === "image";')) === true, 15000);
  assert.deepEqual(await showTextLayer('preview'), FOUR_LINES, 'every line read whole, its first letters too');

  assert.equal(await copyAllFrom('preview'), FOUR_LINES.join('\n'), 'the recognised text, one line break per line, nothing of the controls');

  // A drag from the first line into the second selects text and does not pan the picture (a
  // press on selected text would drag that text away instead: the selection goes first).
  await evalIn('preview', 'document.getSelection().removeAllRanges(); return true;');
  const transform = () => evalIn('preview', 'return document.getElementById("canvas").style.transform;');
  const panned = await transform();
  const at = await evalIn('preview', `const spans = document.querySelectorAll('#ocr-layer .ocr-text');
    const a = spans[0].getBoundingClientRect(); const b = spans[1].getBoundingClientRect();
    return [a.left + 2, a.top + a.height / 2, b.left + b.width * 0.4, b.top + b.height / 2];`);
  const win = xWindow((await windowOf('preview')).xid);
  const [x1, y1, x2, y2] = at.map((v, i) => Math.round(v + (i % 2 === 0 ? win.x : win.y)));
  xdo('mousemove', x1, y1);
  xdo('mousedown', 1);
  for (let k = 1; k <= 6; k++) xdo('mousemove', Math.round(x1 + ((x2 - x1) * k) / 6), Math.round(y1 + ((y2 - y1) * k) / 6));
  xdo('mouseup', 1);
  assert.equal(await transform(), panned, 'the picture did not move');
  setClipboardText('before the copy');
  xdo('key', '--clearmodifiers', 'ctrl+c');
  const part = await until('the copied part', () => { const t = clipboardText(); return t !== 'before the copy' && t; }, 5000);
  assert.match(part, /^The quick brown fox jumps over the lazy dog\.\nInvoice \S/, `the first line whole and the start of the second: ${JSON.stringify(part)}`);
  assert.ok(FOUR_LINES[1].startsWith(part.split('\n')[1]), `the second line's start: ${JSON.stringify(part)}`);
  await evalIn('preview', 'window.__NIMBREL__.core.invoke("close_preview_window"); return true;');
  await until('the preview to close', async () => !(await windowOf('preview')), 10000);
});

test('a terminal\'s screenshot in the screenshot editor: select-all copies its rows in order, words with their spaces', async () => {
  // Columns far apart, as ls and df print them: the engine reads them as blocks of their own.
  const rows = ['$ df -h', 'Filesystem      Size  Used Avail Use% Mounted on', 'tmpfs           7.8G  120M  7.7G   2% /run',
    '$ echo done', 'done'];
  const script = path.join(artifacts, 'terminal-rows.txt');
  fs.writeFileSync(script, `${rows.join('\n')}\n`);
  const term = spawn('xterm', ['-geometry', '72x8+120+140', '-fa', 'DejaVu Sans Mono', '-fs', '13', '-xrm', 'XTerm*cursorBlink: false',
    '-e', 'sh', '-c', `cat '${script}'; exec sleep 600`], { stdio: 'ignore' });
  owners.push(term);
  const xid = await until('the terminal window', () => {
    const r = spawnSync('xdotool', ['search', '--sync', '--onlyvisible', '--pid', String(term.pid)], { encoding: 'utf8', timeout: 5000 });
    return r.status === 0 && Number(r.stdout.trim().split('\n')[0]);
  }, 15000);
  await sleep(800);
  const client = xWindow(xid);
  const overlay = await windowOf('screenshot-overlay');
  xdo('mousemove', 5, 5);
  await pressHotkey(tree, 'shift+ctrl+a', /\[Screenshot\] Hotkey pressed!/, async () => xWindow(overlay.xid)?.mapped &&
    (await tryEval('screenshot-overlay', 'return document.body.dataset.backdrop;')) === 'loaded', { what: 'the screenshot overlay' });
  // The terminal's text area, without its title bar.
  xdo('mousemove', client.x, client.y);
  xdo('mousedown', 1);
  for (let k = 1; k <= 4; k++) xdo('mousemove', client.x + Math.round((client.width * k) / 4), client.y + Math.round((client.height * k) / 4));
  xdo('mouseup', 1);
  await until('the edit phase', async () => (await tryEval('screenshot-overlay', 'return document.body.dataset.phase;')) === 'editing', 5000);
  await evalIn('screenshot-overlay', 'document.getElementById("open-editor").click(); return true;');
  await until('the editor\'s picture', async () => (await tryEval('screenshot-editor', 'return document.documentElement.dataset.editorReady;')) === 'true', 15000);
  const regions = await showTextLayer('screenshot-editor');
  screenshotRoot('ocr-terminal-text-layer');
  const copied = await copyAllFrom('screenshot-editor');
  console.log(`terminal regions: ${JSON.stringify(regions)}\ncopied: ${JSON.stringify(copied)}`);
  const lines = copied.split('\n');
  const words = (s) => s.trim().split(/\s+/);
  assert.equal(lines.length, rows.length, `one line per row: ${JSON.stringify(copied)}`);
  lines.forEach((line, i) => {
    assert.ok(!/\s{2,}|^\s|\s$/.test(line), `row ${i + 1}: words apart by one space: ${JSON.stringify(line)}`);
    assert.equal(words(line).length, words(rows[i]).length, `row ${i + 1}: ${JSON.stringify(line)} against ${JSON.stringify(rows[i])}`);
  });
  // The words themselves, in order (the engine may misread a character here and there).
  const expected = rows.flatMap(words);
  const got = lines.flatMap(words);
  const same = got.filter((w, i) => w === expected[i]).length;
  assert.ok(same >= expected.length - 2, `${same} of ${expected.length} words read exactly and in order`);
  await evalIn('screenshot-editor', 'window.__NIMBREL__.core.invoke("close_editor"); return true;');
  await until('the editor to close', async () => !(await windowOf('screenshot-editor')), 10000);
  term.kill();
});

test('a recognition whose window closes is stopped', { timeout: 180000 }, async () => {
  // A large picture that takes the engine long: the settings window tiled over 4096 x 4096.
  const source = path.join(artifacts, 'ocr-cancel-source.png');
  await openSettingsIn('en-US');
  const settings = await windowOf('settings');
  run('import', ['-window', String(settings.xid), source]);
  const big = path.join(tree.root, 'ocr-cancel.png');
  run('convert', ['-size', '4096x4096', `tile:${source}`, big]);
  const data = fs.readFileSync(big).toString('base64');

  await openWindow(tree, 'user-guide', '/user-guide.html', 400, 300);
  // Asked from that window, which does not wait for the answer.
  await evalIn('user-guide', `window.__NIMBREL__.core.invoke('recognize_text', { data: ${JSON.stringify(data)} }).catch(() => {});
    return true;`);
  await sleep(3000);
  const closed = Date.now();
  await controlOk(tree, { op: 'window', label: 'user-guide', action: 'close' });
  // The engine looks for the cancel only between its steps; on a loaded machine the first of them,
  // over a picture this large, runs long.
  await until('the recognition given up', () => tree.readLog().includes('[OCR] Text recognition was cancelled: its window closed'), 150000);
  console.log(`figures: window closed → recognition stopped in ${Date.now() - closed} ms`);
  // The engine is free again for the next page.
  const file = capture('settings', settings.xid, 'ocr-after-cancel');
  const { regions } = await recognise(file);
  assert.ok(regions.length > 0, 'the next recognition reads the window');
});
