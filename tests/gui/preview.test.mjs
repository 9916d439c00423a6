// The clip preview, end to end under X: the panel's context menu opens a clip in the preview
// above the panel; a text is edited and saved into the clip, a picture annotated and saved, a
// picture saved to a file through the save dialog, and a saved file shown in the file manager (a
// stand-in that owns org.freedesktop.FileManager1 on the private session bus).
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { cardIds, copyIn, run, sleep, sql } from './lib/panel.mjs';
import {
  answerSaveDialog, control, controlOk, keyboardGrabbed, privateTree, screenshotRoot, startProgram, stopProgram, until,
  waitForControl, waitForPages, pressPanelHotkey,
} from './lib/webview.mjs';

const fakeFileManagerBin = process.env.NIMBREL_FAKE_FILE_MANAGER;

let tree;
let program;
let fileManager;
let fmLog;
const owners = [];

const key = (...keys) => run('xdotool', ['key', '--clearmodifiers', ...keys]);
const inWindow = async (label, body) => (await controlOk(tree, { op: 'eval', label, script: body })).value;
const invokeInPreview = (command, args = {}) =>
  inWindow('preview', `try { return { ok: true, value: await window.__NIMBREL__.core.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)}) }; } catch (e) { return { ok: false, error: String(e) }; }`);

const copy = (content, type) => copyIn(tree, content, type, owners);

const windowOf = async (label) => (await control(tree, { op: 'state' })).windows.find((w) => w.label === label);
const viewable = (xid) => run('xwininfo', ['-id', String(xid)]).out.includes('IsViewable');
function geometry(xid) {
  const info = run('xwininfo', ['-id', String(xid)]).out;
  const num = (label) => Number((info.match(new RegExp(`${label}:\\s+(-?\\d+)`)) || [])[1]);
  return { x: num('Absolute upper-left X'), y: num('Absolute upper-left Y'), width: num('Width'), height: num('Height') };
}

async function showPanel() {
  const main = await windowOf('main');
  if (viewable(main.xid)) return main;
  await sleep(600);
  await pressPanelHotkey(tree, () => viewable(main.xid));
  await until('the panel to have the focus', async () => inWindow('main', 'return document.hasFocus();'), 5000);
  return main;
}

const rootChildren = () => new Set(run('xwininfo', ['-root', '-children']).out.match(/0x[0-9a-f]+/g) || []);

// Right click on the clip's card, then "Preview / Edit" (the fourth item) with the keyboard.
async function openPreviewFromMenu(id) {
  const main = await showPanel();
  await until('the card', async () => (await cardIds(tree)).includes(id));
  const g = geometry(main.xid);
  const box = await inWindow('main', `const r = document.querySelector('.card[data-clip-id="${id}"]').getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];`);
  run('xdotool', ['mousemove', String(g.x + Math.round(box[0])), String(g.y + Math.round(box[1]))]);
  await sleep(100);
  const beforeMenu = rootChildren();
  run('xdotool', ['click', '3']);
  await until('the menu', () => [...rootChildren()].some((w) => !beforeMenu.has(w) &&
    /Override Redirect State: yes/.test(run('xwininfo', ['-id', w]).out) && /IsViewable/.test(run('xwininfo', ['-id', w]).out)), 5000);
  await until('the menu to hold the keyboard', keyboardGrabbed, 5000);
  for (let i = 0; i < 4; i++) key('Down');
  key('Return');
  const preview = await until('the preview window', async () => {
    const w = await windowOf('preview');
    return w && w.loaded && viewable(w.xid) && w;
  }, 15000);
  await until('the preview to render', async () => inWindow('preview', 'return document.documentElement.dataset.previewMode || false;'), 10000);
  return preview;
}

async function previewGone() {
  await until('the preview to close', async () => !(await windowOf('preview')), 10000);
}

before(async () => {
  assert.ok(fakeFileManagerBin, 'NIMBREL_FAKE_FILE_MANAGER names the stand-in file manager');
  tree = privateTree('preview');
  fmLog = path.join(tree.root, 'file-manager.log');
  fileManager = spawn(fakeFileManagerBin, [fmLog], { env: tree.env, stdio: ['ignore', 'pipe', 'inherit'] });
  await new Promise((resolve, reject) => {
    fileManager.stdout.on('data', (d) => String(d).includes('ready') && resolve());
    fileManager.on('exit', (code) => reject(new Error(`the stand-in file manager ended with ${code}`)));
  });
  program = startProgram(tree);
  await waitForControl(tree);
  await waitForPages(tree);
});

after(async () => {
  for (const o of owners) o.kill();
  if (program) await stopProgram(program);
  if (fileManager) fileManager.kill();
  tree.remove();
});

