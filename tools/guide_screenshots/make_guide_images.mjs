// Makes the user guide's pictures from the program's own windows: starts a test build of the
// program in a private home (under the X server, window manager and session bus of the caller,
// for example scripts/test's or a private Xvfb), opens each window as a user would see it,
// captures it from the X server and writes web/public/guide/<name>.png at the guide's size.
//
//   NIMBREL_BIN=build-test/nimbrel node tools/guide_screenshots/make_guide_images.mjs [name...]
//
// A picture whose window is not part of the program yet is listed and skipped; give it a
// `capture` when its window exists and run the tool again. The scroll-capture pictures are made at
// GTK's scale 2 and need a screen at least 1836 pixels high, e.g. in a private desktop:
//
//   NIMBREL_SCREEN=3840x2160x24 NIMBREL_BIN=build-test/nimbrel scripts/desktop-session \
//     node tools/guide_screenshots/make_guide_images.mjs scroll-capture-select scroll-capture-result
//
// The recording picture lists the microphones of a sound server: make it in a private desktop
// with one, NIMBREL_PULSEAUDIO=1 scripts/desktop-session ... recording-controls.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import {
  cardIds, importHistory, inPanel, invokeIn, paintDesktop, painted, run, samplePng, screenSize, showAsStrip, sql,
} from '../../tests/gui/lib/panel.mjs';
import {
  control, controlOk, openWindow, privateTree, startProgram, stopProgram, until, waitForControl, waitForPages, xWindow,
} from '../../tests/gui/lib/webview.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const outDir = path.join(repo, 'web/public/guide');

// Opens a run-time window at a size and waits until its page has finished its own start.
async function openPage(tree, label, url, width, height, ready) {
  const xid = await openWindow(tree, label, url, width, height);
  await until(`${label} to be ready`, async () => (await control(tree, { op: 'eval', label, script: ready })).value === true);
  return xid;
}

const settle = (tree, label) => controlOk(tree, {
  op: 'eval', label,
  script: 'await new Promise((r) => setTimeout(r, 500)); await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return 1;',
});

// Captures the window from the X server, or the part of it in `crop` ({ x, y, width, height } in
// window pixels), and scales it to the guide's size.
function captureWindow(xid, file, width, height, crop = null) {
  const raw = `${file}.raw.png`;
  const grab = run('import', ['-window', String(xid), raw]);
  if (!grab.ok) throw new Error(`import failed: ${grab.err}`);
  try {
    scalePicture(raw, file, width, height, crop);
  } finally {
    fs.rmSync(raw, { force: true });
  }
}

const MIN = 60 * 1000;
const ago = (ms) => new Date(Date.now() - ms).toISOString().replace('Z', '+00:00');

// A chart as someone would copy it from a spreadsheet: the picture card of the history.
function chartPng() {
  const bars = [[90, 150, '#93c5fd'], [200, 118, '#60a5fa'], [310, 96, '#3b82f6'], [420, 62, '#2563eb']];
  return samplePng([
    '-size', '640x380', 'xc:#ffffff',
    '-fill', '#f1f5f9', '-draw', 'rectangle 0,0 640,64',
    '-fill', '#0f172a', '-draw', 'roundrectangle 40,24 260,40 6,6',
    '-fill', '#cbd5e1', '-draw', 'line 60,330 600,330', '-draw', 'line 60,250 600,250', '-draw', 'line 60,170 600,170',
    ...bars.flatMap(([x, top, colour]) => ['-fill', colour, '-draw', `roundrectangle ${x},${top} ${x + 80},330 8,8`]),
    '-fill', '#f59e0b', '-draw', 'roundrectangle 530,40 600,330 8,8',
  ]);
}

