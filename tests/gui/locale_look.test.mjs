// The program's windows in languages that stress the layout: Japanese, German (long words) and
// Arabic (right to left). For each, the clip panel with a full history, the tray menu and every
// settings tab are screenshotted to artifacts/, and each page is measured: it carries the
// language and its direction, shows the language's texts, and no text is cut off or sticks out.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';

import {
  cardIds, importHistory, inPanel, invokeIn, painted, run, screenSize, screenshotStrip, showAsStrip, showcaseHistory, sleep,
} from './lib/panel.mjs';
import {
  artifacts, control, controlOk, privateTree, startProgram, stopProgram, until, waitForControl, waitForPages, xWindow,
} from './lib/webview.mjs';

const localesDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../web/public/locales');
const localeDocument = (tag) => JSON.parse(fs.readFileSync(path.join(localesDir, `${tag}.json`), 'utf8'));
const english = localeDocument('en-US');
const textOf = (doc, key) => key.split('.').reduce((node, part) => (node == null ? undefined : node[part]), doc);

const LOCALES = [
  { tag: 'ja-JP', dir: 'ltr' },
  { tag: 'de-DE', dir: 'ltr' },
  { tag: 'ar-EG', dir: 'rtl' },
];

const SETTINGS_TABS = ['general', 'account', 'shortcuts', 'translation', 'data', 'about'];

// Labels every one of these languages translates: a page that still shows the English ones did
// not load its language.
const TRANSLATED = ['panel.search.placeholder', 'panel.filter.pinned', 'panel.footer.clearAll', 'settingsWindow.nav.general',
  'settingsDialog.ignoredApps', 'tray.quit'];

// Runs in a page: every visible element that shows a text of the program's own, measured against
// its own box, the boxes that clip it and the window. `skip` matches what is not the program's
// text (a clip's content, which is cut to fit on purpose); content inside a `scrollers` element
// scrolls sideways by design and is measured against its own clipping boxes only.
const overflowCheck = (skip, scrollers) => `
  const problems = [];
  const name = (el) => el.tagName.toLowerCase() + (el.id ? '#' + el.id : '') +
    (typeof el.className === 'string' && el.className ? '.' + el.className.trim().split(/\\s+/).join('.') : '') +
    ' "' + (el.tagName === 'SELECT' ? el.value : el.textContent || el.getAttribute('placeholder') || '').trim().slice(0, 40) + '"';
  const shown = (el) => {
    const s = getComputedStyle(el);
    const r = el.getBoundingClientRect();
    return s.visibility !== 'hidden' && r.width > 0 && r.height > 0;
  };
  const ownText = (el) => [...el.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim() !== '');
  const measure = document.createElement('canvas').getContext('2d');
  const textWidth = (text, s) => {
    measure.font = [s.fontStyle, s.fontWeight, s.fontSize, s.fontFamily].join(' ');
    return measure.measureText(text).width;
  };
  let checked = 0;
  for (const el of document.body.querySelectorAll('*')) {
    if (el.tagName === 'OPTION' || el.tagName === 'SCRIPT' || el.tagName === 'STYLE') continue;
    if (${JSON.stringify(skip)} && el.closest(${JSON.stringify(skip || '*')})) continue;
    const field = el.matches('input[placeholder]:placeholder-shown, select');
    if (!field && !ownText(el)) continue;
    if (!shown(el)) continue;
    const s = getComputedStyle(el);
    const what = name(el);
    checked++;
    if (field) {
      // A field's text is not laid out as its content: measure it with the field's font.
      const text = el.tagName === 'SELECT' ? (el.selectedOptions[0] || { textContent: '' }).textContent : el.placeholder;
      const room = el.clientWidth - parseFloat(s.paddingLeft) - parseFloat(s.paddingRight);
      const need = textWidth(text, s);
      if (need > room + 1) problems.push(what + ': its text needs ' + Math.ceil(need) + ' px, it has ' + Math.floor(room));
    } else if (s.display !== 'inline') {
      if (el.scrollWidth > el.clientWidth + 1) problems.push(what + ': content ' + el.scrollWidth + ' px wide in ' + el.clientWidth);
      if (el.scrollHeight > el.clientHeight + 1) problems.push(what + ': content ' + el.scrollHeight + ' px high in ' + el.clientHeight);
    }
    const r = el.getBoundingClientRect();
    let scrolled = false;
    for (let a = el.parentElement; a && a !== document.documentElement; a = a.parentElement) {
      if (${JSON.stringify(scrollers)} && a.matches(${JSON.stringify(scrollers || '*')})) { scrolled = true; break; }
      if (getComputedStyle(a).overflowX === 'visible') continue;
      const ar = a.getBoundingClientRect();
      if (r.left < ar.left - 1 || r.right > ar.right + 1) problems.push(what + ' sticks out of ' + name(a).slice(0, 60));
    }
    if (!scrolled && (r.left < -1 || r.right > window.innerWidth + 1)) {
      problems.push(what + ' sticks out of the window (' + Math.round(r.left) + '..' + Math.round(r.right) + ' of ' + window.innerWidth + ')');
    }
  }
  return { checked, problems, lang: document.documentElement.lang, dir: document.documentElement.dir };`;