test('Preview / Edit of a text clip opens the preview above the panel; an edit saved reaches the history and a later copy', async () => {
  const id = await copy('first line\nsecond line');
  const preview = await openPreviewFromMenu(id);
  const main = await windowOf('main');
  const p = geometry(preview.xid);
  const m = geometry(main.xid);
  assert.equal(p.width, 720);
  assert.equal(p.height, 480);
  assert.ok(p.y + p.height <= m.y, `the preview (${JSON.stringify(p)}) sits above the panel (${JSON.stringify(m)})`);
  assert.ok(Math.abs(p.x + p.width / 2 - (m.x + m.width / 2)) <= 2, 'centred over the panel');
  assert.equal(await inWindow('preview', 'return document.getElementById("text-area").value;'), 'first line\nsecond line');
  assert.equal(await inWindow('preview', 'return document.getElementById("badge").textContent;'), 'Text');
  assert.equal(await inWindow('preview', 'return document.getElementById("btn-save").disabled;'), true);

  // The user types at the end of the text with the real keyboard.
  await until('the text area to have the focus', async () => inWindow('preview', 'return document.hasFocus() && document.activeElement.id === "text-area";'), 5000);
  key('ctrl+End');
  run('xdotool', ['type', '--delay', '20', ' edited']);
  await until('the typed text', async () => (await inWindow('preview', 'return document.getElementById("text-area").value;')).endsWith(' edited'), 5000);
  assert.equal(await inWindow('preview', 'return document.getElementById("btn-save").disabled;'), false);
  screenshotRoot('preview-text-light');
  await inWindow('preview', 'document.documentElement.setAttribute("data-theme", "dark"); return true;');
  await sleep(200);
  screenshotRoot('preview-text-dark');
  await inWindow('preview', 'document.documentElement.setAttribute("data-theme", "light"); return true;');

  await inWindow('preview', 'document.getElementById("btn-save").click(); return true;');
  await until('the edit stored', () => sql(tree, `SELECT text_content FROM clips WHERE id = ${id}`) === 'first line\nsecond line edited', 5000);
  assert.equal(await inWindow('preview', 'return document.getElementById("btn-save").disabled;'), true);
  // The panel's card below shows the saved text at once.
  await until('the card to show the edit', async () => (await inWindow('main',
    `return document.querySelector('.card[data-clip-id="${id}"] .card__body').innerText.trim();`)) === 'first line\nsecond line edited', 5000);

  // A later copy of the clip puts the edited text on the clipboard.
  const copied = await invokeInPreview('copy_clip', { id });
  assert.deepEqual(copied, { ok: true, value: null });
  await until('the edited text on the clipboard', () => run('xclip', ['-o', '-selection', 'clipboard']).out === 'first line\nsecond line edited', 5000);

  // The preview page names the clip it shows, and the log records the open.
  assert.equal((await invokeInPreview('get_preview_clip')).value.id, id);
  key('Escape');
  await previewGone();
});

test('after Escape closes the preview, the panel hides again when another application is clicked', async () => {
  const other = spawn('xmessage', ['-geometry', '420x120+300+100', '-name', 'nimbrel-other', 'another application'], { stdio: 'ignore' });
  try {
    const otherXid = await until('the other application', () => run('xdotool', ['search', '--name', '^nimbrel-other$']).out.trim().split('\n')[0], 10000);
    await until('the other application to be mapped', () => viewable(otherXid), 5000);
    const id = await copy('looked at in the preview');
    await openPreviewFromMenu(id);
    key('Escape');
    await previewGone();
    const main = await windowOf('main');
    assert.ok(viewable(main.xid), 'closing the preview leaves the panel up');
    // Past the grace period of the last focus change, the user clicks the other application.
    await sleep(600);
    const g = geometry(Number(otherXid));
    run('xdotool', ['mousemove', String(g.x + 200), String(g.y + 30), 'click', '1']);
    await until('the other application to be active', () => run('xdotool', ['getactivewindow']).out.trim() === String(Number(otherXid)), 5000);
    await until('the panel to hide', () => !viewable(main.xid), 5000);
  } finally {
    other.kill();
  }
});

