// The clip panel's road, end to end under X: another application copies (xclip), the hotkey shows
// the panel, the user finds a clip and pastes it into the GTK text field that had the focus;
// pin, delete and the context menu act on the database; a copied picture shows its thumbnail.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import {
  cardIds, copyIn, inPanel, invokeIn, painted, panelMapped, run, samplePng, screenshotStrip, sleep, sql,
} from './lib/panel.mjs';
import { openTextField } from './lib/paste_windows.mjs';
import {
  control, keyboardGrabbed, pressPanelHotkey, privateTree, startProgram, stopProgram, until, waitForControl, waitForPages,
} from './lib/webview.mjs';

const pasteTargetBin = process.env.NIMBREL_PASTE_TARGET;

let tree;
let program;
let field;
let targetXid;
const owners = [];

// The GTK field's text as the helper last reported it.
const fieldText = () => field.text();

const clipCount = () => Number(sql(tree, 'SELECT count(*) FROM clips WHERE is_deleted = 0'));
const key = (...keys) => run('xdotool', ['key', '--clearmodifiers', ...keys]);

// Another application owns the clipboard with the content; it stays the owner until the next copy.
// Without a type xclip offers text as UTF8_STRING, as editors do.
const copy = (content, type) => copyIn(tree, content, type, owners);
const mainMapped = () => panelMapped(tree);

// The text field has the focus, then the hotkey brings the panel up over it. A hide stamps the
// panel's grace period (350 ms, plus 100 ms before a focus loss is judged), in which the hotkey
// does nothing; a user never presses it that fast again, the test waits it out.
async function showPanel() {
  await sleep(600);
  run('xdotool', ['windowactivate', '--sync', String(targetXid)]);
  await until('the field to have the focus', () => run('xdotool', ['getactivewindow']).out.trim() === String(targetXid), 5000);
  await pressPanelHotkey(tree, mainMapped);
  await until('the panel to have the focus', async () => inPanel(tree, 'return document.hasFocus();'), 5000);
}

async function hidden() {
  await until('the panel to hide', async () => !(await mainMapped()), 10000).catch(async (e) => {
    const active = run('xdotool', ['getwindowfocus', 'getwindowname']).out.trim();
    const focus = await inPanel(tree, 'return [document.hasFocus(), document.activeElement && document.activeElement.tagName];');
    throw new Error(`${e.message}; focus: ${active}; panel page focus: ${JSON.stringify(focus)}`);
  });
}

const cardTexts = () => inPanel(tree, 'return [...document.querySelectorAll(".card .card__body")].map((b) => b.innerText.trim());');

async function stripGeometry() {
  const state = await control(tree, { op: 'state' });
  const main = state.windows.find((w) => w.label === 'main');
  const info = run('xwininfo', ['-id', String(main.xid)]).out;
  const num = (label) => Number((info.match(new RegExp(`${label}:\\s+(-?\\d+)`)) || [])[1]);
  return { x: num('Absolute upper-left X'), y: num('Absolute upper-left Y'), width: num('Width'), height: num('Height') };
}

// The screen point in the middle of a card: the card at a position, or { id } the card of a clip.
async function cardCentre(which) {
  const strip = await stripGeometry();
  const find = typeof which === 'number' ? `document.querySelectorAll(".card")[${which}]` : `document.querySelector('.card[data-clip-id="${which.id}"]')`;
  const box = await inPanel(tree, `const r = ${find}.getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];`);
  return [strip.x + Math.round(box[0]), strip.y + Math.round(box[1])];
}

// The top-level windows of the screen.
const rootChildren = () => new Set(run('xwininfo', ['-root', '-children']).out.match(/0x[0-9a-f]+/g) || []);

// Right click on a card, then the menu item at the position (keyboard, as a user would). The
// menu is a new override-redirect window of its own.
async function menuItem(card, itemIndex) {
  const [x, y] = await cardCentre(card);
  run('xdotool', ['mousemove', String(x), String(y)]);
  await sleep(100);
  const before = rootChildren();
  run('xdotool', ['click', '3']);
  await until('the menu', () => [...rootChildren()].some((id) => !before.has(id) &&
    /Override Redirect State: yes/.test(run('xwininfo', ['-id', id]).out) && /IsViewable/.test(run('xwininfo', ['-id', id]).out)), 5000);
  await until('the menu to hold the keyboard', keyboardGrabbed, 5000);
  for (let i = 0; i <= itemIndex; i++) key('Down');
  key('Return');
}

