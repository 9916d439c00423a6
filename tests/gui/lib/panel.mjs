// Helpers for the clip panel's end-to-end tests: sample histories, the main window placed as a
// bottom strip, and screenshots of it.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { artifacts, control, controlOk, run, until } from './webview.mjs';

// Runs a function body in the panel page and returns its value (the control socket awaits it).
export async function inPanel(tree, body) {
  return (await controlOk(tree, { op: 'eval', label: 'main', script: body })).value;
}

export const invokeIn = (tree, command, args = {}) =>
  inPanel(tree, `return await window.__NIMBREL__.core.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)});`);

// A PNG made by ImageMagick, as Base64.
export function samplePng(spec = ['-size', '640x400', 'gradient:#3f99ff-#a855f7']) {
  const r = spawnSync('convert', [...spec, 'png:-'], { maxBuffer: 64 << 20 });
  if (r.status !== 0) throw new Error(`convert failed: ${r.stderr}`);
  return r.stdout.toString('base64');
}

const iso = (msAgo) => new Date(Date.now() - msAgo).toISOString().replace('Z', '+00:00');
const MIN = 60 * 1000;

// A history that shows every kind of card: text, code, a link, JSON, rich text, files, an image.
export function showcaseHistory() {
  const png = samplePng([
    '-size', '720x420', 'gradient:#0f7fff-#7c3aed',
    '-fill', 'rgba(255,255,255,0.85)', '-draw', 'roundrectangle 60,70 660,350 28,28',
    '-fill', '#0f7fff', '-draw', 'roundrectangle 100,110 300,150 10,10',
    '-fill', '#d0d3d8', '-draw', 'roundrectangle 100,180 620,200 8,8',
    '-draw', 'roundrectangle 100,220 560,240 8,8', '-draw', 'roundrectangle 100,260 600,280 8,8',
  ]);
  const items = [
    { content_type: 'text', text_content: 'Quarterly numbers are in — revenue up 18% on last year. Draft the summary for Friday and loop in the finance team before it goes out.', source_app: 'thunderbird', created_at: iso(2 * MIN), use_count: 1, is_pinned: false },
    { content_type: 'text', text_content: 'https://github.com/tanstack/virtual/blob/main/docs/api/virtualizer.md', source_app: 'firefox', created_at: iso(14 * MIN), use_count: 3, is_pinned: false },
    { content_type: 'text', text_content: '{\n  "name": "nimbrel",\n  "version": "0.19.74",\n  "private": true,\n  "scripts": { "build": "vite build" }\n}', source_app: 'code', created_at: iso(55 * MIN), use_count: 1, is_pinned: false },
    { content_type: 'image', image_data_b64: png, source_app: 'gimp', created_at: iso(3 * 60 * MIN), use_count: 1, is_pinned: false },
    { content_type: 'html', text_content: 'Meeting notes\nAgenda: roadmap review, hiring plan, offsite dates.\nOwner: Dana', source_app: 'libreoffice', created_at: iso(6 * 60 * MIN), use_count: 2, is_pinned: true },
    { content_type: 'text', text_content: 'const total = items.reduce((sum, item) => sum + item.price * item.qty, 0);\nconsole.log(`Total: ${total.toFixed(2)}`);', source_app: 'gnome-terminal-server', created_at: iso(26 * 60 * MIN), use_count: 1, is_pinned: false },
    { content_type: 'file_path', text_content: '/home/dana/Documents/Q3 report.pdf\n/home/dana/Pictures/team-offsite.jpg\n/home/dana/Downloads/budget-2026.xlsx', source_app: 'nautilus', created_at: iso(3 * 24 * 60 * MIN), use_count: 1, is_pinned: false },
    { content_type: 'text', text_content: 'ssh deploy@build-01.internal -p 2222', source_app: null, created_at: iso(9 * 24 * 60 * MIN), use_count: 7, is_pinned: true },
  ];
  // Oldest first, so that the newest import is used last and comes first in the list.
  return items.reverse().map((item, i) => ({ id: i + 1, last_used_at: item.created_at, ...item }));
}

// The database of a private tree, queried with the sqlite3 tool (the program keeps it in WAL mode,
// so reads and small writes beside it are safe).
export function sql(tree, statement) {
  const r = run('sqlite3', ['-cmd', '.timeout 5000', path.join(tree.dataFolder, 'nimbrel.db'), statement]);
  if (!r.ok) throw new Error(`sqlite3: ${r.err}`);
  return r.out.trim();
}

const quote = (v) => (v === null || v === undefined ? 'NULL' : `'${String(v).replace(/'/g, "''")}'`);

// Imports a history through the page's own bridge (the import stores every clip as new), gives the
// clips their times, use counts and pins, then makes the panel reload as at a show.
export async function importHistory(tree, items) {
  const added = await invokeIn(tree, 'import_history', { json: JSON.stringify(items) });
  for (const item of items) {
    const where = item.content_type === 'image' ? "content_type = 'image'" : `text_content = ${quote(item.text_content)}`;
    sql(tree, `UPDATE clips SET created_at = ${quote(item.created_at)}, last_used_at = ${quote(item.last_used_at)}, ` +
      `use_count = ${Number(item.use_count) || 1}, is_pinned = ${item.is_pinned ? 1 : 0}, source_app = ${quote(item.source_app)} WHERE ${where}`);
  }
  await controlOk(tree, { op: 'emit', event: 'window-will-show', payload: null });
  return added;
}

// The ids of the cards the panel shows, in order.
export const cardIds = (tree) =>
  inPanel(tree, 'return [...document.querySelectorAll(".card")].map((c) => Number(c.dataset.clipId));');