// The history the panel's pictures show: every kind of card, two of them pinned. In the panel the
// pinned clips come first, then the most recently used: the first cards are a rich text, a file
// list and a picture; "report" finds a text, a link and a file list.
function guideHistory() {
  const items = [
    { content_type: 'html', text_content: 'Meeting notes\nAgenda: roadmap review, hiring plan, offsite dates.\nOwner: Dana', source_app: 'libreoffice', created_at: ago(6 * 60 * MIN), use_count: 2, is_pinned: true },
    { content_type: 'file_path', text_content: '/home/dana/Documents/Q3 report.pdf\n/home/dana/Pictures/team-offsite.jpg\n/home/dana/Downloads/budget-2026.xlsx', source_app: 'nautilus', created_at: ago(3 * 24 * 60 * MIN), use_count: 4, is_pinned: true },
    { content_type: 'image', image_data_b64: chartPng(), source_app: 'gimp', created_at: ago(2 * MIN), use_count: 1, is_pinned: false },
    { content_type: 'text', text_content: 'The Q3 report is in: revenue up 18% on last year. Draft the summary for Friday and loop in the finance team before it goes out.', source_app: 'thunderbird', created_at: ago(9 * MIN), use_count: 1, is_pinned: false },
    { content_type: 'text', text_content: 'https://wiki.tarnwick.com/finance/reports/2025-q3', source_app: 'firefox', created_at: ago(14 * MIN), use_count: 3, is_pinned: false },
    { content_type: 'text', text_content: '{\n  "name": "nimbrel",\n  "version": "0.19.74",\n  "private": true,\n  "scripts": { "build": "vite build" }\n}', source_app: 'code', created_at: ago(55 * MIN), use_count: 1, is_pinned: false },
    { content_type: 'text', text_content: 'const total = items.reduce((sum, item) => sum + item.price * item.qty, 0);\nconsole.log(`Total: ${total.toFixed(2)}`);', source_app: 'code', created_at: ago(26 * 60 * MIN), use_count: 1, is_pinned: false },
    { content_type: 'text', text_content: 'ssh deploy@build-01.internal -p 2222', source_app: 'gnome-terminal', created_at: ago(2 * 24 * 60 * MIN), use_count: 7, is_pinned: false },
    { content_type: 'text', text_content: 'Thanks for the quick turnaround, the new layout reads much better on small screens.', source_app: 'slack', created_at: ago(5 * 24 * 60 * MIN), use_count: 1, is_pinned: false },
  ];
  // Oldest first, so that the import order matches the history's own.
  return items.reverse().map((item, i) => ({ id: i + 1, last_used_at: item.created_at, ...item }));
}

function pictureSize(file) {
  const [w, h] = run('identify', ['-format', '%w %h', file]).out.split(' ').map(Number);
  return { w, h };
}

// Scales a picture file (or the part of it in `crop`) to the guide's size; `palette` keeps a tall
// picture of text small (256 colours, a quarter of the bytes).
function scalePicture(source, file, width, height, crop = null, palette = false) {
  const part = crop ? ['-crop', `${crop.width}x${crop.height}+${crop.x}+${crop.y}`, '+repage'] : [];
  const colours = palette ? ['+dither', '-colors', '256'] : [];
  const scale = run('convert', [source, ...part, '-filter', 'Lanczos', '-resize', `${width}x${height}!`, ...colours, '-strip',
    '-define', 'png:compression-level=9', palette ? `png8:${file}` : file]);
  if (!scale.ok) throw new Error(`convert failed: ${scale.err}`);
}