before(async () => {
  assert.ok(pasteTargetBin, 'NIMBREL_PASTE_TARGET names the GTK field helper');
  tree = privateTree('panel');
  field = await openTextField(tree.root);
  targetXid = field.xid;
  program = startProgram(tree);
  await waitForControl(tree);
  await waitForPages(tree);
});

after(async () => {
  for (const o of owners) o.kill();
  if (program) await stopProgram(program);
  if (field) field.close();
  tree.remove();
});

test('three copies in another application show newest first when the hotkey brings the panel up', async () => {
  const ids = [];
  for (const text of ['alpha one', 'beta two', 'gamma three']) ids.push(await copy(text));
  await showPanel();
  await until('three cards', async () => (await cardIds(tree)).length === 3);
  assert.deepEqual(await cardIds(tree), ids.reverse());
  assert.deepEqual(await cardTexts(), ['gamma three', 'beta two', 'alpha one']);
  const strip = await stripGeometry();
  await painted(tree);
  screenshotStrip('panel-road-three-copies', strip);
});

test('typing filters the cards, and Enter pastes the selected one into the field that had the focus', async () => {
  key('b', 'e', 't', 'a');
  await until('one card left', async () => (await cardIds(tree)).length === 1);
  assert.deepEqual(await cardTexts(), ['beta two']);
  assert.equal(await inPanel(tree, 'return document.activeElement.value;'), 'beta');
  key('Return');
  await hidden();
  await until('the pasted text', () => fieldText() === 'beta two', 5000);
  assert.equal(run('xclip', ['-o', '-selection', 'clipboard']).out, 'beta two', 'the clip stays on the clipboard');
  assert.equal(sql(tree, "SELECT use_count FROM clips WHERE text_content = 'beta two'"), '2');
});

test('a digit pastes the card at that position', async () => {
  await showPanel();
  // The search stays as it was; clear it, then leave the field with a click on a card.
  key('Tab');
  key('ctrl+a', 'BackSpace');
  await until('all three cards', async () => (await cardIds(tree)).length === 3);
  const [x, y] = await cardCentre(0);
  run('xdotool', ['mousemove', String(x), String(y), 'click', '1']);
  await until('the field left', () => inPanel(tree, 'return document.activeElement.tagName !== "INPUT";'));
  const third = (await cardTexts())[2];
  key('3');
  await hidden();
  await until('the third card pasted', () => fieldText() === `beta two${third}`, 5000);
});

test('Ctrl+P pins and Delete deletes the selected card in the database', async () => {
  await showPanel();
  const ids = await cardIds(tree);
  key('Home', 'ctrl+p');
  await until('the pin stored', () => sql(tree, `SELECT is_pinned FROM clips WHERE id = ${ids[0]}`) === '1');
  key('End', 'Delete');
  await until('the delete stored', () => sql(tree, `SELECT is_deleted FROM clips WHERE id = ${ids[2]}`) === '1');
  await until('two cards', async () => (await cardIds(tree)).length === 2);
  key('Escape');
  await hidden();
});

test('the first key typed after the panel comes back reaches it', async () => {
  // The panel went away on a key press (Escape above); the next show must not lose a key.
  await showPanel();
  key('x');
  await until('the letter in the search field', () => inPanel(tree, 'return document.activeElement.value === "x";'), 3000);
  key('BackSpace');
  await until('every card again', async () => (await cardIds(tree)).length === 2);
  key('Escape');
  await hidden();
});

