// The About tab's links in a DOM against a fake bridge: the user guide, and the diagnostics
// dialog with the stage texts of the upload.
// @vitest-environment jsdom
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { startAboutLinks } from '../pages/settings/about.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const pageHtml = readFileSync(path.join(here, '../pages/settings.html'), 'utf8');
const english = JSON.parse(readFileSync(path.join(here, '../public/locales/en-US.json'), 'utf8'));
const t = (key, params = {}) => key.split('.').reduce((o, k) => o[k], english)
  .replace(/\{\{(\w+)\}\}/g, (_, name) => params[name]);

function setup(handlers) {
  const parsed = new DOMParser().parseFromString(pageHtml, 'text/html');
  document.body.innerHTML = parsed.getElementById('about-links').outerHTML
    + parsed.getElementById('diagnostics-backdrop').outerHTML;
  const calls = [];
  const listeners = {};
  const unlistened = [];
  window.__NIMBREL__ = {
    event: {
      listen: (name, fn) => {
        listeners[name] = fn;
        return Promise.resolve(() => { unlistened.push(name); delete listeners[name]; });
      },
    },
  };
  const logged = [];
  const logger = {
    info: (...a) => logged.push(['info', ...a]),
    error: (...a) => logged.push(['error', ...a]),
  };
  const invoke = (command, args) => {
    calls.push([command, args]);
    const handler = handlers[command];
    if (!handler) return Promise.reject(`Command ${command} not found`);
    return Promise.resolve().then(() => handler(args, listeners));
  };
  const links = startAboutLinks({ doc: document, win: window, invoke, t, logger });
  return { calls, listeners, unlistened, logged, links };
}

const $ = (id) => document.getElementById(id);
const tick = (ms) => vi.advanceTimersByTimeAsync(ms);
const emit = (listeners, payload) => listeners['diagnostics-upload-progress']({ event: 'diagnostics-upload-progress', id: 1, payload });

describe('about tab', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
    delete window.__NIMBREL__;
  });

  it('the user guide link opens the guide window and swallows a failure', async () => {
    const { calls } = setup({ open_user_guide_window: () => { throw 'no window'; } });
    $('user-guide-link').click();
    await tick(0);
    expect(calls).toEqual([['open_user_guide_window', {}]]);
  });

  it('the dialog opens empty and focused, closes on Cancel, Escape and a click beside it', async () => {
    setup({});
    $('diagnostics-text').value = 'old';
    $('diagnostics-link').click();
    expect($('diagnostics-backdrop').hidden).toBe(false);
    expect($('diagnostics-text').value).toBe('');
    expect($('diagnostics-text').maxLength).toBe(4000);
    await tick(50);
    expect(document.activeElement).toBe($('diagnostics-text'));

    $('diagnostics-cancel').click();
    await tick(199);
    expect($('diagnostics-backdrop').hidden).toBe(false);
    await tick(1);
    expect($('diagnostics-backdrop').hidden).toBe(true);

    $('diagnostics-link').click();
    $('diagnostics-text').dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    // Reopening within the fade cancels the pending hide.
    await tick(100);
    $('diagnostics-link').click();
    await tick(300);
    expect($('diagnostics-backdrop').hidden).toBe(false);

    $('diagnostics-backdrop').dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    await tick(200);
    expect($('diagnostics-backdrop').hidden).toBe(true);

    // Escape closes it also when the focus has left the text area.
    $('diagnostics-link').click();
    document.body.focus();
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    await tick(200);
    expect($('diagnostics-backdrop').hidden).toBe(true);
  });

  it('Send shows each stage, then "Sent (#id)", logs the result and ends the subscription', async () => {
    const seen = [];
    let finish;
    const { calls, listeners, unlistened, logged } = setup({
      upload_diagnostics: (args, ls) => new Promise((resolve) => {
        for (const stage of ['preparing', 'compressing', 'uploading', 'submitting', 'weird']) {
          emit(ls, { stage });
          seen.push($('diagnostics-status').textContent);
        }
        finish = () => resolve({ success: true, feedback_id: 'fb-7', bytes_uploaded: 1234, crash_count: 1, log_file_count: 2, dump_count: 0 });
      }),
    });
    $('diagnostics-link').click();
    $('diagnostics-text').value = '  it froze  ';
    $('diagnostics-text').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', ctrlKey: true, bubbles: true }));
    expect($('diagnostics-status').textContent).toBe('Preparing…');
    expect($('diagnostics-link').getAttribute('aria-busy')).toBe('true');
    await tick(0);
    expect(seen).toEqual(['Preparing…', 'Compressing…', 'Uploading…', 'Submitting…', 'Submitting…']);
    expect(calls).toEqual([['upload_diagnostics', { message: 'it froze' }]]);

    // While it runs, the link, the button and the shortcut start nothing.
    $('diagnostics-link').click();
    $('diagnostics-send').click();
    await tick(0);
    expect(calls.length).toBe(1);

    finish();
    await tick(0);
    expect($('diagnostics-status').textContent).toBe('Sent (#fb-7)');
    expect($('diagnostics-status').dataset.state).toBe('success');
    expect($('diagnostics-link').hasAttribute('aria-busy')).toBe(false);
    expect(unlistened).toEqual(['diagnostics-upload-progress']);
    expect(listeners['diagnostics-upload-progress']).toBeUndefined();
    expect(logged).toEqual([['info', 'settings', 'diagnostics upload ok', {
      feedback_id: 'fb-7', crash_count: 1, log_file_count: 2, bytes_uploaded: 1234, has_user_message: true,
    }]]);
  });

  it('a blank text goes as null; no feedback id shows "Sent" alone; a rejection shows "Failed"', async () => {
    let reply = () => ({ success: true, feedback_id: null, bytes_uploaded: 1, crash_count: 0, log_file_count: 1, dump_count: 0 });
    const { calls, logged } = setup({ upload_diagnostics: () => reply() });
    $('diagnostics-link').click();
    $('diagnostics-text').value = '    ';
    $('diagnostics-send').click();
    await tick(0);
    expect(calls[0]).toEqual(['upload_diagnostics', { message: null }]);
    expect($('diagnostics-status').textContent).toBe('Sent');
    expect(logged[0][3].has_user_message).toBe(false);

    await tick(300);
    reply = () => { throw 'upload: HTTP 403 Forbidden'; };
    $('diagnostics-link').click();
    $('diagnostics-send').click();
    await tick(0);
    expect($('diagnostics-status').textContent).toBe('Failed');
    expect($('diagnostics-status').dataset.state).toBe('error');
    expect(logged.at(-1)).toEqual(['error', 'settings', 'diagnostics upload failed', 'upload: HTTP 403 Forbidden']);
  });
});