// One scroll capture over the user guide, as a user makes it: the hotkey, a rectangle dragged
// over the guide's text (the overlay is photographed before the button is released), the text
// scrolled under the frame until the picture is tall enough for the guide's proportions, Done.
// Gives the overlay's picture and the stitched result, both made once.
async function scrollCaptureSession(tree) {
  if (tree.scrollShots) return tree.scrollShots;
  const ready = 'return document.querySelector("#getting-started h2")?.textContent === "Getting Started" && document.documentElement.dataset.theme === "light"';
  const guide = 'user-guide';
  await openPage(tree, guide, '/user-guide.html?t=1', 905, 918, 'return !!document.querySelector("#getting-started h2")');
  await controlOk(tree, { op: 'eval', label: guide, script: 'localStorage.setItem("nimbrel-theme", "light"); localStorage.setItem("nimbrel-locale", "en-US"); return 1;' });
  await controlOk(tree, { op: 'window', label: guide, action: 'close' });
  const xid = await openPage(tree, guide, '/user-guide.html?t=2', 905, 918, ready);
  await controlOk(tree, { op: 'window', label: guide, action: 'focus' });
  await controlOk(tree, { op: 'eval', label: guide, script: 'const c = document.getElementById("guide-content"); c.scrollTop = document.getElementById("clipboard-panel").offsetTop - 28; return 1;' });
  await settle(tree, guide);
  const win = xWindow(xid);
  const ratio = win.width / 905;
  // The text column from the heading down, short of the scroll bar.
  const column = (await controlOk(tree, { op: 'eval', label: guide, script: 'const r = document.getElementById("guide-content").getBoundingClientRect(); return [r.left, r.top, r.width];' })).value;
  const region = {
    x: Math.round(win.x + (column[0] + 20) * ratio), y: Math.round(win.y + (column[1] + 60) * ratio),
    w: Math.round((column[2] - 36) * ratio), h: Math.round(560 * ratio),
  };
  const evalIn = async (label, script) => (await controlOk(tree, { op: 'eval', label, script })).value;
  const windowOf = async (label) => (await control(tree, { op: 'state' })).windows.find((w) => w.label === label && w.loaded);

  run('xdotool', ['mousemove', String(region.x + 40), String(region.y + 40)]);
  run('xdotool', ['key', '--clearmodifiers', 'ctrl+shift+s']);
  const overlay = await until('the scroll-capture overlay', async () => {
    const w = await windowOf('scroll-capture-overlay');
    return w && (await evalIn('scroll-capture-overlay', 'return document.body.dataset.phase;')) === 'selecting' && w;
  }, 15000);
  run('xdotool', ['mousemove', String(region.x), String(region.y)]);
  run('xdotool', ['mousedown', '1']);
  for (let k = 1; k <= 4; k++) {
    run('xdotool', ['mousemove', String(Math.round(region.x + (region.w * k) / 4)), String(Math.round(region.y + (region.h * k) / 4))]);
  }
  await settle(tree, 'scroll-capture-overlay');
  const select = path.join(os.tmpdir(), `guide-scroll-select-${process.pid}.png`);
  // The overlay covers the monitor from its corner: the guide window's part of it.
  captureWindow(overlay.xid, select, win.width, win.height, { x: win.x, y: win.y, width: win.width, height: win.height });
  run('xdotool', ['mouseup', '1']);

  await until('the scroll-capture controls', () => windowOf('scroll-capture-controls'), 15000);
  const wanted = Math.round((region.w * 4375) / 970) + 40;
  const status = () => evalIn('scroll-capture-controls', "return await window.__NIMBREL__.core.invoke('get_scroll_capture_status');");
  // The first frame is the top of the picture: the text moves only once it is in.
  await until('the first frame', async () => (await status()).frame_count >= 1, 15000);
  await until('a picture tall enough', async () => {
    if ((await status()).total_height >= wanted) return true;
    await evalIn(guide, 'document.getElementById("guide-content").scrollBy({ top: 60, behavior: "instant" }); return 1;');
    await new Promise((r) => setTimeout(r, 350));
    return false;
  }, 90000, 0);
  await new Promise((r) => setTimeout(r, 600));
  await evalIn('scroll-capture-controls', 'document.getElementById("done").click(); return 1;');
  await until('the editor with the picture', async () => (await windowOf('screenshot-editor'))
    && evalIn('screenshot-editor', 'return document.documentElement.dataset.editorReady === "true";'), 30000);
  const stitched = await evalIn('screenshot-editor', "return await window.__NIMBREL__.core.invoke('get_screenshot_path');");
  const result = path.join(os.tmpdir(), `guide-scroll-result-${process.pid}.png`);
  fs.copyFileSync(stitched, result);
  await controlOk(tree, { op: 'window', label: 'screenshot-editor', action: 'close' });
  await controlOk(tree, { op: 'window', label: guide, action: 'close' });
  tree.scrollShots = { select, result };
  return tree.scrollShots;
}

// The strip's width as showAsStrip places it: the screen's less its 4 px margins.
const stripWidth = () => screenSize().width - 8;

// The clip panel as the user sees it: filled once with the guide's history, in the light theme
// and English like the settings picture, shown as the bottom strip at `height` (and `width`, else
// the screen's), with the pointer away from the cards. Returns the strip.
async function showPanel(tree, height, width) {
  if (!tree.guideHistory) {
    await inPanel(tree, 'localStorage.setItem("nimbrel-theme", "light"); document.documentElement.dataset.theme = "light"; return 1;');
    // The page's own "en" until its locale document has been applied.
    const lang = await until('the panel\'s language', async () => {
      const tag = await inPanel(tree, 'return document.documentElement.lang;');
      return tag.includes('-') && tag;
    });
    if (lang !== 'en-US') throw new Error(`the panel speaks ${lang}, the guide's pictures are in en-US`);
    tree.guideHistory = guideHistory();
    const added = await importHistory(tree, tree.guideHistory);
    if (added !== tree.guideHistory.length) throw new Error(`imported ${added} of ${tree.guideHistory.length} clips`);
  }
  const strip = await showAsStrip(tree, { height, width });
  // Every clip listed (a narrow strip renders only the cards near its view).
  await until('every clip', () => inPanel(tree, `return document.querySelector(".footer__count")?.textContent.startsWith("${tree.guideHistory.length} clips");`));
  await panelSettled(tree);
  return strip;
}