test('the context menu pastes, copies, pins, previews and deletes', async () => {
  const id = await copy('delta four');
  const card = { id };
  await showPanel();
  await until('the new card', async () => (await cardIds(tree)).includes(id));

  // Pin (fifth item).
  await menuItem(card, 4);
  await until('pinned', () => sql(tree, `SELECT is_pinned FROM clips WHERE id = ${id}`) === '1');
  assert.ok(await mainMapped(), 'the panel stays up after a menu action that does not paste');

  // Preview / Edit opens the clip in the preview window; the panel stays up behind it and shows
  // no error.
  await menuItem(card, 3);
  const preview = async () => (await control(tree, { op: 'state' })).windows.find((w) => w.label === 'preview');
  await until(async () => `the preview window (windows: ${JSON.stringify((await control(tree, { op: 'state' })).windows.map((w) => w.label))})`,
    async () => (await preview())?.loaded, 15000);
  const shown = await control(tree, { op: 'eval', label: 'preview',
    script: 'return (await window.__NIMBREL__.core.invoke("get_preview_clip")).id;' });
  assert.equal(shown.value, id);
  assert.ok(await mainMapped(), 'the preview hid the panel');
  assert.equal(await inPanel(tree, 'return document.querySelector(".toast") ? document.querySelector(".toast").innerText : "";'), '');
  await control(tree, { op: 'eval', label: 'preview', script: 'await window.__NIMBREL__.core.invoke("close_preview_window"); return true;' });
  await until('the preview to close', async () => !(await preview()), 10000);
  // Where the focus goes after the preview is the window manager's choice: the panel may be gone.
  if (!(await mainMapped())) await showPanel();

  // Copy: the clip goes on the clipboard and the panel hides.
  await menuItem(card, 2);
  await hidden();
  await until('the copy on the clipboard', () => run('xclip', ['-o', '-selection', 'clipboard']).out === 'delta four', 5000);

  // Paste and Paste as Plain Text go into the field.
  const before = fieldText();
  await showPanel();
  await menuItem(card, 0);
  await hidden();
  await until('the menu paste', () => fieldText() === `${before}delta four`, 5000);
  await showPanel();
  await menuItem(card, 1);
  await hidden();
  await until('the plain paste', () => fieldText() === `${before}delta fourdelta four`, 5000);

  // Delete.
  await showPanel();
  await menuItem(card, 5);
  await until('deleted', () => sql(tree, `SELECT is_deleted FROM clips WHERE id = ${id}`) === '1');
  await until('the card gone', async () => !(await cardIds(tree)).includes(id));
  key('Escape');
  await hidden();
});

test('a picture copied in another application shows its thumbnail', async () => {
  const png = Buffer.from(samplePng(['-size', '800x500', 'gradient:#0f7fff-#7c3aed']), 'base64');
  const id = await copy(png, 'image/png');
  assert.equal(sql(tree, `SELECT content_type FROM clips WHERE id = ${id}`), 'image');
  await showPanel();
  await until('the thumbnail', () => inPanel(tree, `const card = document.querySelector('.card[data-clip-id="${id}"]');
    const img = card && card.querySelector('img.thumb');
    return !!img && img.complete && img.naturalWidth > 0 && img.src.startsWith('asset://');`));
  run('xdotool', ['mousemove', '5', '5']);
  await sleep(300);
  await painted(tree);
  screenshotStrip('panel-road-picture', await stripGeometry());
  await sleep(300);
  key('Escape');
  await hidden();
});

// Records, at every animation frame from now on, what the frame paints: the cards' ids and texts,
// how many are outlined as selected, the footer and the search field.
const startRecording = () => inPanel(tree, `
  window.__frames = [];
  window.__recording = true;
  const record = () => {
    const cards = [...document.querySelectorAll('.card')];
    window.__frames.push({
      ids: cards.map((c) => Number(c.dataset.clipId)),
      texts: cards.map((c) => c.querySelector('.card__body').innerText.trim()),
      selected: document.querySelectorAll('.card--selected').length,
      footer: (document.querySelector('.footer__count') || { innerText: '' }).innerText,
      field: document.querySelector('.search__input').value,
    });
    if (window.__recording) requestAnimationFrame(record);
  };
  requestAnimationFrame(record);
  return true;`);
const stopRecording = () => inPanel(tree, 'window.__recording = false; return window.__frames;');

test('a show lists what the kept search says, also when the history changed while hidden', async () => {
  await copy('note alpha');
  await copy('unrelated one');
  await copy('note beta');
  await showPanel();
  key('n', 'o', 't', 'e');
  await until('the search results', async () => (await cardTexts()).every((t) => t.includes('note')) && (await cardIds(tree)).length === 2);
  key('Escape');
  await hidden();
  // While the panel is hidden, a matching and an unmatched copy.
  const gamma = await copy('note gamma');
  await copy('unrelated two');
  await startRecording();
  await showPanel();
  await until('the new match listed', async () => (await cardIds(tree))[0] === gamma);
  await painted(tree);
  const frames = (await stopRecording()).filter((f) => f.ids.length > 0);
  assert.ok(frames.length > 0, 'frames were recorded');
  for (const f of frames) {
    assert.equal(f.field, 'note');
    assert.ok(f.texts.every((t) => t.includes('note')), `a frame listed ${JSON.stringify(f.texts)} under "note"`);
    assert.equal(f.selected, 1);
  }
  assert.deepEqual(await cardTexts(), ['note gamma', 'note beta', 'note alpha']);
  // Editing the search the field shows: the list follows it.
  key('Tab', 'End', 'BackSpace', 'BackSpace', 'BackSpace', 'BackSpace');
  await until('every card again', async () => (await cardTexts()).some((t) => t.startsWith('unrelated')));
  key('Escape');
  await hidden();
});