test('reveal shows an existing file in the file manager by its URI, and refuses a path that does not exist', async () => {
  const id = await copy('reveal me');
  await openPreviewFromMenu(id);
  const folder = path.join(tree.home, 'Pictures', 'with space');
  fs.mkdirSync(folder, { recursive: true });
  const file = path.join(folder, 'shot #1.png');
  fs.writeFileSync(file, 'x');
  assert.deepEqual(await invokeInPreview('reveal_in_finder', { path: file }), { ok: true, value: null });
  await until('the file manager call', () => fs.existsSync(fmLog) && fs.readFileSync(fmLog, 'utf8').trim().length > 0, 5000);
  assert.equal(fs.readFileSync(fmLog, 'utf8'), `ShowItems file://${encodeURI(folder)}/shot%20%231.png\n`);

  const missing = await invokeInPreview('reveal_in_finder', { path: path.join(folder, 'gone.png') });
  assert.equal(missing.ok, false);
  assert.match(missing.error, /no such file or folder/);
  const relative = await invokeInPreview('reveal_in_finder', { path: 'shot.png' });
  assert.equal(relative.ok, false);
  // One more existing file: the program's calls reach the file manager in order, so once this one
  // has arrived, a call for either refused path would have arrived before it.
  const second = path.join(folder, 'second.png');
  fs.writeFileSync(second, 'x');
  assert.deepEqual(await invokeInPreview('reveal_in_finder', { path: second }), { ok: true, value: null });
  await until(() => `the second file manager call (log: ${JSON.stringify(fs.readFileSync(fmLog, 'utf8'))})`,
    () => fs.readFileSync(fmLog, 'utf8').includes('second.png'), 5000);
  assert.equal(fs.readFileSync(fmLog, 'utf8'),
    `ShowItems file://${encodeURI(folder)}/shot%20%231.png\nShowItems file://${encodeURI(folder)}/second.png\n`,
    'only the existing files reached the file manager');
  await invokeInPreview('close_preview_window');
  await previewGone();
});

// The red share of the picture file's pixels at the point, through ImageMagick.
function pixel(file, x, y) {
  return run('convert', [file, '-format', `%[pixel:p{${x},${y}}]`, 'info:']).out.trim();
}