// Every picture in the visible cards loaded, the pointer off the panel, the last change painted.
async function panelSettled(tree) {
  await until('the pictures in the cards', () => inPanel(tree,
    'return !document.querySelector(".thumb--placeholder") && [...document.querySelectorAll("img")].every((i) => i.complete && i.naturalWidth > 0);'));
  run('xdotool', ['mousemove', '5', '5']);
  await settle(tree, 'main');
  await painted(tree);
}

// The guide's nine pictures, with the size the guide lays them out at.
const IMAGES = [
  {
    name: 'settings', width: 582, height: 503,
    // The General tab of the settings window in the light theme, at the guide's proportions.
    async capture(tree, file) {
      const ready = 'return document.documentElement.dataset.ready === "true" && document.getElementById("version-label").textContent.includes(".")';
      let xid = await openPage(tree, 'settings', '/settings.html?t=1', 698, 603, ready);
      await controlOk(tree, { op: 'eval', label: 'settings', script: 'localStorage.setItem("nimbrel-theme", "light"); localStorage.setItem("nimbrel-locale", "en-US"); return 1;' });
      await controlOk(tree, { op: 'window', label: 'settings', action: 'close' });
      xid = await openPage(tree, 'settings', '/settings.html?t=2', 698, 603, ready);
      await controlOk(tree, { op: 'window', label: 'settings', action: 'focus' });
      await settle(tree, 'settings');
      captureWindow(xid, file, this.width, this.height);
      await controlOk(tree, { op: 'window', label: 'settings', action: 'close' });
    },
  },
  {
    name: 'panel-overview', width: 1136, height: 520, scale: 2,
    // The whole panel as the hotkey shows it, at its own height: search bar, filters, the row of
    // cards, the footer. A strip as wide as a screen, shrunk to the guide's text column, could not
    // be read, so the panel is shown as narrow as its search bar allows (two cards wide), at GTK's
    // scale 2: in the column its texts keep about their own size, and on a HiDPI screen they stay
    // sharp.
    async capture(tree, file) {
      const strip = await showPanel(tree, this.height, this.width);
      const overflow = await inPanel(tree, 'const bar = document.querySelector(".search-bar"); return bar.scrollWidth - bar.clientWidth;');
      if (overflow > 0) throw new Error(`the search bar needs ${overflow} more pixels`);
      captureWindow(strip.xid, file, this.width, this.height);
    },
  },
  {
    name: 'panel-cards', width: 790, height: 220,
    // The first three cards close up. The strip is made taller until the row of cards has the
    // picture's proportions at three cards' width, so that no card is cut.
    async capture(tree, file) {
      const width = 3 * 240 + 4 * 12; // three cards, the gaps between them and the row's padding
      const rowHeight = Math.round(width * this.height / this.width);
      // Everything in the strip but the row keeps its height; the row takes the rest.
      await showPanel(tree, 269);
      const rest = await inPanel(tree, 'return innerHeight - document.querySelector(".row").getBoundingClientRect().height;');
      const strip = await showPanel(tree, Math.round(rest + rowHeight));
      const row = await inPanel(tree, 'const r = document.querySelector(".row").getBoundingClientRect(); return [r.left, r.top, r.height];');
      if (Math.abs(row[2] - rowHeight) > 0.5) throw new Error(`the row is ${row[2]} px high, not ${rowHeight}`);
      captureWindow(strip.xid, file, this.width, this.height, { x: Math.round(row[0]), y: Math.round(row[1]), width, height: rowHeight });
    },
  },
  {
    name: 'search', width: 1922, height: 270,
    // A query typed into the open panel: the cards that match, their number in the field.
    async capture(tree, file) {
      const strip = await showPanel(tree, Math.round(stripWidth() * this.height / this.width));
      run('xdotool', ['windowactivate', '--sync', String(strip.xid)]);
      await until('the panel to have the focus', () => inPanel(tree, 'return document.hasFocus();'), 5000);
      run('xdotool', ['type', '--delay', '90', 'report']);
      const wanted = tree.guideHistory.filter((c) => (c.text_content || '').toLowerCase().includes('report')).length;
      await until('the matching cards', async () => (await cardIds(tree)).length === wanted &&
        inPanel(tree, `return document.querySelector(".search__input").value === "report" && document.querySelector(".search__count")?.textContent === "${wanted}";`), 5000);
      await panelSettled(tree);
      captureWindow(strip.xid, file, this.width, this.height);
    },
  },
  {
    name: 'screenshot-editor', width: 734, height: 555,
    // A screenshot of the panel's first cards over the desktop, taken with the hotkey and opened
    // with Edit in window, with a box round the first card and an arrow pointing at it.
    async capture(tree, file) {
      const closeDesktop = await paintDesktop();
      try {
        const strip = await showPanel(tree, 300);
        // The first card, in the strip's pixels.
        const card = await inPanel(tree, 'const r = document.querySelector(".card").getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom];');
        const overlay = (await control(tree, { op: 'state' })).windows.find((w) => w.label === 'screenshot-overlay');
        const inOverlay = async (script) => (await controlOk(tree, { op: 'eval', label: 'screenshot-overlay', script })).value;
        run('xdotool', ['key', '--clearmodifiers', 'ctrl+shift+a']);
        await until('the screenshot overlay', async () => /IsViewable/.test(run('xwininfo', ['-id', String(overlay.xid)]).out) &&
          (await inOverlay('return document.body.dataset.backdrop + " " + document.body.dataset.phase;')) === 'loaded selecting', 15000);
        // The selection: the first three cards and the desktop above them.
        const region = { x: strip.x, y: strip.y + strip.height - 560, w: 760, h: 560 };
        run('xdotool', ['mousemove', String(region.x), String(region.y)]);
        run('xdotool', ['mousedown', '1']);
        run('xdotool', ['mousemove', String(region.x + region.w / 2), String(region.y + region.h / 2)]);
        run('xdotool', ['mousemove', String(region.x + region.w), String(region.y + region.h)]);
        run('xdotool', ['mouseup', '1']);
        await until('the screenshot toolbar', async () => (await inOverlay('return document.body.dataset.phase;')) === 'editing', 5000);
        const button = await inOverlay('const r = document.getElementById("open-editor").getBoundingClientRect(); return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];');
        run('xdotool', ['mousemove', String(button[0]), String(button[1]), 'click', '1']);
        const editor = await until('the editor', async () => {
          const w = (await control(tree, { op: 'state' })).windows.find((x) => x.label === 'screenshot-editor');
          return w && w.loaded && w;
        }, 15000);
        const inEditor = async (script) => (await controlOk(tree, { op: 'eval', label: 'screenshot-editor', script })).value;
        // The panel stays above other windows: out of the way of the editor.
        await controlOk(tree, { op: 'window', label: 'main', action: 'hide' });
        await until('the picture in the editor', () => inEditor('return document.documentElement.dataset.editorReady === "true";'), 15000);
        await inEditor('localStorage.setItem("nimbrel-theme", "light"); document.documentElement.dataset.theme = "light"; return 1;');
        // The window at the picture's proportions, the view fitted to it.
        const height = Math.round(800 * this.height / this.width);
        run('xdotool', ['windowsize', '--sync', String(editor.xid), '800', String(height)]);
        await until('the editor at its new size', () => inEditor(`return innerWidth === 800 && innerHeight === ${height};`), 5000);
        await settle(tree, 'screenshot-editor');
        await inEditor('document.getElementById("btn-fit").click(); return 1;');
        const box = await inEditor('const c = document.getElementById("canvas"); const r = c.getBoundingClientRect(); return [r.left, r.top, r.width / c.width];');
        const info = run('xwininfo', ['-id', String(editor.xid)]).out;
        const num = (label) => Number((info.match(new RegExp(`${label}:\\s+(-?\\d+)`)) || [])[1]);
        const at = (x, y) => [String(num('Absolute upper-left X') + Math.round(box[0] + x * box[2])),
          String(num('Absolute upper-left Y') + Math.round(box[1] + y * box[2]))];
        const stroke = (tool, from, to) => {
          run('xdotool', ['mousemove', ...at(...from)]);
          run('xdotool', ['mousedown', '1']);
          run('xdotool', ['mousemove', ...at((from[0] + to[0]) / 2, (from[1] + to[1]) / 2)]);
          run('xdotool', ['mousemove', ...at(...to)]);
          run('xdotool', ['mouseup', '1']);
        };
        const top = strip.y - region.y;
        await inEditor('document.querySelector(\'#tools [data-tool="rect"]\').click(); return 1;');
        stroke('rect', [card[0] - 6, top + card[1] - 6], [card[2] + 6, top + card[3] + 6]);
        await inEditor('document.querySelector(\'#tools [data-tool="arrow"]\').click(); return 1;');
        stroke('arrow', [card[2] + 150, top - 150], [card[2] - 30, top + card[1] - 14]);
        run('xdotool', ['mousemove', ...at(region.w + 200, 0)]);
        await settle(tree, 'screenshot-editor');
        captureWindow(editor.xid, file, this.width, this.height);
        await inEditor('window.__NIMBREL__.core.invoke("close_editor"); return 1;');
      } finally {
        closeDesktop();
      }
    },
  },
  {
    name: 'recording-controls', width: 540, height: 152,
    // The control bar after a region was dragged with the hotkey, as the guide's steps leave it:
    // a microphone chosen and System audio on, just before Start. Its microphones come from the
    // sound server, so run the tool with one (NIMBREL_PULSEAUDIO=1 in a private desktop).
    async capture(tree, file) {
      const inBar = async (script) => (await controlOk(tree, { op: 'eval', label: 'recording-controls', script })).value;
      const closeDesktop = await paintDesktop();
      try {
        run('xdotool', ['key', '--clearmodifiers', 'ctrl+shift+r']);
        await until('the recording overlay', async () => (await control(tree, {
          op: 'eval', label: 'recording-overlay', script: 'return document.body.dataset.phase === "loaded" && document.hasFocus();',
        })).value === true, 15000);
        const region = { x: 500, y: 260, w: 900, h: 520 };
        run('xdotool', ['mousemove', String(region.x), String(region.y)]);
        run('xdotool', ['mousedown', '1']);
        run('xdotool', ['mousemove', String(region.x + region.w / 2), String(region.y + region.h / 2)]);
        run('xdotool', ['mousemove', String(region.x + region.w), String(region.y + region.h)]);
        run('xdotool', ['mouseup', '1']);
        await until('the recording controls with the microphones', async () => (await control(tree, {
          op: 'eval', label: 'recording-controls', script: 'return document.getElementById("mic").options.length > 1 && !document.getElementById("sysRow").hidden;',
        })).value === true, 15000);
        await inBar(`const mic = document.getElementById("mic"); mic.value = mic.options[1].value;
          mic.dispatchEvent(new Event("change")); document.getElementById("sys").click(); return 1;`);
        await until('System audio on', () => inBar('return document.getElementById("sys").getAttribute("aria-checked") === "true";'), 5000);
        const bar = (await control(tree, { op: 'state' })).windows.find((w) => w.label === 'recording-controls');
        run('xdotool', ['mousemove', '5', '5']);
        await settle(tree, 'recording-controls');
        // The pill, at the picture's proportions, from the bar's window.
        const pill = await inBar('const r = document.getElementById("pill").getBoundingClientRect(); return [r.left, r.top, r.width, r.height, innerWidth, devicePixelRatio];');
        const win = xWindow(bar.xid);
        const ratio = win.width / pill[4];
        const width = Math.min(win.width, Math.round((pill[2] + 16) * ratio));
        const height = Math.min(win.height, Math.round((width * this.height) / this.width));
        const x = Math.max(0, Math.round((pill[0] + pill[2] / 2) * ratio - width / 2));
        const y = Math.max(0, Math.min(win.height - height, Math.round((pill[1] + pill[3] / 2) * ratio - height / 2)));
        captureWindow(bar.xid, file, this.width, this.height, { x, y, width, height });
        await inBar('window.__NIMBREL__.core.invoke("cancel_pending_recording"); return 1;');
        await until('the bar to close', async () => !(await control(tree, { op: 'state' })).windows.some((w) => w.label === 'recording-controls' && w.visible !== false), 10000).catch(() => {});
      } finally {
        closeDesktop();
      }
    },
  },
  {
    name: 'scroll-capture-select', width: 1810, height: 1836, scale: 2,
    // The selection overlay over the user guide, a rectangle being dragged over its text.
    async capture(tree, file) {
      const shots = await scrollCaptureSession(tree);
      scalePicture(shots.select, file, this.width, this.height);
    },
  },
  {
    name: 'scroll-capture-result', width: 970, height: 4375, scale: 2,
    // The picture that capture stitched while the guide scrolled under it, from its top.
    async capture(tree, file) {
      const shots = await scrollCaptureSession(tree);
      const { w } = pictureSize(shots.result);
      const rows = Math.round((w * this.height) / this.width);
      scalePicture(shots.result, file, this.width, this.height, { x: 0, y: 0, width: w, height: rows }, true);
    },
  },
  {
    name: 'preview', width: 736, height: 496,
    // The chart of the history opened in the clip preview from the panel, with an arrow drawn on it.
    async capture(tree, file) {
      await showPanel(tree, 269);
      const id = Number(sql(tree, "SELECT id FROM clips WHERE content_type = 'image' AND is_deleted = 0 LIMIT 1"));
      await invokeIn(tree, 'open_preview_window', { id });
      const preview = await until('the preview', async () => {
        const w = (await control(tree, { op: 'state' })).windows.find((x) => x.label === 'preview');
        return w && w.loaded && w;
      });
      await until('the picture in the preview', async () =>
        (await control(tree, { op: 'eval', label: 'preview', script: 'return document.documentElement.dataset.previewReady === "image";' })).value === true);
      // An arrow pointing at the tallest bar, drawn as the user would with the mouse.
      await controlOk(tree, { op: 'eval', label: 'preview', script: 'document.querySelector(\'[data-tool="arrow"]\').click(); return 1;' });
      const box = await controlOk(tree, { op: 'eval', label: 'preview', script: 'const r = document.getElementById("canvas").getBoundingClientRect(); return [r.left, r.top, r.width / 640];' });
      const info = run('xwininfo', ['-id', String(preview.xid)]).out;
      const num = (label) => Number((info.match(new RegExp(`${label}:\\s+(-?\\d+)`)) || [])[1]);
      const at = (x, y) => [String(num('Absolute upper-left X') + Math.round(box.value[0] + x * box.value[2])),
        String(num('Absolute upper-left Y') + Math.round(box.value[1] + y * box.value[2]))];
      run('xdotool', ['mousemove', ...at(360, 80)]);
      run('xdotool', ['mousedown', '1']);
      run('xdotool', ['mousemove', ...at(450, 70)]);
      run('xdotool', ['mousemove', ...at(520, 60)]);
      run('xdotool', ['mouseup', '1']);
      run('xdotool', ['mousemove', ...at(700, 200)]);
      await settle(tree, 'preview');
      captureWindow(preview.xid, file, this.width, this.height);
      await controlOk(tree, { op: 'window', label: 'preview', action: 'close' });
    },
  },
];