test('Backspace on the cards under a kept search edits the search text; the pinned clip under it stays', async () => {
  const id = await copy('important pinned note');
  sql(tree, `UPDATE clips SET is_pinned = 1 WHERE id = ${id}`);
  await showPanel();
  key('n', 'o', 't', 'e');
  await until('the search results', async () => (await cardIds(tree))[0] === id && (await cardTexts()).every((t) => t.includes('note')));
  key('Escape');
  await hidden();
  // Shown again: the kept search and its cards, the focus on the cards.
  await showPanel();
  await until('the kept search with the focus on the cards', () => inPanel(tree, `return document.querySelector('.search__input').value === 'note' &&
    document.activeElement !== document.querySelector('.search__input') && !!document.querySelector('.card--selected[data-clip-id="${id}"]');`), 5000);
  key('BackSpace');
  await until('the search text one character shorter, in the focused field', () => inPanel(tree,
    'const f = document.querySelector(".search__input"); return document.activeElement === f && f.value === "not";'), 5000);
  // A delete would have reached the database and the row by now.
  await sleep(800);
  assert.equal(sql(tree, `SELECT is_deleted FROM clips WHERE id = ${id}`), '0', 'the pinned clip was deleted');
  assert.ok((await cardIds(tree)).includes(id), 'the pinned card is still listed');
  // Back to the whole history for the tests after this one.
  key('ctrl+a', 'BackSpace');
  await until('every card again', async () => (await cardTexts()).some((t) => t.startsWith('unrelated')));
  key('Escape');
  await hidden();
});

test('a copy right before a show: pinned first, one selection and the right count in every frame; a digit pastes the painted card', async () => {
  // A history at its size, with a pinned clip, so that the next copy prunes one.
  const pinnedId = await copy('pinned for the digit');
  sql(tree, `UPDATE clips SET is_pinned = 1 WHERE id = ${pinnedId}`);
  const unpinned = Number(sql(tree, 'SELECT count(*) FROM clips WHERE is_deleted = 0 AND is_pinned = 0'));
  await invokeIn(tree, 'save_settings', { hotkey: 'Shift+CmdOrCtrl+V', maxClips: unpinned });
  await showPanel();
  await until('the pinned card first', async () => (await cardIds(tree))[0] !== undefined);
  key('Escape');
  await hidden();
  const pinned = sql(tree, 'SELECT id FROM clips WHERE is_deleted = 0 AND is_pinned = 1').split('\n').map(Number);
  const footer = await inPanel(tree, 'return document.querySelector(".footer__count").innerText;');
  // Card 1 before and after the copy: the most recently used pinned clip.
  const firstText = sql(tree, 'SELECT text_content FROM clips WHERE is_deleted = 0 ORDER BY is_pinned DESC, last_used_at DESC LIMIT 1');

  await startRecording();
  const fresh = await copy(`newest ${Date.now()}`);
  await sleep(600);
  run('xdotool', ['windowactivate', '--sync', String(targetXid)]);
  await until('the field to have the focus', () => run('xdotool', ['getactivewindow']).out.trim() === String(targetXid), 5000);
  const before = fieldText();
  await pressPanelHotkey(tree, async () => (await mainMapped()) && inPanel(tree, 'return document.hasFocus();'), { stepMs: 5 });
  key('1');
  await hidden();
  const frames = (await stopRecording()).filter((f) => f.ids.length > 0);
  assert.ok(frames.length > 0, 'frames were recorded');
  await until('the digit pasted', () => fieldText().length > before.length, 5000);
  assert.equal(fieldText(), `${before}${firstText}`, 'card 1 on the screen is a pinned clip');
  for (const f of frames) {
    const firstUnpinned = f.ids.findIndex((id) => !pinned.includes(id));
    assert.ok(firstUnpinned === -1 || f.ids.slice(firstUnpinned).every((id) => !pinned.includes(id)), `pinned first: ${f.ids}`);
    assert.equal(f.selected, 1, `one selected card: ${f.ids}`);
    assert.equal(f.footer, footer, 'the count stays right as the copy prunes the oldest clip');
  }
  assert.ok(frames.some((f) => f.ids.includes(fresh)), 'the new clip was painted');
});