test('Preview / Edit of a picture: a rectangle drawn with the mouse is saved into the clip and a later copy carries it', async () => {
  const file = path.join(tree.root, 'blue.png');
  run('convert', ['-size', '400x300', 'xc:#3f99ff', file]);
  const id = await copy(fs.readFileSync(file), 'image/png');
  const preview = await openPreviewFromMenu(id);
  assert.equal(await inWindow('preview', 'return document.documentElement.dataset.previewMode;'), 'image');
  await until('the picture', async () => inWindow('preview', 'return document.documentElement.dataset.previewReady === "image";'), 10000);
  assert.equal(await inWindow('preview', 'const c = document.getElementById("canvas"); return [c.width, c.height];').then(JSON.stringify), '[400,300]');

  // The rectangle tool, then a drag across the picture with the real mouse.
  await inWindow('preview', 'document.querySelector(\'[data-tool="rect"]\').click(); return true;');
  const g = geometry(preview.xid);
  const box = await inWindow('preview', 'const r = document.getElementById("canvas").getBoundingClientRect(); return [r.left, r.top, r.width, r.height];');
  const at = (fx, fy) => [String(g.x + Math.round(box[0] + box[2] * fx)), String(g.y + Math.round(box[1] + box[3] * fy))];
  run('xdotool', ['mousemove', ...at(0.25, 0.25)]);
  run('xdotool', ['mousedown', '1']);
  run('xdotool', ['mousemove', ...at(0.5, 0.4)]);
  run('xdotool', ['mousemove', ...at(0.75, 0.75)]);
  run('xdotool', ['mouseup', '1']);
  await until('the shape', async () => (await inWindow('preview', 'return document.getElementById("btn-save").disabled;')) === false, 5000);
  screenshotRoot('preview-image-light');
  await inWindow('preview', 'document.documentElement.setAttribute("data-theme", "dark"); return true;');
  await sleep(200);
  screenshotRoot('preview-image-dark');
  await inWindow('preview', 'document.documentElement.setAttribute("data-theme", "light"); return true;');

  const hashBefore = sql(tree, `SELECT content_hash FROM clips WHERE id = ${id}`);
  await inWindow('preview', 'document.getElementById("btn-save").click(); return true;');
  await until('the picture stored', () => sql(tree, `SELECT content_hash FROM clips WHERE id = ${id}`) !== hashBefore, 5000);

  // The stored picture has the red outline at the drag's corner and the blue inside.
  const stored = await invokeInPreview('get_clip_image_path', { id });
  assert.ok(stored.ok, JSON.stringify(stored));
  assert.match(pixel(stored.value, 100, 75), /srgba?\((25[0-5]|24\d),\s*0,\s*0/);
  assert.match(pixel(stored.value, 200, 150), /srgba?\(63,\s*153,\s*255/);

  // Copy of the stored clip puts the edited picture on the clipboard.
  assert.deepEqual(await invokeInPreview('copy_clip', { id }), { ok: true, value: null });
  const pasted = path.join(tree.root, 'pasted.png');
  await until('the edited picture on the clipboard', () => {
    const r = spawnSync('xclip', ['-o', '-selection', 'clipboard', '-t', 'image/png'], { maxBuffer: 64 << 20 });
    if (r.status !== 0 || !r.stdout.length) return false;
    fs.writeFileSync(pasted, r.stdout);
    return /srgba?\((25[0-5]|24\d),\s*0,\s*0/.test(pixel(pasted, 100, 75));
  }, 5000);

  // Save As: the save dialog, driven with the keyboard, writes a PNG of the edited picture.
  const target = path.join(tree.home, 'saved-edit.png');
  const answer = inWindow('preview', `return await window.__NIMBREL__.core.invoke('save_image_to_disk', { data: document.getElementById('canvas').toDataURL('image/png').split(',')[1], defaultName: 'screenshot-x.png' });`);
  await answerSaveDialog(target, 'preview-save-dialog');
  assert.equal(await answer, target);
  assert.match(pixel(target, 100, 75), /srgba?\((25[0-5]|24\d),\s*0,\s*0/);
  const settings = JSON.parse(fs.readFileSync(path.join(tree.dataFolder, 'settings.json'), 'utf8'));
  assert.equal(settings.last_save_dir, tree.home);
  key('Escape');
  await previewGone();
});

test('Preview / Edit of a file clip naming one video plays it', async () => {
  const videos = path.join(tree.home, 'Videos');
  fs.mkdirSync(videos, { recursive: true });
  const movie = path.join(videos, 'movie.MP4');
  const made = spawnSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'testsrc=size=320x240:rate=25', '-t', '4',
    '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-y', movie]);
  assert.equal(made.status, 0, String(made.stderr));
  // A single path typed as text is recorded as a file clip.
  const id = await copy(movie);
  assert.equal(sql(tree, `SELECT content_type FROM clips WHERE id = ${id}`), 'file_path');
  await openPreviewFromMenu(id);
  assert.equal(await inWindow('preview', 'return document.documentElement.dataset.previewMode;'), 'video');
  assert.equal(await inWindow('preview', 'return document.getElementById("badge").textContent;'), 'Video');
  await until('the video loaded', async () => inWindow('preview', 'return document.getElementById("video").readyState >= 1;'), 15000);
  await inWindow('preview', 'const v = document.getElementById("video"); v.muted = true; await v.play(); return true;');
  await until('the video to pass one second', async () => (await inWindow('preview', 'return document.getElementById("video").currentTime;')) > 1, 15000);
  assert.match(await inWindow('preview', 'return document.getElementById("status").textContent;'), /^0:04 — movie\.MP4$/);
  screenshotRoot('preview-video');

  // Save As copies the file clip's video; the dialog starts in Videos.
  const target = path.join(tree.home, 'copy.mp4');
  const answer = inWindow('preview', `return await window.__NIMBREL__.core.invoke('save_video_to_disk', { sourcePath: ${JSON.stringify(movie)}, defaultName: 'recording-x.mp4' });`);
  await answerSaveDialog(target);
  assert.equal(await answer, target);
  assert.deepEqual(fs.readFileSync(target), fs.readFileSync(movie));
  key('Escape');
  await previewGone();
});

test('a copied video of more than 512 MiB plays, streamed from the loopback server while the preview lives', async () => {
  const videos = path.join(tree.home, 'Videos');
  fs.mkdirSync(videos, { recursive: true });
  const movie = path.join(videos, 'long take #2.mp4');
  const made = spawnSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'testsrc=size=320x240:rate=25', '-t', '4',
    '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-movflags', '+faststart', '-y', movie]);
  assert.equal(made.status, 0, String(made.stderr));
  // Past the size a page may read whole, without using the disk for it (the tail is a hole).
  fs.truncateSync(movie, 600 * 1024 * 1024);
  const id = await copy(movie);
  await openPreviewFromMenu(id);
  assert.equal(await inWindow('preview', 'return document.documentElement.dataset.previewMode;'), 'video');
  await until('the video loaded', async () => inWindow('preview', 'return document.getElementById("video").readyState >= 1;'), 20000);
  const src = await inWindow('preview', 'return document.getElementById("video").currentSrc;');
  assert.match(src, /^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{32}\/video\.mp4$/, 'played from the loopback server');
  await inWindow('preview', 'const v = document.getElementById("video"); v.muted = true; await v.play(); return true;');
  await until('the video to pass one second', async () => (await inWindow('preview', 'return document.getElementById("video").currentTime;')) > 1, 20000);
  assert.match(await inWindow('preview', 'return document.getElementById("status").textContent;'), /^0:04 — long take #2\.mp4$/);
  const fetched = (url) => fetch(url).then((r) => r.status, () => 'refused');
  assert.equal(await fetched(src), 200);
  assert.equal(await fetched(src.replace(/video\.mp4$/, 'other.mp4')), 404, 'nothing but the clip\'s own file');
  key('Escape');
  await previewGone();
  await until('the address to be dead once the preview is gone', async () => (await fetched(src)) !== 200, 5000);
  fs.rmSync(movie);
});
