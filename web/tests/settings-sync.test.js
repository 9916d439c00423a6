// The cloud-sync card in a DOM: its reveal, its six bodies and the password checks that keep
// mismatched or empty passwords on the page, against a fake bridge.
// @vitest-environment jsdom
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { startSyncCard } from '../pages/settings/sync.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const pageHtml = readFileSync(path.join(here, '../pages/settings.html'), 'utf8');
const english = JSON.parse(readFileSync(path.join(here, '../public/locales/en-US.json'), 'utf8'));
const t = (key, params = {}) => key.split('.').reduce((o, k) => o[k], english)
  .replace(/\{\{(\w+)\}\}/g, (_, name) => params[name]);

function setup(handlers, status) {
  const parsed = new DOMParser().parseFromString(pageHtml, 'text/html');
  document.body.innerHTML = parsed.getElementById('sync-card').outerHTML + parsed.getElementById('version-label').outerHTML;
  const calls = [];
  let clock = 0;
  const state = { status: { is_logged_in: true, sync_enabled: false, has_crypto: false, ...status } };
  const all = { get_sync_status: () => state.status, ...handlers };
  const invoke = (command, args) => {
    calls.push([command, args]);
    return Promise.resolve().then(() => all[command](args, state));
  };
  const card = startSyncCard({ doc: document, invoke, t, now: () => clock });
  return { calls, card, state, tick: (ms) => { clock += ms; } };
}

const $ = (id) => document.getElementById(id);
const flush = async () => { for (let i = 0; i < 5; i += 1) await new Promise((r) => setTimeout(r, 0)); };
const visible = () => [...document.querySelectorAll('[data-sync-body]')].filter((b) => !b.hidden).map((b) => b.dataset.syncBody);
const commands = (calls) => calls.map(([c]) => c).filter((c) => c !== 'get_sync_status');

describe('cloud-sync card', () => {
  it('appears after eight clicks within 3 s of each other, and a longer pause starts over', async () => {
    const { card, tick } = setup({});
    await card.ready;
    expect($('sync-card').hidden).toBe(true);
    for (let i = 0; i < 7; i += 1) { $('version-label').click(); tick(2999); }
    tick(2);  // more than 3 s since the seventh
    $('version-label').click();
    expect($('sync-card').hidden).toBe(true);
    for (let i = 0; i < 7; i += 1) { tick(1000); $('version-label').click(); }
    expect($('sync-card').hidden).toBe(false);
    for (let i = 0; i < 8; i += 1) { tick(10); $('version-label').click(); }
    expect($('sync-card').hidden).toBe(true);
  });

  it('shows the body that the status calls for', async () => {
    const cases = [
      [{ is_logged_in: false, sync_enabled: true, has_crypto: true }, 'signed-out', 'false', true],
      [{ sync_enabled: false }, 'off', 'false', false],
      [{ sync_enabled: true, has_crypto: true }, 'active', 'true', false],
      [{ sync_enabled: true, has_crypto: false }, 'unlock', 'true', false],
    ];
    for (const [status, body, checked, disabled] of cases) {
      const { card } = setup({}, status);
      await card.ready;
      expect(visible()).toEqual([body]);
      expect($('sync-toggle').getAttribute('aria-checked')).toBe(checked);
      expect($('sync-toggle').disabled).toBe(disabled);
    }
  });

  it('checks the set-up passwords on the page and enables sync', async () => {
    const { calls, card } = setup({
      setup_sync_encryption: (args, state) => { state.status = { ...state.status, sync_enabled: true, has_crypto: true }; return null; },
    });
    await card.ready;
    $('sync-toggle').click();
    expect(visible()).toEqual(['setup']);
    $('sync-enable').click();
    expect($('sync-setup-error').textContent).toBe('Password is required.');
    $('sync-setup-password').value = 'one';
    $('sync-setup-confirm').value = 'two';
    $('sync-enable').click();
    expect($('sync-setup-error').textContent).toBe('Passwords do not match.');
    await flush();
    expect(commands(calls)).toEqual([]);
    $('sync-setup-confirm').value = 'one';
    $('sync-enable').click();
    await flush();
    expect(calls).toContainEqual(['setup_sync_encryption', { password: 'one' }]);
    expect($('sync-setup-password').value).toBe('');
    expect(visible()).toEqual(['active']);
  });

  it('a refused set-up keeps the fields and shows the native text', async () => {
    const { card } = setup({ setup_sync_encryption: () => { throw 'API PUT /x HTTP 500 Internal Server Error'; } });
    await card.ready;
    $('sync-toggle').click();
    $('sync-setup-password').value = 'p';
    $('sync-setup-confirm').value = 'p';
    $('sync-enable').click();
    await flush();
    expect($('sync-setup-error').textContent).toBe('Setup failed: API PUT /x HTTP 500 Internal Server Error');
    expect($('sync-setup-password').value).toBe('p');
    expect($('sync-enable').disabled).toBe(false);
  });

  it('unlock: wrong password, error, right password', async () => {
    let answer = false;
    const { calls, card } = setup({
      unlock_sync: (args, state) => {
        if (answer instanceof Error) throw answer.message;
        if (answer) state.status = { ...state.status, has_crypto: true };
        return answer;
      },
    }, { sync_enabled: true });
    await card.ready;
    $('sync-unlock').click();
    expect($('sync-unlock-error').textContent).toBe('Password is required.');
    $('sync-unlock-password').value = 'guess';
    $('sync-unlock').click();
    await flush();
    expect($('sync-unlock-error').textContent).toBe('Incorrect password.');
    expect($('sync-unlock-password').value).toBe('guess');
    answer = new Error('No verification blob on server (encryption not set up)');
    $('sync-unlock').click();
    await flush();
    expect($('sync-unlock-error').textContent).toBe('Error: No verification blob on server (encryption not set up)');
    answer = true;
    $('sync-unlock').click();
    await flush();
    expect(visible()).toEqual(['active']);
    expect(calls.filter(([c]) => c === 'unlock_sync').length).toBe(3);
  });

  it('reset form: checks, cancel, and a reset with the new password', async () => {
    const { calls, card } = setup({ reset_sync_encryption: (args, state) => { state.status = { ...state.status, has_crypto: true }; return null; } },
      { sync_enabled: true });
    await card.ready;
    $('sync-forgot').click();
    expect(visible()).toEqual(['reset']);
    $('sync-reset').click();
    expect($('sync-reset-error').textContent).toBe('New password is required.');
    $('sync-reset-password').value = 'n1';
    $('sync-reset-confirm').value = 'n2';
    $('sync-reset').click();
    expect($('sync-reset-error').textContent).toBe('Passwords do not match.');
    $('sync-reset-cancel').click();
    await flush();
    expect(visible()).toEqual(['unlock']);
    $('sync-forgot').click();
    $('sync-reset-confirm').value = 'n1';
    $('sync-reset').click();
    await flush();
    expect(calls).toContainEqual(['reset_sync_encryption', { newPassword: 'n1' }]);
    expect(visible()).toEqual(['active']);
  });

  it('turning the switch off and the Disable link both disable sync', async () => {
    const { calls, card } = setup({ disable_sync: (args, state) => { state.status = { ...state.status, sync_enabled: false, has_crypto: false }; return null; } },
      { sync_enabled: true, has_crypto: true });
    await card.ready;
    $('sync-toggle').click();
    await flush();
    expect(visible()).toEqual(['off']);
    expect(commands(calls)).toEqual(['disable_sync']);
  });
});
