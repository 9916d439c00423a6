// The program starts under X with an empty home, writes its log and settings, keeps running, hands
// a second launch to the first, and ends cleanly on SIGTERM and when its display goes away.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import {
  artifactsDir, exitWithin, launch, makeHome, programPath, programVersion, run, sleep, startXvfb, waitFor,
} from './lib/harness.mjs';
import { endLaunched } from './lib/webview.mjs';

const TIME = '\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{6}Z';

test('fresh start writes the log line and settings.json, then ends cleanly on SIGTERM', async (t) => {
  const h = makeHome();
  t.after(() => h.cleanup());
  const p = launch([], h.env);
  await waitFor(() => h.readLog().includes(`[App] Started v${programVersion()}`), { what: 'start-up lines' });

  const log = h.readLog();
  assert.match(log, new RegExp(`^${TIME}  INFO  nimbrel_lib::startup: \\[Startup\\] WebKitGTK runtime probe OK \\(version \\d+\\.\\d+\\.\\d+\\)\\n`, 'm'));
  const version = programVersion().replace(/\./g, '\\.');
  assert.match(log, new RegExp(`^${TIME}  INFO nimbrel_lib: \\[App\\] Started v${version} on linux x86_64, logs at ${h.logDir}$`, 'm'));

  const settingsPath = path.join(h.dataDir, 'settings.json');
  await waitFor(() => fs.existsSync(settingsPath), { what: 'settings.json' });
  const text = fs.readFileSync(settingsPath, 'utf8');
  assert.ok(text.startsWith('{\n  "hotkey": "Shift+CmdOrCtrl+V",\n'));
  assert.ok(text.endsWith('\n}'), 'no line feed after the closing brace');
  assert.deepEqual(Object.keys(JSON.parse(text)), [
    'hotkey', 'max_clips', 'ignored_apps', 'screenshot_hotkey', 'font_size', 'recording_hotkey',
    'scroll_capture_hotkey', 'sync_enabled', 'client_id', 'tray_only', 'show_on_copy', 'translate_model',
    'translate_prompt', 'translate_first_language', 'translate_second_language', 'translate_selection_hotkey',
    'translate_silent_hotkey', 'language', 'translate_popup_positions', 'last_save_dir']);

  // A second launch hands its arguments to the first, which keeps running, and ends.
  const second = launch(['--from-second', 'nimbrel://x'], h.env);
  const secondExit = await exitWithin(second, 10000, 'second launch');
  assert.equal(secondExit.code, 0);
  await waitFor(() => h.readLog().includes('[App] Second launch handed over 3 argument(s)'), { what: 'hand-over line' });
  assert.equal(p.child.exitCode, null, 'the first instance still runs');

  // The engine's helpers end a moment after the program and may write until then.
  const { code, signal } = await endLaunched(p, () => p.child.kill('SIGTERM'));
  assert.equal(signal, null);
  assert.equal(code, 0);
  const after = h.readLog();
  assert.match(after, /\[App\] RunEvent::ExitRequested code=Some\(0\) prevented=false/);
  assert.match(after, /\[App\] RunEvent::Exit — process shutting down cleanly/);
});

test('the repair switch is seen before any folder is created', async (t) => {
  const h = makeHome();
  t.after(() => h.cleanup());
  for (const sw of ['--repair', '--repair-full']) {
    // Without a display the confirmation goes to standard error and counts as declined.
    const p = launch([sw], { ...h.env, DISPLAY: '' });
    const { code } = await exitWithin(p, 30000, sw);
    assert.equal(code, 0);
    assert.equal(fs.existsSync(h.dataDir), false, `${sw} created the data folder`);
  }
});

test('losing the X display ends the program through the clean exit', async (t) => {
  const x = await startXvfb();
  const h = makeHome();
  t.after(() => { x.kill(); h.cleanup(); });
  const p = launch([], { ...h.env, DISPLAY: x.display });
  await waitFor(() => h.readLog().includes(`[App] Started v${programVersion()}`), { what: 'start-up' });
  await sleep(300);
  const { code, signal } = await endLaunched(p, () => x.process.kill('SIGKILL'));
  assert.equal(signal, null);
  assert.equal(code, 0);
  assert.match(h.readLog(), /\[App\] RunEvent::Exit — process shutting down cleanly/);
});

function writeSettings(h, settings) {
  fs.mkdirSync(h.dataDir, { recursive: true });
  fs.writeFileSync(path.join(h.dataDir, 'settings.json'),
    JSON.stringify({ hotkey: 'Shift+CmdOrCtrl+V', max_clips: 500, ...settings }));
}