let trayer;
before(async () => {
  // A system tray along the bottom edge for the program's icon.
  trayer = spawn('trayer', ['--edge', 'bottom', '--align', 'right', '--widthtype', 'request', '--height', '32',
    '--SetDockType', 'true', '--SetPartialStrut', 'true', '--transparent', 'false', '--tint', '0x404040'],
  { stdio: 'ignore' });
  await until('the tray', () => run('xdotool', ['search', '--class', 'trayer']).ok, 10000);
});
after(() => {
  if (trayer) trayer.kill();
});

function assertMeasured(result, page, { tag, dir }) {
  assert.equal(result.lang, tag, `${page}: <html lang>`);
  assert.equal(result.dir, dir, `${page}: <html dir>`);
  assert.ok(result.checked > 10, `${page}: only ${result.checked} texts measured`);
  assert.deepEqual(result.problems, [], `${page}: texts cut off or sticking out`);
}

async function panelInLanguage(tree, locale, doc) {
  const items = showcaseHistory();
  assert.equal(await importHistory(tree, items), items.length);
  const strip = await showAsStrip(tree);
  await until('every card', async () => (await cardIds(tree)).length === items.length);
  await until(`the panel in ${locale.tag}`, () => inPanel(tree, `return document.documentElement.lang === ${JSON.stringify(locale.tag)};`));
  await until('the thumbnail', () => inPanel(tree, 'const i = document.querySelector("img.thumb"); return !!i && i.complete && i.naturalWidth > 0;'));
  // The pointer rests on the desktop, not on a card.
  run('xdotool', ['mousemove', '5', '5']);
  await painted(tree);
  await sleep(300);
  screenshotStrip(`locale-${locale.tag}-panel`, strip);

  const texts = await inPanel(tree, `return {
    placeholder: document.querySelector('.search__input').placeholder,
    filters: [...document.querySelectorAll('.filter')].map((b) => b.textContent),
    clear: document.querySelector('.footer__clear').textContent,
    badges: [...new Set([...document.querySelectorAll('.card .badge')].map((b) => b.textContent))],
  };`);
  assert.equal(texts.placeholder, textOf(doc, 'panel.search.placeholder'));
  assert.deepEqual(texts.filters, ['text', 'rich', 'image', 'file', 'pinned'].map((k) => textOf(doc, `panel.filter.${k}`)));
  assert.equal(texts.clear, textOf(doc, 'panel.footer.clearAll'));
  const badgeTexts = Object.values(textOf(doc, 'panel.card.type'));
  for (const badge of texts.badges) assert.ok(badgeTexts.includes(badge), `badge "${badge}" is not one of ${badgeTexts}`);

  // The row opens on the newest card, whole and inside the strip, in either direction; a clip's
  // text keeps its own direction (these are all English).
  const first = await inPanel(tree, `const r = document.querySelector('.card').getBoundingClientRect();
    return { left: r.left, right: r.right, width: window.innerWidth,
      clipDirections: [...new Set([...document.querySelectorAll('.card__body p')].map((p) => getComputedStyle(p).direction))] };`);
  assert.ok(first.left >= 0 && first.right <= first.width, `the newest card lies at ${first.left}..${first.right} of ${first.width}`);
  assert.deepEqual(first.clipDirections, ['ltr']);

  assertMeasured(await inPanel(tree, overflowCheck('.card__body, .card__app', '.row')), 'panel', locale);
  await controlOk(tree, { op: 'window', label: 'main', action: 'hide' });
}

// The tray icon's centre on the screen.
function trayIconCenter() {
  const line = run('xwininfo', ['-root', '-tree']).out.split('\n').find((l) => l.includes('("nimbrel-tray"'));
  if (!line) return null;
  const icon = xWindow(Number(line.trim().split(/\s+/)[0]));
  return icon && icon.mapped && icon.width > 0 ? [icon.x + Math.floor(icon.width / 2), icon.y + Math.floor(icon.height / 2)] : null;
}

