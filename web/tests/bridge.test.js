// The one bridge module of the pages and the panel: what a call rejects with when the window has
// no bridge (each caller keeps the text it has always shown), which bridge a call goes through,
// the wait for a bridge installed late, and that no page calls the native side past it.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  BRIDGE_MISSING,
  BRIDGE_UNAVAILABLE,
  assetUrl,
  invoke,
  invokeThrough,
  makeInvoke,
  waitForBridge,
} from '../pages/shared/bridge.js';

function fakeBridge(name) {
  const calls = [];
  return {
    calls,
    core: {
      invoke: (command, args) => {
        calls.push([command, args]);
        return Promise.resolve(`${name}:${command}`);
      },
      convertFileSrc: (path) => `asset://${name}${path}`,
    },
  };
}

afterEach(() => {
  delete globalThis.window;
  vi.useRealTimers();
});

describe('a call without a bridge', () => {
  it.each([
    ['the pages\' caller', () => invoke, 'the page bridge is not available'],
    ['a page\'s own window', () => makeInvoke({}), 'the page bridge is not available'],
    ['the panel and the screenshot overlay', () => makeInvoke(undefined, () => BRIDGE_UNAVAILABLE), 'bridge unavailable'],
    ['a page started without one', () => invokeThrough({}), 'the page bridge is not available'],
    ['a bridge without commands', () => makeInvoke({ __NIMBREL__: { event: {} } }), 'the page bridge is not available'],
  ])('rejects with its caller\'s text: %s', async (_name, caller, text) => {
    globalThis.window = {};
    await expect(caller()('get_settings', {})).rejects.toBe(text);
  });

  it('rejects with the error the scroll-capture pages have always shown', async () => {
    const reason = invokeThrough({}, () => new Error('no bridge'))('get_scroll_capture_status');
    await expect(reason).rejects.toThrow(new Error('no bridge'));
  });
});

describe('a call with a bridge', () => {
  it('passes the command and its arguments as given and answers with the bridge\'s answer', async () => {
    const first = fakeBridge('first');
    globalThis.window = { __NIMBREL__: first };
    await expect(invoke('get_settings')).resolves.toBe('first:get_settings');
    await expect(invoke('save_settings', { max_clips: 7 })).resolves.toBe('first:save_settings');
    expect(first.calls).toEqual([['get_settings', undefined], ['save_settings', { max_clips: 7 }]]);
  });

  it('follows the window\'s bridge at each call, or keeps the one the page started on', async () => {
    const win = {};
    const following = makeInvoke(win);
    const empty = invokeThrough(win);
    const first = fakeBridge('first');
    win.__NIMBREL__ = first;
    const kept = invokeThrough(win);
    await expect(following('a')).resolves.toBe('first:a');
    await expect(empty('a')).rejects.toBe(BRIDGE_MISSING);
    win.__NIMBREL__ = fakeBridge('second');
    await expect(following('b')).resolves.toBe('second:b');
    await expect(kept('b')).resolves.toBe('first:b');
    expect(first.calls.map((c) => c[0])).toEqual(['a', 'b']);
  });

  it('turns a local path into the bridge\'s address, and keeps the caller\'s fallback without one', () => {
    globalThis.window = {};
    expect(assetUrl('/tmp/a.png')).toBe('/tmp/a.png');
    expect(assetUrl('/tmp/a.png', '')).toBe('');
    globalThis.window = { __NIMBREL__: fakeBridge('b') };
    expect(assetUrl('/tmp/a.png', '')).toBe('asset://b/tmp/a.png');
  });
});

describe('the wait for a bridge', () => {
  it('resolves true once a late bridge is there and false when none comes in time', async () => {
    vi.useFakeTimers();
    const win = {};
    const late = waitForBridge(win, { interval: 50, limit: 3000 });
    await vi.advanceTimersByTimeAsync(400);
    win.__NIMBREL__ = fakeBridge('late');
    await vi.advanceTimersByTimeAsync(50);
    await expect(late).resolves.toBe(true);

    const never = waitForBridge({}, { interval: 50, limit: 3000 });
    let settled = null;
    never.then((v) => { settled = v; });
    await vi.advanceTimersByTimeAsync(2950);
    expect(settled).toBe(null);
    await vi.advanceTimersByTimeAsync(100);
    expect(settled).toBe(false);
  });
});

// Every command call of the pages and the panel goes through the module above: a page that
// defines its own caller would keep its own text for a missing bridge.
describe('the pages\' sources', () => {
  const webRoot = fileURLToPath(new URL('..', import.meta.url));
  const sources = (dir) => readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sources(path);
    return /\.(js|jsx)$/.test(name) ? [path] : [];
  });

  it('define no command caller of their own', () => {
    const ownCaller = /\bfunction\s+invoke\s*\(|\b(?:const|let|var)\s+invoke\s*=\s*(?:async\s*)?\(/;
    const found = [...sources(join(webRoot, 'pages')), ...sources(join(webRoot, 'src'))]
      .filter((path) => ownCaller.test(readFileSync(path, 'utf8')))
      .map((path) => relative(webRoot, path));
    expect(found).toEqual([]);
  });
});
