// The software-update card: its derived states, version order, byte sizes and last-checked
// texts, and the card in a DOM against a fake bridge.
// @vitest-environment jsdom
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  INITIAL_STATUS, compareVersions, deriveUpdateState, formatBytes, lastCheckedText, startUpdateCard, versionParts,
} from '../pages/settings/updates.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const pageHtml = readFileSync(path.join(here, '../pages/settings.html'), 'utf8');
const english = JSON.parse(readFileSync(path.join(here, '../public/locales/en-US.json'), 'utf8'));
const t = (key, params = {}) => key.split('.').reduce((o, k) => o[k], english)
  .replace(/\{\{(\w+)\}\}/g, (_, name) => params[name]);

const status = (fields) => ({ ...INITIAL_STATUS, ...fields });

describe('update card rules', () => {
  it('orders versions by the leading digits of three parts', () => {
    expect(versionParts('v1.5.0')).toEqual([0, 5, 0]);
    expect(versionParts('18-beta.2')).toEqual([18, 2, 0]);
    const cases = [
      ['1.10.0', '1.9.3', 1], ['1.4.10', '1.4.9', 1], ['2.0.0-beta', '2.0.0', 0], ['1.2', '1.2.0', 0],
      ['1.3.9', '1.4.0', -1], ['2.0.0-rc1', '2.0.0', 0],
    ];
    for (const [a, b, order] of cases) {
      expect(compareVersions(a, b), `${a} vs ${b}`).toBe(order);
      expect(compareVersions(b, a), `${b} vs ${a}`).toBe(order === 0 ? 0 : -order);
    }
  });

  it('derives one of nine states, first rule first', () => {
    const cases = [
      [null, '1.4.2', 'idle'],
      [status({}), '1.4.2', 'idle'],
      [status({ checking: true, downloaded: true }), '1.4.2', 'checking'],
      [status({ available: true, version: '1.3.9', downloaded: true }), '1.4.2', 'downgrade-blocked'],
      [status({ available: true, version: '1.3.9' }), '', 'available'],
      [status({ available: true, version: '2.0.0-beta' }), '2.0.0', 'available'],
      [status({ available: true, version: '1.5.0', downloaded: true, error: 'x' }), '1.4.2', 'downloaded'],
      [status({ available: true, version: '1.5.0', downloading: true, error: 'x' }), '1.4.2', 'downloading'],
      [status({ error: 'offline', last_check_at: 5 }), '1.4.2', 'error'],
      [status({ error: 'offline', error_step: 'check', last_check_at: 5 }), '1.4.2', 'error'],
      // A check that failed while a release is still offered is still a failed check.
      [status({ available: true, version: '1.5.0', error: 'offline', error_step: 'check' }), '1.4.2', 'error'],
      [status({ available: true, version: '1.5.0', error: 'refused', error_step: 'download' }), '1.4.2', 'download-error'],
      [status({ available: true, version: '1.5.0', downloading: true, error: 'x', error_step: 'download' }), '1.4.2', 'downloading'],
      [status({ available: true, version: '1.5.0' }), '1.4.2', 'available'],
      [status({ last_check_at: 1765000000 }), '1.4.2', 'up-to-date'],
      [status({ last_check_at: 0 }), '1.4.2', 'idle'],
    ];
    for (const [snapshot, current, expected] of cases) {
      expect(deriveUpdateState(snapshot, current), JSON.stringify(snapshot)).toBe(expected);
    }
  });

  it('formats byte sizes', () => {
    const cases = [
      [null, '—'], [undefined, '—'], [Number.NaN, '—'], [Infinity, '—'], [0, '0 B'], [1023, '1023 B'], [1024, '1.0 KB'],
      [1536, '1.5 KB'], [1048575, '1024.0 KB'], [1048576, '1.0 MB'], [15728640, '15.0 MB'], [1073741824, '1.00 GB'],
      [2684354560, '2.50 GB'],
    ];
    for (const [value, text] of cases) expect(formatBytes(value), String(value)).toBe(text);
  });

  it('words the last check by its age', () => {
    const now = 1765000000;
    const cases = [
      [null, 'Never checked yet'], [0, 'Never checked yet'], [now - 3, 'Last checked just now'],
      [now + 60, 'Last checked just now'], [now - 5, 'Last checked 5s ago'], [now - 59, 'Last checked 59s ago'],
      [now - 90, 'Last checked 1 min ago'], [now - 3599, 'Last checked 59 min ago'], [now - 3600, 'Last checked 1h ago'],
      [now - 86399, 'Last checked 23h ago'], [now - 86400 * 3, 'Last checked 3d ago'],
    ];
    for (const [at, text] of cases) expect(lastCheckedText(t, at, now), String(at)).toBe(text);
  });
});

