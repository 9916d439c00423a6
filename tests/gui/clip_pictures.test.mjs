// Pictures of any size on the cards, end to end under X: another application copies a 602 x 128 PNG
// (a size whose thumbnail once aborted the program at the copy and at every later start), the card
// shows its picture, a stored picture that cannot be read shows a placeholder and is logged with
// its clip's id, and the program starts again with that history and stays up.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { cardIds, copyIn, inPanel, panelMapped, samplePng, sleep, sql } from './lib/panel.mjs';
import { pressPanelHotkey, privateTree, run, startProgram, stopProgram, until, waitForControl, waitForPages } from './lib/webview.mjs';

let tree;
let program;
const owners = [];

const key = (...keys) => run('xdotool', ['key', '--clearmodifiers', ...keys]);

async function showPanel() {
  await pressPanelHotkey(tree, () => panelMapped(tree));
  await until('the panel to have the focus', async () => inPanel(tree, 'return document.hasFocus();'), 5000);
}

async function hidePanel() {
  key('Escape');
  await until('the panel to hide', async () => !(await panelMapped(tree)), 10000);
  // The panel ignores its hotkey for a moment after it hid.
  await sleep(600);
}

// The card's picture as the page shows it: its asset's natural size, or "placeholder" once the
// picture is known to be missing (nothing while it is still on its way).
const cardPicture = (id) => inPanel(tree, `const card = document.querySelector('.card[data-clip-id="${id}"]');
  if (!card) return null;
  const placeholder = card.querySelector('.thumb--placeholder');
  if (placeholder) return placeholder.dataset.state === 'failed' ? 'placeholder' : null;
  const img = card.querySelector('img.thumb');
  return img && img.complete && img.naturalWidth > 0 ? img.naturalWidth + 'x' + img.naturalHeight : null;`);

const thumbnailFile = (id) => path.join(tree.dataFolder, 'clip-images-tmp', `clip-${id}.thumb.png`);

function start() {
  program = startProgram(tree);
  return waitForControl(tree).then(() => waitForPages(tree));
}

before(async () => {
  tree = privateTree('pictures');
  await start();
});

after(async () => {
  for (const o of owners) o.kill();
  if (program) await stopProgram(program);
  tree.remove();
});

let pictureId;
let brokenId;

test('a 602 x 128 picture copied in another application shows on its card', async () => {
  const png = Buffer.from(samplePng(['-size', '602x128', 'gradient:#0f7fff-#f59e0b']), 'base64');
  pictureId = await copyIn(tree, png, 'image/png', owners);
  assert.equal(sql(tree, `SELECT content_type FROM clips WHERE id = ${pictureId}`), 'image');
  await showPanel();
  await until('the card', async () => (await cardIds(tree)).includes(pictureId));
  assert.equal(await until('the picture', () => cardPicture(pictureId), 10000), '480x102');
  assert.equal(program.exitCode, null, 'the program runs');
  await hidePanel();
});

test('a stored picture that cannot be read shows a placeholder, is logged with its id, and the others still show', async () => {
  // A PNG cut off after its header: the size is there, the pixels are not.
  const cut = Buffer.from(samplePng(['-size', '700x300', 'xc:#336699']), 'base64').subarray(0, 40);
  const now = new Date().toISOString().replace('Z', '+00:00');
  sql(tree, `INSERT INTO clips (uuid, device_id, content_type, image_data, content_hash, created_at, last_used_at, updated_at)
    VALUES ('cut-picture', '', 'image', X'${cut.toString('hex')}', 'cut-picture-hash', '${now}', '${now}', '${now}')`);
  brokenId = Number(sql(tree, "SELECT id FROM clips WHERE uuid = 'cut-picture'"));
  await showPanel();
  await until('the broken card', async () => (await cardIds(tree)).includes(brokenId));
  assert.equal(await until('the placeholder', () => cardPicture(brokenId), 10000), 'placeholder');
  assert.equal(await until('the good picture', () => cardPicture(pictureId), 10000), '480x102');
  await until('the failure logged with the clip id', () => tree.readLog().includes(`get_clip_thumbnail_path failed for clip ${brokenId}`), 5000);
  await hidePanel();
});

test('with that history the program starts again, makes the pictures and stays up', async () => {
  await stopProgram(program);
  await start();
  // The pictures are made at start for the cards, before any show.
  await until('the thumbnail made at start', () => fs.existsSync(thumbnailFile(pictureId)), 15000);
  // Starts used to end about four seconds in.
  await sleep(6000);
  assert.equal(program.exitCode, null, `the program still runs; it said:\n${program.output.slice(-2000)}`);
  assert.equal(program.signalCode, null);
  await showPanel();
  assert.equal(await until('the picture', () => cardPicture(pictureId), 10000), '480x102');
  assert.equal(await until('the placeholder', () => cardPicture(brokenId), 10000), 'placeholder');
  await hidePanel();
});
