// Helpers for the tests of the program's test build: its control socket, its process tree, its
// windows as X sees them, and WebKitWebDriver driving its own windows.
// The display, window manager and session bus come from the caller (scripts/test).
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { artifactsDir, endProcessesWithHome, exitWithin, launch, makeHome, programPath } from './harness.mjs';

export const binary = programPath;
export const artifacts = artifactsDir;
export const programName = path.basename(binary);

export const declaredWindows = [
  { label: 'main', width: 800, height: 260, positioned: false, above: true },
  { label: 'screenshot-overlay', width: 1, height: 1, positioned: true, above: false },
  { label: 'scroll-capture-overlay', width: 1, height: 1, positioned: true, above: false },
  { label: 'scroll-capture-controls', width: 300, height: 140, positioned: true, above: true },
  { label: 'recording-overlay', width: 1, height: 1, positioned: true, above: false },
  { label: 'recording-controls', width: 320, height: 56, positioned: true, above: true },
  { label: 'translate-hud', width: 420, height: 64, positioned: true, above: true },
  { label: 'capture-frame-overlay', width: 1, height: 1, positioned: true, above: true },
];

// Polls check until it gives a truthy value (returned) or the time is up. `what` names what is
// awaited; a function there is asked at the timeout, so the message can say what was seen last.
export async function until(what, check, timeoutMs = 20000, stepMs = 50) {
  const deadline = Date.now() + timeoutMs;
  let last;
  while (Date.now() < deadline) {
    try {
      last = await check();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    await sleep(stepMs);
  }
  const named = typeof what === 'function' ? what() : what;
  throw new Error(`timed out waiting for ${named} (last: ${last && last.message ? last.message : JSON.stringify(last)})`);
}

// The program's logs of a finished test stay in the artefacts, so a failure in CI can be read
// after its private home is gone.
function keepLogs(name, logDir) {
  try {
    const dest = path.join(artifactsDir, 'program-logs', `${name}-${process.pid}`);
    fs.mkdirSync(dest, { recursive: true });
    for (const f of fs.readdirSync(logDir, { withFileTypes: true })) {
      if (f.isFile()) fs.copyFileSync(path.join(logDir, f.name), path.join(dest, f.name));
    }
  } catch {
    // No logs written (the program never started): nothing to keep.
  }
}

// Presses a hotkey (xdotool's spelling) and waits until `shown` holds. On a heavily loaded test
// desktop a key sent with XTest was seen never to reach any client: when the program's log shows
// no new line matching `heard` after a while, the press is sent once more (and said so in the
// test output); a press that was heard is never repeated, since a second one would toggle again.
export async function pressHotkey(tree, keys, heard, shown, { what = 'the hotkey\'s window', timeoutMs = 10000, env, stepMs = 50 } = {}) {
  const count = () => (tree.readLog().match(new RegExp(heard.source, 'g')) || []).length;
  const before = count();
  const press = () => spawnSync('xdotool', ['key', '--clearmodifiers', keys], { env: env ?? process.env });
  press();
  const first = await until(what, shown, Math.min(4000, timeoutMs), stepMs).catch(() => null);
  if (first) return first;
  if (count() === before) {
    console.log(`# the ${keys} press did not reach the program; pressing it once more`);
    press();
  }
  return until(what, shown, timeoutMs, stepMs).catch((e) => {
    throw new Error(`${e.message}; the program's log ends:\n${logTail(tree)}`);
  });
}

// The panel's hotkey, as above.
export function pressPanelHotkey(tree, shown, options = {}) {
  return pressHotkey(tree, 'shift+ctrl+v', /toggle_window: visible=/, shown, { what: 'the panel to show', ...options });
}

// The last lines of the program's log, for failure messages.
export function logTail(tree, lines = 40) {
  return tree.readLog().split('\n').slice(-lines).join('\n');
}

// A private home (see harness.mjs) with the control socket's path in its environment. Its
// settings keep the program to the tray at start (no settings window opens by itself) unless
// `settings` says otherwise; null leaves the program to write its first-run settings.
export function privateTree(name, { settings = {} } = {}) {
  const home = makeHome(`nimbrel-${name}-`);
  const env = { ...home.env, NIMBREL_TEST_CONTROL: path.join(home.root, 'control.sock') };
  for (const dir of [env.XDG_CACHE_HOME, env.XDG_DATA_HOME, env.XDG_CONFIG_HOME]) fs.mkdirSync(dir, { recursive: true });
  if (settings !== null) {
    fs.mkdirSync(home.dataDir, { recursive: true });
    fs.writeFileSync(path.join(home.dataDir, 'settings.json'),
      JSON.stringify({ hotkey: 'Shift+CmdOrCtrl+V', max_clips: 500, tray_only: true, ...settings }));
  }
  return {
    ...home,
    env,
    dataFolder: home.dataDir,
    // Web processes may still write for a moment after the program ended: end every process
    // that still runs with this private home before removing it.
    remove() {
      endProcessesWithHome(home.home);
      keepLogs(name, home.logDir);
      try {
        fs.rmSync(home.root, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
      } catch (e) {
        const left = spawnSync('find', [home.root], { encoding: 'utf8' }).stdout;
        throw new Error(`${e.message}; left:\n${left}`);
      }
    },
  };
}

// One request on the control socket.
export function control(tree, request, timeoutMs = 60000) {
  return new Promise((resolve, reject) => {
    const socket = net.createConnection(tree.env.NIMBREL_TEST_CONTROL);
    let buffer = '';
    const timer = setTimeout(() => { socket.destroy(); reject(new Error(`control ${request.op} timed out`)); }, timeoutMs);
    socket.on('connect', () => socket.write(JSON.stringify(request) + '\n'));
    socket.on('data', (chunk) => {
      buffer += chunk;
      const nl = buffer.indexOf('\n');
      if (nl >= 0) {
        clearTimeout(timer);
        socket.end();
        resolve(JSON.parse(buffer.slice(0, nl)));
      }
    });
    socket.on('error', (e) => { clearTimeout(timer); reject(e); });
  });
}

export async function controlOk(tree, request) {
  const answer = await control(tree, request);
  if (!answer.ok) throw new Error(`control ${JSON.stringify(request)} failed: ${answer.error}`);
  return answer;
}

export async function waitForControl(tree) {
  return until('the control socket', async () => (await control(tree, { op: 'state' }, 2000)).ok && true);
}

export async function waitForPages(tree) {
  return until('every page to load', async () => {
    const state = await control(tree, { op: 'state' });
    return state.engine_started && state.windows.length > 0 && state.windows.every((w) => w.loaded) && state;
  });
}

// Builds a run-time window, shown at this size, and waits until its page has loaded; gives the
// window's X id.
export async function openWindow(tree, label, url, width, height) {
  const { xid } = await controlOk(tree, { op: 'build', label, url, visible: true, width, height });
  await until(`${label} to load`, async () => (await control(tree, { op: 'state' })).windows.some((w) => w.label === label && w.loaded));
  return xid;
}

// Starts the program directly (without WebDriver).
export function startProgram(tree, extraEnv = {}, args = []) {
  const { child, exited, output } = launch(args, { ...tree.env, ...extraEnv });
  Object.defineProperty(child, 'output', { get: output });
  child.exited = exited;
  return child;
}

export async function stopProgram(child) {
  if (child.exitCode !== null || child.signalCode !== null) return child.exited;
  const helpers = childProcesses(child.pid).map((c) => c.pid);
  child.kill('SIGTERM');
  const timer = setTimeout(() => child.kill('SIGKILL'), 10000);
  const result = await child.exited;
  clearTimeout(timer);
  await helpersGone(helpers);
  return result;
}

const alive = (pid) => {
  try { return !fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].startsWith('Z'); } catch { return false; }
};

// The web and network processes end a moment after the program; they still write their caches
// on the way out.
export async function helpersGone(pids) {
  await until('the web processes to end', () => pids.every((p) => !alive(p)), 15000);
}

// Ends a program started with launch() in the given way (a signal, its display going away), then
// waits for its web processes, which may still write into the private home for a moment.
export async function endLaunched(p, how, what = 'program exit') {
  const helpers = childProcesses(p.child.pid).map((c) => c.pid);
  how();
  const result = await exitWithin(p, 10000, what);
  await helpersGone(helpers);
  return result;
}

// Ends a program started by someone else (WebDriver) by its process id, and its helpers.
export async function stopPid(pid) {
  const helpers = childProcesses(pid).map((c) => c.pid);
  try { process.kill(pid, 'SIGTERM'); } catch { /* already gone */ }
  await until('the program to end', () => !alive(pid), 15000);
  await helpersGone(helpers);
}

// The processes whose parent is pid, with their command names.
export function childProcesses(pid) {
  const out = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let stat;
    try { stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8'); } catch { continue; }
    const close = stat.lastIndexOf(')');
    const comm = stat.slice(stat.indexOf('(') + 1, close);
    const [state, ppid] = stat.slice(close + 2).split(' ');
    if (Number(ppid) === pid && state !== 'Z') out.push({ pid: Number(entry), comm });
  }
  return out;
}

// Every process below pid.
export function processTree(pid) {
  const all = [pid];
  for (let i = 0; i < all.length; i++) for (const c of childProcesses(all[i])) all.push(c.pid);
  return all;
}

// Proportional set size of a process in KiB (0 when it is gone).
export function pssKiB(pid) {
  try {
    const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const m = rollup.match(/^Pss:\s+(\d+) kB/m);
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}

export function commOf(pid) {
  try { return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim(); } catch { return '?'; }
}

// --- X ---------------------------------------------------------------------------------------

// Runs an X client (or any tool) to its end: whether it succeeded, and its output.
export function run(cmd, args, env = process.env) {
  const r = spawnSync(cmd, args, { env, encoding: 'utf8' });
  return { ok: r.status === 0, out: r.stdout || '', err: r.stderr || '' };
}

// Whether another X client holds the keyboard grab, as an open menu does: keys meant for a menu
// wait for it, or they reach the window under it. Ask only once the menu is shown (its toolkit
// grabs before it maps): the probe's own short grab could otherwise take the menu's place.
export function keyboardGrabbed() {
  const probe = process.env.NIMBREL_KEYBOARD_GRAB_PROBE;
  if (!probe) throw new Error('NIMBREL_KEYBOARD_GRAB_PROBE is not set: run the GUI tests through CTest');
  return spawnSync(probe).status === 0;
}

export function xWindow(xid) {
  const info = run('xwininfo', ['-id', String(xid)]);
  if (!info.ok) return null;
  const num = (label) => Number((info.out.match(new RegExp(`${label}:\\s+(-?\\d+)`)) || [])[1]);
  const props = run('xprop', ['-id', String(xid), '_NET_WM_STATE', '_NET_FRAME_EXTENTS', '_MOTIF_WM_HINTS']).out;
  const states = ((props.match(/_NET_WM_STATE\(ATOM\) = (.*)/) || [])[1] || '').split(',').map((s) => s.trim()).filter(Boolean);
  const frame = ((props.match(/_NET_FRAME_EXTENTS\(CARDINAL\) = (.*)/) || [])[1] || '').split(',').map((s) => Number(s.trim())).filter((n) => !Number.isNaN(n));
  const motif = ((props.match(/_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = (.*)/) || [])[1] || '').split(',').map((s) => Number(s.trim()));
  return {
    x: num('Absolute upper-left X'),
    y: num('Absolute upper-left Y'),
    width: num('Width'),
    height: num('Height'),
    mapped: /Map State: IsViewable/.test(info.out),
    states,
    frame,
    // _MOTIF_WM_HINTS: flags, functions, decorations, ...; flag 2 means "decorations given".
    undecorated: motif.length >= 3 && (motif[0] & 2) === 2 && motif[2] === 0,
  };
}

// The program's save dialog (a GTK file chooser, which carries that window role) answered as a
// user would: waits for it, gives it the focus, replaces the proposed name with the full path
// typed in and presses Return. With `shot`, the screen is saved to artifacts/ under that name first.
export async function answerSaveDialog(target, shot = null) {
  const dialog = await until('the save dialog', () => run('xdotool', ['search', '--onlyvisible', '--class', 'nimbrel']).out.trim().split('\n')
    .find((w) => w && /WM_WINDOW_ROLE\(STRING\) = "GtkFileChooserDialog"/.test(run('xprop', ['-id', w, 'WM_WINDOW_ROLE']).out)), 10000);
  run('xdotool', ['windowactivate', '--sync', dialog]);
  // The chooser takes typed text once it has filled its folder view.
  await sleep(500);
  if (shot) screenshotRoot(shot);
  run('xdotool', ['key', '--clearmodifiers', 'ctrl+a']);
  run('xdotool', ['type', '--delay', '10', target]);
  run('xdotool', ['key', '--clearmodifiers', 'Return']);
  return dialog;
}

export function screenshotRoot(name) {
  fs.mkdirSync(artifacts, { recursive: true });
  const file = path.join(artifacts, `${name}.png`);
  run('import', ['-window', 'root', file]);
  return file;
}

// --- WebDriver -------------------------------------------------------------------------------

async function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on('error', reject);
  });
}