export function screenSize() {
  const m = run('xdpyinfo', []).out.match(/dimensions:\s+(\d+)x(\d+)/);
  return m ? { width: Number(m[1]), height: Number(m[2]) } : { width: 1920, height: 1080 };
}

// Shows the main window as the bottom strip: full width less 4 px margins (or `width`), 260 px high.
export async function showAsStrip(tree, { height = 260, margin = 4, width: wanted } = {}) {
  const state = await controlOk(tree, { op: 'state' });
  const main = state.windows.find((w) => w.label === 'main');
  await controlOk(tree, { op: 'window', label: 'main', action: 'show' });
  const { width, height: screenHeight } = screenSize();
  const geometry = { x: margin, y: screenHeight - margin - height, width: wanted ?? width - 2 * margin, height };
  run('xdotool', ['windowsize', String(main.xid), String(geometry.width), String(geometry.height)]);
  run('xdotool', ['windowmove', String(main.xid), String(geometry.x), String(geometry.y)]);
  await until('the strip in place', () => {
    const info = run('xwininfo', ['-id', String(main.xid)]).out;
    const x = Number((info.match(/Absolute upper-left X:\s+(-?\d+)/) || [])[1]);
    const w = Number((info.match(/Width:\s+(\d+)/) || [])[1]);
    return x === geometry.x && w === geometry.width;
  }, 5000);
  return { xid: main.xid, ...geometry };
}

// Two animation frames in the page: whatever changed is painted.
export const painted = (tree) => inPanel(tree, 'await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true;');

// The screen area of the strip and a little of the desktop around it.
export function screenshotStrip(name, strip, pad = 24) {
  fs.mkdirSync(artifacts, { recursive: true });
  const file = path.join(artifacts, `${name}.png`);
  const x = Math.max(0, strip.x - pad);
  const y = Math.max(0, strip.y - pad);
  const w = strip.width + 2 * pad;
  const h = strip.height + pad + 4;
  const r = run('import', ['-window', 'root', '-crop', `${w}x${h}+${x}+${y}`, '+repage', file]);
  if (!r.ok) throw new Error(`import failed: ${r.err}`);
  return file;
}

// A compositing manager for the display, so that transparent windows are see-through. Start it
// before the program: GTK picks the windows' visuals when it creates them.
export async function startCompositor() {
  const child = spawn('xcompmgr', ['-c', '-r', '10', '-o', '0.25', '-l', '-12', '-t', '-10'], { stdio: 'ignore' });
  await until('the compositor to own the screen', () => screenComposited(), 5000);
  return child;
}

// True when some client owns the compositing manager selection of screen 0.
export function screenComposited() {
  const script = [
    'import ctypes, ctypes.util',
    "x = ctypes.cdll.LoadLibrary(ctypes.util.find_library('X11'))",
    'x.XOpenDisplay.restype = ctypes.c_void_p',
    'x.XInternAtom.restype = ctypes.c_ulong',
    'x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]',
    'x.XGetSelectionOwner.restype = ctypes.c_ulong',
    'x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]',
    'd = x.XOpenDisplay(None)',
    "print(1 if x.XGetSelectionOwner(d, x.XInternAtom(d, b'_NET_WM_CM_S0', 0)) else 0)",
  ].join('\n');
  return run('python3', ['-c', script]).out.trim() === '1';
}

// A desktop to see through the panel: a picture in an ordinary window filling the screen (a
// compositor does not draw a root background set by ImageMagick). Returns a function that closes it.
export async function paintDesktop() {
  const dir = fs.mkdtempSync('/tmp/nimbrel-wall-');
  const file = path.join(dir, 'wall.png');
  const { width, height } = screenSize();
  run('convert', ['-size', `${width}x${height}`, 'gradient:#a1c4fd-#fbc2eb',
    '-fill', 'rgba(255,255,255,0.35)', '-draw', `circle ${width * 0.2},${height * 0.85} ${width * 0.2 + 260},${height * 0.85}`,
    '-fill', 'rgba(40,60,120,0.25)', '-draw', `circle ${width * 0.7},${height * 0.9} ${width * 0.7 + 180},${height * 0.9}`,
    file]);
  const viewer = spawn('display', ['-geometry', '+0+0', '-title', 'desktop', file], { stdio: 'ignore' });
  await until('the desktop picture', () => run('xdotool', ['search', '--name', '^desktop$']).ok, 10000);
  return () => {
    viewer.kill();
    fs.rmSync(dir, { recursive: true, force: true });
  };
}

// Whether the panel (the main window) is on the screen.
export async function panelMapped(tree) {
  const state = await control(tree, { op: 'state' });
  const main = state.windows.find((w) => w.label === 'main');
  return run('xwininfo', ['-id', String(main.xid)]).out.includes('IsViewable');
}

// Another application (xclip) owns the clipboard with the content, under the type when given,
// until the next copy; resolves with the id of the clip the program recorded. The owner process
// is added to `owners` for the test to end.
export async function copyIn(tree, content, type, owners) {
  const before = Number(sql(tree, 'SELECT coalesce(max(id), 0) FROM clips'));
  const child = spawn('xclip', ['-quiet', '-selection', 'clipboard', ...(type ? ['-t', type] : []), '-i'], { stdio: ['pipe', 'ignore', 'ignore'] });
  child.stdin.end(content);
  owners.push(child);
  // A new id, not a longer table: a copy into a full history prunes the oldest clip right away.
  await until('the copy recorded', () => Number(sql(tree, 'SELECT coalesce(max(id), 0) FROM clips')) > before, 10000);
  return Number(sql(tree, 'SELECT max(id) FROM clips'));
}

export { sleep, control, run };
