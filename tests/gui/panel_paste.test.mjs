// Enter in the panel pastes into the windows people paste into, end to end under X: a GTK text
// field, xterm and a VTE terminal (xfce4-terminal). A text copied as text/plain alone comes back
// under every text target; a terminal gets Shift+Insert with the clip lent to the primary
// selection, which holds what was selected before again once the terminal has read it.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { after, before, test } from 'node:test';

import { cardIds, copyIn, inPanel, panelMapped, sleep, sql } from './lib/panel.mjs';
import { openTerminal, openTextField } from './lib/paste_windows.mjs';
import { pressPanelHotkey, privateTree, run, startProgram, stopProgram, until, waitForControl, waitForPages } from './lib/webview.mjs';

let tree;
let program;
let field;
const owners = [];

const key = (...keys) => run('xdotool', ['key', '--clearmodifiers', ...keys]);
const xclipOut = (selection, target = 'UTF8_STRING') => run('xclip', ['-o', '-selection', selection, '-t', target]).out;

// Another application selects the text: it owns the primary selection until the next owner comes.
async function selectElsewhere(text) {
  const child = spawn('xclip', ['-quiet', '-selection', 'primary', '-i'], { stdio: ['pipe', 'ignore', 'ignore'] });
  child.stdin.end(text);
  owners.push(child);
  await until('the selection owned', () => xclipOut('primary') === text, 5000);
}

// The window has the focus, the hotkey brings the panel up over it, the search finds the clip and
// Enter pastes it. Right before Enter another application selects `selected` (selecting the kept
// search to clear it gave the primary selection to the panel a moment before).
async function pasteFromPanel(xid, id, search, selected) {
  await sleep(600);  // the panel ignores its hotkey for a moment after it hid
  run('xdotool', ['windowactivate', '--sync', String(xid)]);
  await until('the window to have the focus', () => run('xdotool', ['getactivewindow']).out.trim() === String(xid), 5000);
  await pressPanelHotkey(tree, () => panelMapped(tree));
  await until('the panel to have the focus', async () => inPanel(tree, 'return document.hasFocus();'), 5000);
  // Tab goes from the cards to the search field.
  key('Tab');
  key('ctrl+a', 'BackSpace');
  run('xdotool', ['type', '--delay', '20', search]);
  await until('the clip found', async () => { const ids = await cardIds(tree); return ids.length === 1 && ids[0] === id; });
  await selectElsewhere(selected);
  key('Return');
  await until('the panel to hide', async () => !(await panelMapped(tree)), 10000);
}

before(async () => {
  assert.ok(process.env.NIMBREL_PASTE_TARGET, 'NIMBREL_PASTE_TARGET names the GTK field helper');
  tree = privateTree('panel-paste');
  field = await openTextField(tree.root);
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

test('a text copied as text/plain alone pastes into a GTK field and comes back under every text target', async () => {
  const id = await copyIn(tree, 'plain only \u00e9t\u00e9 \u20ac', 'text/plain', owners);
  assert.equal(sql(tree, `SELECT group_concat(uti) FROM clip_representations WHERE clip_id = ${id}`), 'text/plain');
  await pasteFromPanel(field.xid, id, 'plain only', 'selected elsewhere');
  await until('the pasted text', () => field.text() === 'plain only \u00e9t\u00e9 \u20ac', 5000);
  const targets = xclipOut('clipboard', 'TARGETS').split('\n');
  for (const t of ['UTF8_STRING', 'text/plain;charset=utf-8', 'STRING', 'TEXT', 'text/plain']) assert.ok(targets.includes(t), `${t} in ${targets}`);
  assert.equal(xclipOut('clipboard', 'STRING'), Buffer.from('plain only \u00e9t\u00e9 ?', 'latin1').toString());
  assert.equal(xclipOut('primary'), 'selected elsewhere', 'an ordinary window leaves the primary selection alone');
});

for (const kind of ['xterm', 'xfce4-terminal']) {
  test(`Enter pastes into ${kind}, whose primary selection comes back afterwards`, async () => {
    const term = await openTerminal(kind, tree.root);
    try {
      const id = await copyIn(tree, `into ${kind} \u00e9t\u00e9`, 'text/plain', owners);
      await pasteFromPanel(term.xid, id, `into ${kind}`, `selected before ${kind}`);
      await until(`the text in ${kind}`, () => term.typed() === `into ${kind} \u00e9t\u00e9`, 5000);
      await until('the earlier selection back', () => xclipOut('primary') === `selected before ${kind}`, 5000);
      assert.equal(xclipOut('clipboard'), `into ${kind} \u00e9t\u00e9`, 'the clip stays on the clipboard');
    } finally {
      term.close();
    }
  });
}