async function trayMenuInLanguage(tree, locale, doc) {
  const center = await until('the tray icon in the tray', trayIconCenter, 10000);
  run('xdotool', ['mousemove', String(center[0]), String(center[1]), 'click', '1']);
  const [menu] = await until('the tray menu', async () => {
    const { menus } = await controlOk(tree, { op: 'menus' });
    return menus.length === 1 && menus[0].width > 1 && menus;
  }, 10000);
  await sleep(500);
  const screen = screenSize();
  // The menu with a little of the screen around it.
  const pad = 16;
  const x = Math.max(0, menu.x - pad);
  const y = Math.max(0, menu.y - pad);
  const w = Math.min(screen.width, menu.x + menu.width + pad) - x;
  const h = Math.min(screen.height, menu.y + menu.height + pad) - y;
  const file = path.join(artifacts, `locale-${locale.tag}-tray-menu.png`);
  fs.mkdirSync(artifacts, { recursive: true });
  assert.ok(run('import', ['-window', 'root', '-crop', `${w}x${h}+${x}+${y}`, '+repage', file]).ok, 'screenshot of the tray menu');
  run('xdotool', ['key', 'Escape']);
  await until('the tray menu to close', async () => (await controlOk(tree, { op: 'menus' })).menus.length === 0, 5000);

  assert.ok(menu.x >= 0 && menu.y >= 0 && menu.x + menu.width <= screen.width && menu.y + menu.height <= screen.height,
    `the menu at ${menu.x},${menu.y} ${menu.width}x${menu.height} is not wholly on the ${screen.width}x${screen.height} screen`);
  assert.ok(menu.width < screen.width / 2, `the menu is ${menu.width} px wide`);
  assert.equal(menu.direction, locale.dir, 'the menu reads in the direction of the language');
  const version = textOf(doc, 'tray.version').replace('{{version}}', '');
  assert.deepEqual(menu.items.map((i) => i.name), ['version_info', 'toggle', 'user_guide', 'settings', 'quit']);
  assert.ok(menu.items[0].label.startsWith(version), `version item "${menu.items[0].label}"`);
  assert.deepEqual(menu.items.slice(1).map((i) => i.label),
    ['showHide', 'userGuide', 'settings', 'quit'].map((k) => textOf(doc, `tray.${k}`)));
  for (const item of menu.items) {
    assert.ok(item.width >= item.natural_width, `menu item "${item.label}" has ${item.width} of ${item.natural_width} px`);
  }
}

async function settingsInLanguage(tree, locale, doc) {
  await invokeIn(tree, 'open_settings_window');
  const settings = await until('the settings window to load', async () => (await control(tree, { op: 'state' })).windows
    .find((win) => win.label === 'settings' && win.loaded));
  const inSettings = async (script) => (await controlOk(tree, { op: 'eval', label: 'settings', script })).value;
  await until('the settings page to finish its start', () => inSettings('return document.documentElement.dataset.ready === "true";'));
  // Opened at its own size, not squeezed.
  const size = await inSettings('return [window.innerWidth, window.innerHeight];');
  assert.deepEqual(size, [820, 640]);

  const labels = await inSettings(`return {
    tabs: [...document.querySelectorAll('[role="tab"] span')].map((s) => s.textContent),
    ignored: document.querySelector('label[for="ignored-apps"]').textContent,
  };`);
  assert.deepEqual(labels.tabs, SETTINGS_TABS.map((t) => textOf(doc, `settingsWindow.nav.${t}`)));
  assert.equal(labels.ignored, textOf(doc, 'settingsDialog.ignoredApps'));

  for (const tab of SETTINGS_TABS) {
    await inSettings(`document.getElementById('tab-${tab}').click();
      await new Promise((r) => setTimeout(r, 400));
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      return true;`);
    assert.equal(await inSettings(`return !document.getElementById('panel-${tab}').hidden;`), true, `the ${tab} tab shows`);
    const file = path.join(artifacts, `locale-${locale.tag}-settings-${tab}.png`);
    assert.ok(run('import', ['-window', String(settings.xid), file]).ok, `screenshot of the ${tab} tab`);
    assertMeasured(await inSettings(overflowCheck('', '')), `settings, ${tab} tab`, locale);
  }
  await controlOk(tree, { op: 'window', label: 'settings', action: 'close' });
}

for (const locale of LOCALES) {
  test(`the panel, the tray menu and the settings in ${locale.tag} show whole, translated texts`, async () => {
    const doc = localeDocument(locale.tag);
    for (const key of TRANSLATED) {
      assert.notEqual(textOf(doc, key), textOf(english, key), `${key} is not translated in ${locale.tag}`);
    }
    const tree = privateTree(`locale-${locale.tag}`, { settings: { language: locale.tag } });
    const program = startProgram(tree);
    try {
      await waitForControl(tree);
      await waitForPages(tree);
      await panelInLanguage(tree, locale, doc);
      await trayMenuInLanguage(tree, locale, doc);
      await settingsInLanguage(tree, locale, doc);
    } finally {
      const { code, signal } = await stopProgram(program);
      if (code !== 0 || signal !== null) console.log(program.output);
      tree.remove();
    }
  });
}
