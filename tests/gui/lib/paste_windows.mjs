// Windows that the paste tests paste into: the GTK text field helper (tests/x11/paste_target.cpp)
// and terminals, xterm and xfce4-terminal (a VTE terminal).
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { run, until } from './webview.mjs';

// The GTK field helper (NIMBREL_PASTE_TARGET), once its field has the focus: its X id, and the
// field's text as the helper last reported it.
export async function openTextField(dir) {
  const statusFile = path.join(dir, 'field-status');
  const child = spawn(process.env.NIMBREL_PASTE_TARGET, [statusFile], { stdio: ['ignore', 'ignore', 'inherit'] });
  const status = () => {
    try {
      return fs.readFileSync(statusFile, 'utf8');
    } catch {
      return '';  // between two writes of the helper
    }
  };
  const ready = await until('the text field', () => status().startsWith('ready ') && status());
  let known = '';
  return {
    xid: Number(ready.slice(6)),
    // A focus change overwrites the status with "ready"; the text stays what it was.
    text() {
      const line = status();
      if (line.startsWith('text ')) known = line.slice(5);
      return known;
    },
    close: () => child.kill(),
  };
}

let opened = 0;

// A terminal showing one line of text, then writing whatever is typed or pasted into it to a file,
// byte by byte.
export async function openTerminal(kind, dir, line = `${kind} words`) {
  const title = `nimbrel-${kind}-${++opened}`;
  const file = path.join(dir, `${title}.typed`);
  // No line editing and no echo: the file gets the pasted text as soon as the terminal sends it.
  const script = `printf '%s\\n' '${line}'; stty -icanon -echo; exec cat > '${file}'`;
  const args = kind === 'xterm'
    ? ['-geometry', '60x6+600+600', '-fa', 'DejaVu Sans Mono', '-fs', '12', '-title', title, '-e', 'sh', '-c', script]
    : ['--disable-server', '--hide-menubar', '--hide-toolbar', '--hide-scrollbar', '--geometry', '60x6+600+600',
      '--title', title, '-x', 'sh', '-c', script];
  const child = spawn(kind, args, { stdio: 'ignore' });
  await until(`${kind} to start its shell`, () => fs.existsSync(file), 20000);
  const xid = await until(`the ${kind} window`, () => run('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`]).out.trim().split('\n')[0]);
  return {
    xid,
    // What was typed or pasted into it so far.
    typed: () => fs.readFileSync(file, 'utf8'),
    // A triple click on the first line selects it: the terminal then owns the primary selection.
    async selectFirstLine() {
      run('xdotool', ['windowactivate', '--sync', xid]);
      run('xdotool', ['mousemove', '--window', xid, '20', '10', 'click', '--repeat', '3', '--delay', '80', '1']);
      await until(`the ${kind} selection`, () => run('xclip', ['-o', '-selection', 'primary']).out.trim() === line, 5000);
    },
    close: () => child.kill(),
  };
}