// The X ids of the mapped windows with this exact title.
function visibleWindows(title, env = process.env) {
  const r = run('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`], env);
  return r.stdout.split('\n').filter(Boolean);
}

test('--version and --help print and exit 0 beside a running instance, which hears nothing of them', async (t) => {
  const h = makeHome();
  t.after(() => h.cleanup());
  writeSettings(h, { tray_only: true });
  const p = launch([], h.env);
  await waitFor(() => h.readLog().includes(`[App] Started v${programVersion()}`), { what: 'start-up' });
  // Plain launches before and after: each is handed over, so the instance hears launches, and once
  // the second is in its log anything --version or --help had handed over would be there too.
  const handOvers = () => h.readLog().split('\n').filter((l) => l.includes('[App] Second launch handed over'));
  const plainLaunch = async (count) => {
    assert.equal((await exitWithin(launch([], h.env), 10000, 'plain launch')).code, 0);
    await waitFor(() => handOvers().length >= count, { what: `hand-over ${count}` });
  };
  await plainLaunch(1);

  const version = run(programPath, ['--version'], h.env);
  assert.equal(version.status, 0, version.stderr);
  assert.equal(version.stdout, `Nimbrel ${programVersion()}\n`);
  const help = run(programPath, ['--help'], h.env);
  assert.equal(help.status, 0, help.stderr);
  for (const option of ['--repair', '--repair-full', '--version', '--help']) {
    assert.match(help.stdout, new RegExp(`^  ${option} `, 'm'), option);
  }

  await plainLaunch(2);
  const lines = handOvers();
  assert.equal(lines.length, 2, lines.join('\n'));
  for (const line of lines) assert.match(line, /handed over 1 argument\(s\)/);
  assert.equal(p.child.exitCode, null, 'the instance still runs');
  await endLaunched(p, () => p.child.kill('SIGTERM'));
});

test('with no tray on the desktop, one warning and the settings window, also in Background Mode', async (t) => {
  for (const trayOnly of [true, false]) {
    const h = makeHome();
    t.after(() => h.cleanup());
    const env = { ...h.env };
    delete env.NIMBREL_TEST_ASSUME_TRAY_HOST;  // the test desktop: Xvfb and openbox, no tray
    writeSettings(h, { tray_only: trayOnly });
    const p = launch([], env);
    await waitFor(() => h.readLog().includes('[Settings] Window created, showing'), { timeout: 20000, what: 'the settings window' });
    const windows = await waitFor(() => { const w = visibleWindows('Nimbrel Settings', env); return w.length ? w : null; },
      { what: 'the settings window on screen' });
    assert.equal(windows.length, 1);
    await waitFor(() => h.readLog().includes('No StatusNotifier host or system tray'), { what: 'the warning' });
    await sleep(1000);
    const warnings = h.readLog().split('\n').filter((l) => l.includes('No StatusNotifier host or system tray'));
    assert.equal(warnings.length, 1, warnings.join('\n'));
    assert.match(warnings[0], /WARN nimbrel_lib::tray: \[Tray\] No StatusNotifier host or system tray is running/);
    if (trayOnly) {
      fs.mkdirSync(artifactsDir, { recursive: true });
      run('import', ['-window', windows[0], path.join(artifactsDir, 'no-tray-settings-window.png')], env);
    }
    await endLaunched(p, () => p.child.kill('SIGTERM'));
  }
});

test('the data folder, database, logs, image cache and settings copies are private under umask 022', async (t) => {
  const h = makeHome();
  t.after(() => h.cleanup());
  // What an earlier version left behind under the usual umask: readable by everyone.
  const oldLog = path.join(h.logDir, 'nimbrel.log.2026-12-01');
  fs.mkdirSync(h.logDir, { recursive: true, mode: 0o755 });
  fs.chmodSync(h.dataDir, 0o755);
  fs.writeFileSync(oldLog, 'an old line\n', { mode: 0o644 });
  fs.writeFileSync(path.join(h.dataDir, 'settings.json'), '{"hotkey": ', { mode: 0o644 });

  const saved = process.umask(0o022);
  let p;
  try {
    p = launch([], h.env);
  } finally {
    process.umask(saved);
  }
  await waitFor(() => h.readLog().includes(`[App] Started v${programVersion()}`), { what: 'start-up' });
  await waitFor(() => fs.existsSync(path.join(h.dataDir, '.launch-pending')) &&
    fs.existsSync(path.join(h.dataDir, 'clip-images-tmp')) && fs.existsSync(path.join(h.dataDir, 'webkit', 'cache')),
  { what: 'set-up' });

  const mode = (p) => (fs.lstatSync(p).mode & 0o777).toString(8);
  const corrupt = fs.readdirSync(h.dataDir).filter((n) => n.startsWith('settings.json.corrupt-'));
  assert.equal(corrupt.length, 1);
  const expected = {
    '.': '700', logs: '700', 'logs/crashes': '700', 'logs/crashes/sent': '700', 'clip-images-tmp': '700',
    webkit: '700', 'nimbrel.db': '600', 'settings.json': '600', [corrupt[0]]: '600',
    [path.relative(h.dataDir, h.todayLog())]: '600', [path.relative(h.dataDir, oldLog)]: '600',
  };
  for (const name of ['nimbrel.db-wal', 'nimbrel.db-shm', 'nimbrel.db-journal']) {
    if (fs.existsSync(path.join(h.dataDir, name))) expected[name] = '600';
  }
  const actual = Object.fromEntries(Object.keys(expected).map((n) => [n, mode(path.join(h.dataDir, n))]));
  assert.deepEqual(actual, expected);

  const { code } = await endLaunched(p, () => p.child.kill('SIGTERM'));
  assert.equal(code, 0);
});