export class WebDriver {
  static async start(tree) {
    const port = await freePort();
    const driver = spawn('WebKitWebDriver', [`--port=${port}`], { env: tree.env, stdio: ['ignore', 'pipe', 'pipe'] });
    driver.output = '';
    driver.stdout.on('data', (d) => { driver.output += d; });
    driver.stderr.on('data', (d) => { driver.output += d; });
    const wd = new WebDriver(driver, `http://127.0.0.1:${port}`);
    await until('WebKitWebDriver', async () => (await wd.request('GET', '/status')).ready, 10000, 100);
    return wd;
  }

  constructor(process, base) {
    this.process = process;
    this.base = base;
    this.session = null;
  }

  async request(method, route, body) {
    const response = await fetch(this.base + route, {
      method,
      headers: { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await response.json();
    if (!response.ok) {
      const v = json.value || {};
      throw new Error(`WebDriver ${method} ${route}: ${v.error}: ${v.message}`);
    }
    return json.value;
  }

  // Starts the program under automation: WebDriver launches it with --automation.
  async newSession() {
    const value = await this.request('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: ['--automation'] } } },
    });
    this.session = value.sessionId;
    this.capabilities = value.capabilities;
    return value;
  }

  s(route) { return `/session/${this.session}${route}`; }
  handles() { return this.request('GET', this.s('/window/handles')); }
  switchTo(handle) { return this.request('POST', this.s('/window'), { handle }); }
  url() { return this.request('GET', this.s('/url')); }
  execute(script, args = []) { return this.request('POST', this.s('/execute/sync'), { script, args }); }
  executeAsync(script, args = []) { return this.request('POST', this.s('/execute/async'), { script, args }); }
  screenshot() { return this.request('GET', this.s('/screenshot')); }

  // Runs an async function body in the current page and returns its result or its rejection.
  async run(body) {
    const wrapped = `const done = arguments[arguments.length - 1];
      (async () => { ${body} })().then((value) => done({ ok: true, value }), (error) => done({ ok: false, error: typeof error === 'string' ? error : String(error && error.message || error) }));`;
    return this.executeAsync(wrapped);
  }

  // Switches to the program's window with this label.
  async switchToLabel(label) {
    return until(`the window ${label} in the session`, async () => {
      for (const handle of await this.handles()) {
        await this.switchTo(handle);
        const found = await this.execute('return window.__NIMBREL__ ? window.__NIMBREL__.window.label : null');
        if (found === label) return handle;
      }
      return null;
    });
  }

  async saveScreenshot(name) {
    fs.mkdirSync(artifacts, { recursive: true });
    const file = path.join(artifacts, `${name}.png`);
    fs.writeFileSync(file, Buffer.from(await this.screenshot(), 'base64'));
    return file;
  }

  async stop() {
    if (this.session) {
      try { await this.request('DELETE', this.s('')); } catch { /* the program may be gone */ }
      this.session = null;
    }
    this.process.kill('SIGTERM');
    await new Promise((resolve) => (this.process.exitCode !== null ? resolve() : this.process.on('exit', resolve)));
  }
}