test('a clip naming 200,000 files shows as a bounded card with "+N more"; copying it gives every file', async () => {
  const count = 200000;
  const now = new Date().toISOString().replace('Z', '+00:00');
  sql(tree, `INSERT INTO clips (uuid, device_id, content_type, text_content, content_hash, created_at, last_used_at, updated_at)
    SELECT 'huge-files', '', 'file_path', group_concat('/data/set/file' || i || '.bin', char(10)), 'huge-files-hash', '${now}', '${now}', '${now}'
    FROM (WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${count}) SELECT i FROM n)`);
  const id = Number(sql(tree, "SELECT id FROM clips WHERE uuid = 'huge-files'"));
  await showPanel();
  const card = `document.querySelector('.card[data-clip-id="${id}"]')`;
  await until('the huge card', () => inPanel(tree, `return !!${card};`), 10000);
  const shown = await inPanel(tree, `const c = ${card};
    return { names: [...c.querySelectorAll('.files__name')].map((n) => n.innerText), more: c.querySelector('.files__more').innerText,
      inside: c.querySelector('.files__more').getBoundingClientRect().bottom <= c.getBoundingClientRect().bottom };`);
  assert.deepEqual(shown.names, ['file1.bin', 'file2.bin', 'file3.bin', 'file4.bin', 'file5.bin']);
  assert.equal(shown.more, `+${(count - 5).toLocaleString('en-US')} more`);
  assert.ok(shown.inside, 'the count row is inside the card');
  // What the page holds of it is a preview; the copy reads the whole list from the database.
  const held = await inPanel(tree, `return (await window.__NIMBREL__.core.invoke('get_clips', {})).find((c) => c.id === ${id});`);
  assert.ok(held.text_content.length <= 4096 && held.text_truncated && held.file_count === count, JSON.stringify({ ...held, text_content: held.text_content.length }));
  const [x, y] = await cardCentre({ id });
  run('xdotool', ['mousemove', String(x), String(y)]);
  await painted(tree);
  screenshotStrip('panel-huge-file-list', await stripGeometry());
  await menuItem({ id }, 2);
  await hidden();
  await until('every file on the clipboard', () =>
    run('sh', ['-c', 'xclip -o -selection clipboard -t text/uri-list | grep -c "^file://"']).out.trim() === String(count), 15000, 500);
});

// The page gets a record's fields in the order the record declares them, through the real bridge:
// the event of a new clip and the answer of get_update_status, as the page's JSON text shows them.
test('a new clip and the update status reach the page with their keys in their records\' order', async () => {
  await inPanel(tree, `window.e2eChanged = [];
    await window.__NIMBREL__.event.listen('clipboard-changed', (e) => window.e2eChanged.push(JSON.stringify(e.payload)));
    return true;`);
  const id = await copy('keys in order');
  const texts = await until('the event', async () => {
    const seen = await inPanel(tree, 'return window.e2eChanged;');
    return seen.length > 0 && seen;
  }, 10000);
  const [createdAt, lastUsedAt] = sql(tree, `SELECT created_at || '|' || last_used_at FROM clips WHERE id = ${id}`).split('|');
  assert.equal(texts.at(-1), JSON.stringify({
    id, content_type: 'text', text_content: 'keys in order', has_image: false, source_app: JSON.parse(texts.at(-1)).source_app,
    created_at: createdAt, last_used_at: lastUsedAt, use_count: 1, is_pinned: false, text_truncated: false, file_count: null,
  }));
  const status = await inPanel(tree, `return JSON.stringify(await window.__NIMBREL__.core.invoke('get_update_status', {}));`);
  assert.deepEqual(Object.keys(JSON.parse(status)), ['checking', 'available', 'downloading', 'downloaded', 'version',
    'progress', 'error', 'last_check_at', 'release_notes', 'downloaded_bytes', 'total_bytes', 'error_step']);
});
