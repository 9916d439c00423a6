// The account card in a DOM: sign-in buttons, the status line, the signed-in row, sign-out and
// the auth-changed refresh, against a fake bridge.
// @vitest-environment jsdom
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { signInFailureText, startAccountCard } from '../pages/settings/account.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const pageHtml = readFileSync(path.join(here, '../pages/settings.html'), 'utf8');
const english = JSON.parse(readFileSync(path.join(here, '../public/locales/en-US.json'), 'utf8'));
const t = (key, params = {}) => key.split('.').reduce((o, k) => o[k], english)
  .replace(/\{\{(\w+)\}\}/g, (_, name) => params[name]);

const SIGNED_OUT = { pelta_id: '', email: '', user_name: '', is_logged_in: false, provider: '' };

function setup(handlers) {
  const parsed = new DOMParser().parseFromString(pageHtml, 'text/html');
  document.body.innerHTML = parsed.getElementById('account-card').outerHTML;
  const calls = [];
  const listeners = {};
  window.__NIMBREL__ = { event: { listen: (name, fn) => { listeners[name] = fn; return Promise.resolve(1); } } };
  const invoke = (command, args) => {
    calls.push([command, args]);
    return Promise.resolve().then(() => handlers[command](args));
  };
  const card = startAccountCard({ doc: document, win: window, invoke, t });
  return { calls, listeners, card };
}

const $ = (id) => document.getElementById(id);
const flush = () => new Promise((r) => setTimeout(r, 0));

describe('account card', () => {
  beforeEach(() => vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] }));
  afterEach(() => vi.useRealTimers());

  it('shows the sign-in buttons signed out, and the user with sign-out signed in', async () => {
    let auth = SIGNED_OUT;
    const { calls, card } = setup({ get_auth_status: () => auth, auth_logout: () => { auth = SIGNED_OUT; return null; } });
    await card.ready;
    expect($('account-sign-in').hidden).toBe(false);
    expect($('account-user').hidden).toBe(true);
    auth = { pelta_id: 'p', email: 'ann@example.test', user_name: '', is_logged_in: true, provider: 'google' };
    vi.advanceTimersByTime(3000);
    await flush();
    expect($('account-sign-in').hidden).toBe(true);
    expect($('account-user').hidden).toBe(false);
    expect($('account-name').textContent).toBe('ann@example.test');
    expect($('account-email').textContent).toBe('ann@example.test');
    $('account-sign-out').click();
    await flush();
    await flush();
    expect(calls.map(([c]) => c)).toContain('auth_logout');
    expect($('account-sign-in').hidden).toBe(false);
    card.stop();
  });

  it('a sign-in click disables the buttons and says what happens', async () => {
    const { calls, card, listeners } = setup({ get_auth_status: () => SIGNED_OUT, auth_login: () => null });
    await card.ready;
    document.querySelector('[data-login-provider="azure"]').click();
    expect($('account-status').textContent).toBe('Opening browser...');
    expect($('account-status').dataset.kind).toBe('info');
    await flush();
    expect(calls).toContainEqual(['auth_login', { provider: 'azure' }]);
    expect($('account-status').textContent).toBe('Waiting for login in browser...');
    expect($('account-status').dataset.kind).toBe('ok');
    for (const b of document.querySelectorAll('[data-login-provider]')) expect(b.disabled).toBe(true);
    listeners['auth-changed'](true);
    await flush();
    for (const b of document.querySelectorAll('[data-login-provider]')) expect(b.disabled).toBe(false);
    expect($('account-status').hidden).toBe(true);
    card.stop();
  });

  it('shows a refusal as text, never as markup, and enables the buttons again', async () => {
    const { card } = setup({
      get_auth_status: () => SIGNED_OUT,
      auth_login: () => Promise.reject('Login API error: <img src=x onerror=alert(1)>'),
    });
    await card.ready;
    document.querySelector('[data-login-provider="google"]').click();
    await flush();
    await flush();
    expect($('account-status').textContent).toBe('Error: Login API error: <img src=x onerror=alert(1)>');
    expect($('account-status').querySelector('img')).toBeNull();
    expect($('account-status').dataset.kind).toBe('error');
    for (const b of document.querySelectorAll('[data-login-provider]')) expect(b.disabled).toBe(false);
    card.stop();
  });
});

// A sign-in that failed after the browser: the account's tab says why, in words the user can act
// on where the keyring is missing or locked.
describe('a failed sign-in', () => {
  beforeEach(() => vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] }));
  afterEach(() => vi.useRealTimers());

  const NO_KEYRING = { kind: 'no_keyring', error: 'Failed to protect the session id: no keyring: no default collection' };

  it.each([
    ['no keyring', NO_KEYRING, english.settingsWindow.loginNoKeyring],
    ['a locked keyring', { kind: 'keyring_locked', error: 'Failed to protect the session id: keyring locked: the default collection was not unlocked' },
      english.settingsWindow.loginKeyringLocked],
    ['another failure, as text', { kind: 'failed', error: 'is_login returned status <b>401</b>' }, 'Error: is_login returned status <b>401</b>'],
  ])('words %s', (_name, failure, text) => {
    expect(signInFailureText(t, failure)).toBe(text);
  });

  it('shows a failure from before the page opened, keeps it through the refreshes, and drops it at the next try', async () => {
    const { card, calls } = setup({ get_sign_in_error: () => NO_KEYRING, get_auth_status: () => SIGNED_OUT, auth_login: () => null });
    await card.ready;
    expect(calls[0]).toEqual(['get_sign_in_error', {}]);
    expect($('account-status').hidden).toBe(false);
    expect($('account-status').dataset.kind).toBe('error');
    expect($('account-status').textContent).toBe(english.settingsWindow.loginNoKeyring);
    expect($('account-sign-in').hidden).toBe(false);
    vi.advanceTimersByTime(3000);
    await flush();
    expect($('account-status').textContent).toBe(english.settingsWindow.loginNoKeyring);
    document.querySelector('[data-login-provider="google"]').click();
    await flush();
    expect($('account-status').textContent).toBe('Waiting for login in browser...');
    vi.advanceTimersByTime(3000);
    await flush();
    expect($('account-status').hidden).toBe(true);
    card.stop();
  });

  it('shows a failure announced while the page is open, enables the buttons, and a completed sign-in clears it', async () => {
    let auth = SIGNED_OUT;
    const { card, listeners } = setup({ get_sign_in_error: () => null, get_auth_status: () => auth, auth_login: () => null });
    await card.ready;
    expect($('account-status').hidden).toBe(true);
    document.querySelector('[data-login-provider="apple"]').click();
    await flush();
    listeners['sign-in-failed']({ payload: { kind: 'keyring_locked', error: 'x' } });
    expect($('account-status').textContent).toBe(english.settingsWindow.loginKeyringLocked);
    for (const b of document.querySelectorAll('[data-login-provider]')) expect(b.disabled).toBe(false);
    auth = { pelta_id: 'p', email: 'ann@example.test', user_name: 'Ann', is_logged_in: true, provider: 'apple' };
    listeners['auth-changed'](true);
    await flush();
    expect($('account-status').hidden).toBe(true);
    expect($('account-user').hidden).toBe(false);
    card.stop();
  });
});