describe('update card', () => {
  let listeners;
  let calls;
  let clock;

  function setup(handlers, version = '1.4.2') {
    const parsed = new DOMParser().parseFromString(pageHtml, 'text/html');
    document.body.innerHTML = parsed.getElementById('update-card').outerHTML;
    listeners = {};
    calls = [];
    clock = 1765000000;
    window.__NIMBREL__ = {
      event: { listen: (name, fn) => { listeners[name] = fn; return Promise.resolve(() => {}); } },
      app: { getVersion: () => Promise.resolve(version) },
    };
    const invoke = (command, args) => {
      calls.push(command);
      return Promise.resolve().then(() => handlers[command](args));
    };
    return startUpdateCard({ doc: document, win: window, invoke, t, nowSeconds: () => clock });
  }
  const $ = (id) => document.getElementById(id);
  const text = (id) => $(id).textContent;
  const emit = (payload) => listeners['update-status']({ event: 'update-status', payload });
  const flush = () => new Promise((r) => setTimeout(r, 0));

  beforeEach(() => vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] }));
  afterEach(() => vi.useRealTimers());

  it('starts idle from the initial record, then follows the events', async () => {
    const card = setup({ get_update_status: () => INITIAL_STATUS });
    await card.ready;
    expect($('update-card').dataset.state).toBe('idle');
    expect(text('update-headline')).toBe('Check for updates');
    expect(text('update-action-label')).toBe('Check now');
    expect(text('update-last-checked')).toBe('Never checked yet');
    expect($('update-versions').hidden).toBe(true);

    emit(status({ available: true, version: '1.5.0', release_notes: 'Faster <b>search</b>', last_check_at: clock - 90 }));
    expect($('update-card').dataset.state).toBe('available');
    expect(text('update-headline')).toBe('v1.5.0 is available');
    expect(text('update-action-label')).toBe('Download');
    expect($('update-versions').hidden).toBe(false);
    expect(text('update-pill-first')).toBe('v1.4.2');
    expect(text('update-pill-second')).toBe('v1.5.0');
    expect($('update-pill-second').classList.contains('is-new')).toBe(true);
    expect($('update-notes').hidden).toBe(false);
    expect(text('update-notes-toggle')).toBe("What's new in v1.5.0");
    expect(text('update-notes-body')).toBe('Faster <b>search</b>');
    expect(text('update-last-checked')).toBe('Last checked 1 min ago');
    // The line is recomputed every 30 seconds.
    clock += 3600;
    vi.advanceTimersByTime(30000);
    expect(text('update-last-checked')).toBe('Last checked 1h ago');
    card.stop();
  });

  it('shows the download progress with and without a known size', async () => {
    const card = setup({ get_update_status: () => status({ available: true, version: '1.5.0', downloading: true, progress: 37.5, downloaded_bytes: 1536, total_bytes: 4096 }) });
    await card.ready;
    expect($('update-card').dataset.state).toBe('downloading');
    expect($('update-action').disabled).toBe(true);
    expect($('update-action-spinner').hidden).toBe(false);
    expect(text('update-progress-label')).toBe('1.5 KB / 4.0 KB');
    expect(text('update-progress-value')).toBe('38%');
    expect($('update-progress-fill').style.width).toBe('37.5%');
    emit(status({ available: true, version: '1.5.0', downloading: true, progress: 0, downloaded_bytes: 2097152, total_bytes: null }));
    expect(text('update-progress-label')).toBe('2.0 MB downloaded');
    expect(text('update-progress-value')).toBe('0%');
    emit(status({ available: true, version: '1.5.0', downloading: true, progress: 150, downloaded_bytes: 1, total_bytes: 1 }));
    expect($('update-progress-fill').style.width).toBe('100%');
    // A click on the disabled button sends nothing.
    $('update-action').click();
    await flush();
    expect(calls).toEqual(['get_update_status']);
    card.stop();
  });

  it('sends the command of its state and keeps to the events for what it shows', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const card = setup({
      get_update_status: () => status({ available: true, version: '1.5.0' }),
      download_update: () => { throw new Error('offline'); },
      install_update: () => null,
      check_update: () => ({ available: false, version: null }),
    });
    await card.ready;
    $('update-action').click();
    await flush();
    expect(calls.at(-1)).toBe('download_update');
    expect(warn).toHaveBeenCalledWith('[updates] download failed', expect.any(Error));
    expect($('update-card').dataset.state).toBe('available');
    emit(status({ available: true, version: '1.5.0', downloaded: true }));
    expect(text('update-headline')).toBe('v1.5.0 ready to install');
    expect(text('update-action-label')).toBe('Restart to Update');
    expect($('update-action').dataset.style).toBe('blue');
    $('update-action').click();
    await flush();
    expect(calls.at(-1)).toBe('install_update');
    $('update-check-link').click();
    await flush();
    expect(calls.at(-1)).toBe('check_update');
    warn.mockRestore();
    card.stop();
  });

  it('shows an error with its text and a refused downgrade with reversed pills', async () => {
    const card = setup({ get_update_status: () => { throw new Error('no service'); } });
    await card.ready;
    expect($('update-card').dataset.state).toBe('idle');
    emit(status({ error: 'signature verification failed: the signature does not match', last_check_at: clock }));
    expect($('update-card').dataset.state).toBe('error');
    expect(text('update-headline')).toBe("Couldn't check for updates");
    expect(text('update-action-label')).toBe('Retry');
    expect($('update-error').hidden).toBe(false);
    expect(text('update-error')).toBe('signature verification failed: the signature does not match');
    emit(status({ available: true, version: '1.3.9', downloaded: true }));
    expect($('update-card').dataset.state).toBe('downgrade-blocked');
    expect(text('update-headline')).toBe('Cannot downgrade');
    expect(text('update-pill-first')).toBe('Server: v1.3.9');
    expect(text('update-pill-second')).toBe('You: v1.4.2');
    expect($('update-pill-second').classList.contains('is-new')).toBe(false);
    expect($('update-error').hidden).toBe(true);
    emit(undefined);
    expect($('update-card').dataset.state).toBe('idle');
    card.stop();
  });

  // The refused download of an offered release names the download, not the check.
  it.each([
    ['a failed download', 'download', 'download-error', "Couldn't download v1.5.0", 'The update was found but its download failed. Click below to check again.'],
    ['a failed check', 'check', 'error', "Couldn't check for updates", "Network or server problem. We'll retry automatically — or click below to retry now."],
  ])('words %s by its step, with its text', async (_name, step, state, headline, subline) => {
    const card = setup({ get_update_status: () => INITIAL_STATUS, check_update: () => null });
    await card.ready;
    emit(status({ available: true, version: '1.5.0', last_check_at: clock, error: 'the installer address is not an https:// address', error_step: step }));
    expect($('update-card').dataset.state).toBe(state);
    expect(text('update-headline')).toBe(headline);
    expect(text('update-subline')).toBe(subline);
    expect($('update-error').hidden).toBe(false);
    expect(text('update-error')).toBe('the installer address is not an https:// address');
    expect(text('update-action-label')).toBe('Retry');
    $('update-action').click();
    await flush();
    expect(calls.at(-1)).toBe('check_update');
    card.stop();
  });
});
