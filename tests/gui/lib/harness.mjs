// Helpers for end-to-end tests that drive the real program under X.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export const programPath = process.env.NIMBREL_BIN ?? path.resolve('build/nimbrel');
export const artifactsDir = process.env.NIMBREL_ARTIFACTS ?? path.resolve('build/artifacts');
// The version the program reports, as the build declares it (tests/gui/CMakeLists.txt sets it).
export function programVersion() {
  if (!process.env.NIMBREL_VERSION) throw new Error('NIMBREL_VERSION is not set: run the GUI tests through CTest');
  return process.env.NIMBREL_VERSION;
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls fn until it returns a truthy value or the time is up.
export async function waitFor(fn, { timeout = 10000, interval = 50, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(interval);
  }
}

// Every process (but this one) whose environment has HOME=home gets SIGKILL; waits until
// they are gone so nothing writes into a folder being removed.
export function endProcessesWithHome(homeDir) {
  const needle = `\0HOME=${homeDir}\0`;
  const found = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry) || Number(entry) === process.pid) continue;
    let environ;
    try { environ = '\0' + fs.readFileSync(`/proc/${entry}/environ`, 'utf8'); } catch { continue; }
    if (environ.includes(needle)) found.push(Number(entry));
  }
  for (const pid of found) { try { process.kill(pid, 'SIGKILL'); } catch { /* already gone */ } }
  const deadline = Date.now() + 5000;
  const running = (pid) => {
    try { return !/^\d+ \(.*\) Z/.test(fs.readFileSync(`/proc/${pid}/stat`, 'utf8')); } catch { return false; }
  };
  while (found.some(running) && Date.now() < deadline) spawnSync('sleep', ['0.05']);
}

// A private home with its own XDG folders and runtime folder, removed by cleanup().
export function makeHome(prefix = 'nimbrel-gui-') {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  const home = path.join(root, 'home');
  const runtime = path.join(root, 'run');
  fs.mkdirSync(home, { recursive: true });
  fs.mkdirSync(runtime, { mode: 0o700 });
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    XDG_STATE_HOME: path.join(home, '.local/state'),
    XDG_RUNTIME_DIR: runtime,
    NO_AT_BRIDGE: '1',
    // The test desktop has no tray: the program is told to count on one, as on a usual desktop,
    // so that Background Mode keeps the settings window closed. Tests of a desktop without a tray
    // remove this.
    NIMBREL_TEST_ASSUME_TRAY_HOST: '1',
  };
  const dataDir = path.join(home, '.local/share/com.tarnwick.nimbrel');
  return {
    root, home, env, dataDir,
    logDir: path.join(dataDir, 'logs'),
    todayLog() {
      const d = new Date().toISOString().slice(0, 10);
      return path.join(dataDir, 'logs', `nimbrel.log.${d}`);
    },
    readLog() {
      try { return fs.readFileSync(this.todayLog(), 'utf8'); } catch { return ''; }
    },
    cleanup() {
      endProcessesWithHome(home);
      fs.rmSync(root, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
    },
  };
}

// Starts the program; resolves its exit through `exited`.
export function launch(args, env, { bin = programPath } = {}) {
  const child = spawn(bin, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (d) => { output += d; });
  child.stderr.on('data', (d) => { output += d; });
  const exited = new Promise((resolve) => {
    child.on('exit', (code, signal) => resolve({ code, signal }));
  });
  return { child, exited, output: () => output };
}

export async function exitWithin(proc, ms, what = 'program exit') {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: still running after ${ms} ms`)), ms);
  });
  try {
    return await Promise.race([proc.exited, timeout]);
  } finally {
    clearTimeout(timer);
  }
}

// A private X server of our own, for tests that must take the display away.
export async function startXvfb() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'nimbrel-xvfb-'));
  const fifo = path.join(dir, 'display');
  const fd = fs.openSync(fifo, 'w+');
  const xvfb = spawn('Xvfb', ['-displayfd', String(3), '-screen', '0', '1280x800x24', '-nolisten', 'tcp'],
    { stdio: ['ignore', 'ignore', 'ignore', fd] });
  const display = await waitFor(() => {
    const t = fs.readFileSync(fifo, 'utf8').trim();
    return t ? `:${t}` : null;
  }, { what: 'Xvfb display number' });
  fs.closeSync(fd);
  return {
    display,
    process: xvfb,
    kill() { try { xvfb.kill('SIGKILL'); } catch { /* gone */ } fs.rmSync(dir, { recursive: true, force: true }); },
  };
}

export function run(cmd, args, env = process.env) {
  return spawnSync(cmd, args, { env, encoding: 'utf8' });
}
