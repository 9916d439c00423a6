// The Shortcuts tab's table of the panel's keys (the hotkey fields above it are hotkeys.js).

// Each row: label key and the key caps (Linux and Windows names; the Mac symbols on a Mac).
function shortcutRows(mac) {
  const ctrl = mac ? '⌘' : 'Ctrl';
  return [
    ['togglePanel', mac ? ['⇧', '⌘', 'V'] : ['Shift', 'Ctrl', 'V']],
    ['pasteSelected', ['Enter']],
    ['copyToClipboard', [ctrl, 'C']],
    ['quickPaste', ['1-9']],
    ['navigate', ['←', '→']],
    ['firstLast', ['Home', '/', 'End']],
    ['togglePin', [ctrl, 'P']],
    ['deleteClip', [mac ? '⌫' : 'Backspace']],
    ['focusSearch', ['Tab']],
    ['dismiss', ['Esc']],
    ['previewFull', null],
  ];
}

export function fillShortcutTable(doc, t, mac) {
  const body = doc.getElementById('shortcut-rows');
  body.textContent = '';
  for (const [label, keys] of shortcutRows(mac)) {
    const row = doc.createElement('tr');
    const name = doc.createElement('td');
    name.textContent = t(`settingsDialog.shortcuts.${label}`);
    const cell = doc.createElement('td');
    const caps = doc.createElement('span');
    caps.className = 'keys';
    if (keys) {
      for (const k of keys) {
        if (k === '/') {
          caps.append(doc.createTextNode('/'));
        } else {
          const kbd = doc.createElement('kbd');
          kbd.textContent = k;
          caps.append(kbd);
        }
      }
    } else {
      const kbd = doc.createElement('kbd');
      kbd.textContent = t('settingsDialog.shortcuts.doubleClick');
      caps.append(kbd);
    }
    cell.append(caps);
    row.append(name, cell);
    body.append(row);
  }
}
