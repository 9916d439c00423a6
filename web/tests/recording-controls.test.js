// The recording control bar's Stop against a scripted native side: a stop that saved the video
// closes the bar only once the answer has arrived; a failed one keeps the bar with the reason
// (from the answer, or from the native side when the hotkey stopped it) until it is closed.
// @vitest-environment jsdom
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterEach, describe, expect, it, vi } from 'vitest';

const here = path.dirname(fileURLToPath(import.meta.url));
const settle = () => new Promise((r) => setTimeout(r, 0));

// Loads the page into the document with a native side that answers from `answers` (a value, or
// a function of the arguments; a rejected promise rejects) and remembers every call and listener.
async function openBar(answers) {
  const parsed = new DOMParser().parseFromString(readFileSync(path.join(here, '../pages/recording-controls.html'), 'utf8'), 'text/html');
  for (const s of parsed.querySelectorAll('script')) s.remove();
  document.body.innerHTML = parsed.body.innerHTML;
  delete document.body.dataset.phase;
  const calls = [];
  const listeners = {};
  window.__NIMBREL__ = {
    core: {
      invoke: (cmd, args) => {
        calls.push(cmd);
        const a = answers[cmd];
        return typeof a === 'function' ? a(args) : Promise.resolve(a ?? null);
      },
    },
    event: { listen: (name, fn) => { listeners[name] = fn; return Promise.resolve(() => {}); } },
  };
  vi.resetModules();
  await import('../pages/recording-controls/main.js');
  await settle();
  document.getElementById('start').click();
  await settle();
  expect(document.getElementById('recording').hidden).toBe(false);
  return { calls, listeners, $: (id) => document.getElementById(id) };
}

const escape = () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));

describe('the control bar\'s stop', () => {
  afterEach(() => {
    vi.restoreAllMocks();
    delete window.__NIMBREL__;
  });

  it('closes the bar once the saved video\'s answer is in', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    let answer;
    const bar = await openBar({ stop_screen_recording: () => new Promise((r) => { answer = r; }) });
    bar.$('stop').click();
    // Escape while the stop runs asks nothing more.
    escape();
    await settle();
    expect(bar.calls.filter((c) => c === 'stop_screen_recording')).toHaveLength(1);
    expect(bar.calls).not.toContain('close_recording_controls');
    answer('/data/recordings/recording_1.mp4');
    await settle();
    expect(bar.calls.at(-1)).toBe('close_recording_controls');
    expect(bar.$('failed').hidden).toBe(true);
  });

  it.each([
    ['the stop\'s answer', (bar) => { bar.$('stop').click(); }],
    ['the native side after a hotkey stop', (bar) => {
      bar.listeners['recording-stop-failed']({ payload: { message: 'Recording failed: Error writing trailer: No space left on device' } });
    }],
  ])('shows why the recording failed, from %s, until closed', async (_from, fail) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const text = 'Recording failed: Error writing trailer: No space left on device';
    const bar = await openBar({ stop_screen_recording: () => Promise.reject(text) });
    fail(bar);
    await settle();
    expect(bar.$('failed').hidden).toBe(false);
    expect(bar.$('recording').hidden).toBe(true);
    expect(bar.$('failReason').textContent).toBe('Error writing trailer: No space left on device');
    expect(bar.$('failReason').title).toBe(text);
    expect(document.body.dataset.phase).toBe('failed');
    expect(bar.calls).not.toContain('close_recording_controls');
    // Escape now closes the bar rather than stopping again; so does its close button.
    escape();
    await settle();
    expect(bar.calls.filter((c) => c === 'close_recording_controls')).toHaveLength(1);
    bar.$('dismiss').click();
    expect(bar.calls.filter((c) => c === 'close_recording_controls')).toHaveLength(2);
    expect(bar.calls.filter((c) => c === 'stop_screen_recording').length).toBeLessThanOrEqual(1);
  });
});