async function main() {
  const wanted = process.argv.slice(2);
  const images = IMAGES.filter((i) => wanted.length === 0 || wanted.includes(i.name));
  const waiting = images.filter((i) => !i.capture);
  const ready = images.filter((i) => i.capture);
  fs.mkdirSync(outDir, { recursive: true });

  // A first start, as a new user has it: the program writes its first settings and opens its
  // settings window by itself; the pictures open their windows at their own sizes. Pictures made
  // at twice the size get a start of their own at GTK's scale 2.
  for (const scale of [...new Set(ready.map((i) => i.scale ?? 1))]) {
    const tree = privateTree('guide-images', { settings: null });
    // The recording controls list the microphones of the caller's sound server, if it has one.
    const pulse = process.env.XDG_RUNTIME_DIR ? `${process.env.XDG_RUNTIME_DIR}/pulse/native` : '';
    const sound = pulse && fs.existsSync(pulse) ? { PULSE_SERVER: `unix:${pulse}` } : {};
    const program = startProgram(tree, scale === 1 ? sound : { ...sound, GDK_SCALE: String(scale) });
    try {
      await waitForControl(tree);
      const started = await waitForPages(tree);
      if (started.windows.some((w) => w.label === 'settings')) await controlOk(tree, { op: 'window', label: 'settings', action: 'close' });
      for (const image of ready.filter((i) => (i.scale ?? 1) === scale)) {
        const file = path.join(outDir, `${image.name}.png`);
        await image.capture(tree, file);
        console.log(`made ${path.relative(repo, file)} (${image.width}x${image.height})`);
      }
    } finally {
      await stopProgram(program);
      tree.remove();
    }
  }
  for (const image of waiting) console.log(`waits: ${image.name}.png (needs ${image.waitsFor})`);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
