// The settings page in a DOM: start-up against a fake bridge, the saves it sends, hotkey capture
// in the fields and the confirm dialog.
// @vitest-environment jsdom
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const here = path.dirname(fileURLToPath(import.meta.url));
const pageHtml = readFileSync(path.join(here, '../pages/settings.html'), 'utf8');
const english = JSON.parse(readFileSync(path.join(here, '../public/locales/en-US.json'), 'utf8'));

const STORED = {
  hotkey: 'Shift+CmdOrCtrl+V', max_clips: 500, ignored_apps: ['1Password', 'KeePassXC'], screenshot_hotkey: 'Shift+CmdOrCtrl+A',
  font_size: 13, recording_hotkey: 'Shift+CmdOrCtrl+R', scroll_capture_hotkey: 'Shift+CmdOrCtrl+S', sync_enabled: false,
  client_id: 'c', tray_only: false, show_on_copy: false, translate_model: 'm', translate_prompt: 'p',
  translate_first_language: 'auto', translate_second_language: 'auto', translate_selection_hotkey: '',
  translate_silent_hotkey: '', language: 'system', translate_popup_positions: {}, last_save_dir: null,
};

// A bridge whose commands answer from a table; a missing command is refused the way the
// dispatcher refuses it.
function fakeBridge(handlers) {
  const calls = [];
  window.__NIMBREL__ = {
    core: {
      invoke: (command, args) => {
        calls.push([command, args]);
        const handler = handlers[command];
        if (!handler) return Promise.reject(`Command ${command} not found`);
        return Promise.resolve().then(() => handler(args));
      },
    },
  };
  return {
    calls,
    saves: () => calls.filter(([c]) => c === 'save_settings').map(([, a]) => a),
    steps: () => calls.filter(([c, a]) => c === 'record_frontend_log' && a.target === 'settings.init').map(([, a]) => a.message),
  };
}

const commonHandlers = () => ({
  record_frontend_log: () => null,
  get_settings: () => structuredClone(STORED),
  save_settings: () => null,
  'plugin:autostart|is_enabled': () => false,
  'plugin:autostart|enable': () => null,
  'plugin:autostart|disable': () => null,
  'plugin:app|version': () => '0.19.74',
});

async function openPage(handlers, { storedLocale } = {}) {
  vi.resetModules();
  localStorage.clear();
  if (storedLocale) localStorage.setItem('nimbrel-locale', storedLocale);
  const parsed = new DOMParser().parseFromString(pageHtml, 'text/html');
  document.documentElement.replaceWith(document.importNode(parsed.documentElement, true));
  vi.stubGlobal('fetch', vi.fn(async (url) => (url.endsWith('/en-US.json')
    ? { ok: true, status: 200, json: async () => english }
    : { ok: false, status: 404, json: async () => ({}) })));
  const bridge = fakeBridge(handlers);
  const { startSettingsPage } = await import('../pages/settings/page.js');
  const started = startSettingsPage(window);
  return { bridge, started };
}

const $ = (sel) => document.querySelector(sel);
const flush = () => new Promise((r) => setTimeout(r, 0));
const press = (el, init) => el.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init }));

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  delete window.__NIMBREL__;
});

describe('start-up', () => {
  it('sends its breadcrumbs in order and fills the form, translated', async () => {
    const { bridge, started } = await openPage({ ...commonHandlers(), 'plugin:autostart|is_enabled': () => true });
    await started;
    expect(bridge.steps()).toEqual([
      'bridge ready', 'get_settings:1 start', 'get_settings:1 done', 'get_settings:2 start', 'get_settings:2 done',
      'translate_get_models start', 'translate_get_models done', 'translate_get_settings start',
      'translate_get_settings done', 'autostart:is_enabled start', 'autostart:is_enabled done', 'init complete',
    ]);
    expect($('#ignored-apps').value).toBe('1Password, KeePassXC');
    expect($('#font-size-label').textContent).toBe('Clip Text Size (13px)');
    expect($('[data-hotkey="hotkey"]').textContent).toBe('Shift + Ctrl + V');
    expect($('#launch-at-login').getAttribute('aria-checked')).toBe('true');
    expect($('#version-label').textContent).toBe('Nimbrel v0.19.74');
    expect($('#tab-general').textContent.trim()).toBe('General');
    expect($('#language-select').options).toHaveLength(20);
    expect(bridge.saves()).toEqual([]);
  });

  it.each([
    ['the account tab named by the program', '?t=1&tab=account', 'tab-account'],
    ['the first tab without a name', '?t=1', 'tab-general'],
    ['the first tab for a name that is no tab', '?t=1&tab=nothing', 'tab-general'],
  ])('opens on %s', async (_name, search, selected) => {
    window.history.replaceState(null, '', `/settings.html${search}`);
    const { started } = await openPage(commonHandlers());
    await started;
    expect([...document.querySelectorAll('[role="tab"][aria-selected="true"]')].map((tab) => tab.id)).toEqual([selected]);
    const panel = selected.replace('tab-', 'panel-');
    expect([...document.querySelectorAll('[role="tabpanel"]')].filter((p) => !p.hidden).map((p) => p.id)).toEqual([panel]);
    window.history.replaceState(null, '', '/');
  });

  it('without the translation commands, toggling Show on Copy sends no translation key', async () => {
    const { bridge, started } = await openPage(commonHandlers());
    await started;
    $('#show-on-copy').click();
    await flush();
    expect(bridge.saves()).toEqual([{
      hotkey: 'Shift+CmdOrCtrl+V', maxClips: 500, ignoredApps: ['1Password', 'KeePassXC'], fontSize: 13,
      screenshotHotkey: 'Shift+CmdOrCtrl+A', recordingHotkey: 'Shift+CmdOrCtrl+R', scrollCaptureHotkey: 'Shift+CmdOrCtrl+S',
      trayOnly: false, showOnCopy: true,
    }]);
    // The switch saves the payload alone: no autostart call.
    expect(bridge.calls.filter(([c]) => c.startsWith('plugin:autostart|') && c !== 'plugin:autostart|is_enabled')).toEqual([]);
  });

  it('saves nothing while start-up still waits for the settings', async () => {
    let release;
    let reads = 0;
    const { bridge, started } = await openPage({
      ...commonHandlers(),
      get_settings: () => (reads++ === 0
        ? new Promise((r) => { release = () => r(structuredClone(STORED)); })
        : structuredClone(STORED)),
    });
    await vi.waitFor(() => expect(release).toBeTypeOf('function'));
    $('#show-on-copy').click();
    $('#launch-at-login').click();
    const field = $('[data-hotkey="hotkey"]');
    field.click();
    press(field, { key: 'J', code: 'KeyJ', ctrlKey: true });
    $('#ignored-apps').value = 'Vault';
    $('#ignored-apps').dispatchEvent(new Event('change', { bubbles: true }));
    await flush();
    expect(bridge.saves()).toEqual([]);
    release();
    // The second read answers at once; start-up then ends.
    await vi.waitFor(() => expect(document.documentElement.dataset.ready).toBe('true'), { timeout: 2000 });
    await started;
    expect(bridge.saves()).toEqual([]);
  });

  it('a failed first read takes the language from local storage and later saves are refused', async () => {
    const { bridge, started } = await openPage({ ...commonHandlers(), get_settings: () => Promise.reject('db gone') },
      { storedLocale: 'he-IL' });
    await started;
    expect($('#language-select').value).toBe('he-IL');
    expect(console.error).toHaveBeenCalledWith('Failed to load settings:', 'db gone');
    $('#show-on-copy').click();
    await flush();
    expect(bridge.saves()).toEqual([]);
  });
});

describe('hotkey fields', () => {
  it('capture Ctrl+Shift+K, wait through a lone Shift, and save it', async () => {
    const { bridge, started } = await openPage(commonHandlers());
    await started;
    const field = $('[data-hotkey="hotkey"]');
    field.focus();
    field.click();
    expect(field.textContent).toBe('Press a key combination...');
    expect(field.classList.contains('recording')).toBe(true);
    press(field, { key: 'Shift', code: 'ShiftLeft', shiftKey: true });
    await flush();
    expect(bridge.saves()).toEqual([]);
    const event = new KeyboardEvent('keydown', { key: 'K', code: 'KeyK', ctrlKey: true, shiftKey: true, bubbles: true, cancelable: true });
    field.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
    await flush();
    expect(field.textContent).toBe('Ctrl + Shift + K');
    expect(field.dataset.raw).toBe('CmdOrCtrl+Shift+K');
    expect(bridge.saves().map((p) => p.hotkey)).toEqual(['CmdOrCtrl+Shift+K']);
  });

  it('✕ disables and ↺ restores the default, each with a save', async () => {
    const { bridge, started } = await openPage(commonHandlers());
    await started;
    const field = $('[data-hotkey="screenshotHotkey"]');
    $('[data-hotkey-disable="screenshotHotkey"]').dispatchEvent(new MouseEvent('mousedown', { bubbles: true, cancelable: true }));
    await flush();
    expect(field.textContent).toBe('Disabled');
    expect(field.classList.contains('disabled')).toBe(true);
    $('[data-hotkey-restore="screenshotHotkey"]').dispatchEvent(new MouseEvent('mousedown', { bubbles: true, cancelable: true }));
    await flush();
    expect(field.textContent).toBe('Shift + Ctrl + A');
    expect(bridge.saves().map((p) => p.screenshotHotkey)).toEqual(['', 'Shift+CmdOrCtrl+A']);
  });

  it('leaving a capturing field shows the stored value again', async () => {
    let stored = structuredClone(STORED);
    const { bridge, started } = await openPage({ ...commonHandlers(), get_settings: () => stored });
    await started;
    stored = { ...STORED, hotkey: 'Alt+Q' };
    const field = $('[data-hotkey="hotkey"]');
    field.focus();
    field.click();
    field.blur();
    await vi.waitFor(() => expect(field.textContent).toBe('Alt + Q'));
    expect(field.classList.contains('recording')).toBe(false);
    expect(bridge.saves().map((p) => p.hotkey)).toEqual(['Alt+Q']);
  });
});

describe('hotkey recording and the keyboard', () => {
  const grabs = (bridge) => bridge.calls.filter(([c]) => c === 'set_hotkey_recording').map(([, a]) => a.active);

  it('holds the keyboard while a field records and gives it back at the key, at Escape and on leaving', async () => {
    const { bridge, started } = await openPage({ ...commonHandlers(), set_hotkey_recording: () => null });
    await started;
    const field = $('[data-hotkey="hotkey"]');
    for (const end of [
      () => press(field, { key: 'K', code: 'KeyK', ctrlKey: true, altKey: true }),
      () => press(field, { key: 'Escape', code: 'Escape' }),
      () => field.blur(),
    ]) {
      field.focus();
      field.click();
      await flush();
      expect(grabs(bridge).at(-1)).toBe(true);
      end();
      await vi.waitFor(() => expect(grabs(bridge).at(-1)).toBe(false));
      expect(field.classList.contains('recording')).toBe(false);
    }
    expect(grabs(bridge)).toEqual([true, false, true, false, true, false]);
    // Escape and leaving keep the stored hotkey; only the chord was saved as a new one.
    expect(bridge.saves().map((p) => p.hotkey).filter((h) => h !== 'Shift+CmdOrCtrl+V')).toEqual(['CmdOrCtrl+Alt+K']);
  });

  it('a combination the program cannot register shows the service\'s text and the hotkey that stays', async () => {
    const refusal = 'The hotkey Ctrl+Alt+K is already used by another application';
    const { started } = await openPage({
      ...commonHandlers(),
      set_hotkey_recording: () => null,
      save_settings: (args) => (args.hotkey === 'CmdOrCtrl+Alt+K' ? Promise.reject(refusal) : null),
    });
    await started;
    const field = $('[data-hotkey="hotkey"]');
    field.focus();
    field.click();
    press(field, { key: 'k', code: 'KeyK', ctrlKey: true, altKey: true });
    const note = await vi.waitFor(() => {
      const el = $('[data-hotkey-error="hotkey"]');
      expect(el?.hidden).toBe(false);
      return el;
    });
    expect(note.textContent).toBe(refusal);
    expect(note.getAttribute('role')).toBe('alert');
    await vi.waitFor(() => expect(field.textContent).toBe('Shift + Ctrl + V'));
    // A hotkey that registers clears the note.
    $('[data-hotkey-restore="hotkey"]').dispatchEvent(new MouseEvent('mousedown', { bubbles: true, cancelable: true }));
    await vi.waitFor(() => expect(note.hidden).toBe(true));
  });

  it('recording goes on when the keyboard cannot be held', async () => {
    const { bridge, started } = await openPage(commonHandlers());  // no set_hotkey_recording command
    await started;
    const field = $('[data-hotkey="hotkey"]');
    field.focus();
    field.click();
    await flush();
    press(field, { key: 'F5', code: 'F5', altKey: true });
    await vi.waitFor(() => expect(bridge.saves().map((p) => p.hotkey)).toEqual(['Alt+F5']));
  });
});

describe('the history limit in the page', () => {
  it('asks in its own dialog; Escape declines and the field shows the old limit', async () => {
    const { bridge, started } = await openPage(commonHandlers());
    await started;
    const input = $('#max-clips');
    input.value = '100';
    input.dispatchEvent(new Event('change', { bubbles: true }));
    await flush();
    expect($('#confirm-backdrop').hidden).toBe(false);
    expect($('#confirm-title').textContent).toBe('Reduce clipboard history?');
    expect($('#confirm-ok').textContent).toBe('Confirm');
    expect(document.activeElement).toBe($('#confirm-ok'));
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    await vi.waitFor(() => expect(input.value).toBe('500'));
    expect($('#confirm-backdrop').hidden).toBe(true);
    expect(bridge.saves()).toEqual([]);

    input.value = '100';
    input.dispatchEvent(new Event('change', { bubbles: true }));
    await flush();
    $('#confirm-ok').click();
    await vi.waitFor(() => expect(bridge.saves().map((p) => p.maxClips)).toEqual([100]));
  });
});

describe('the confirm dialog', () => {
  it('answers one question at a time; a click beside it declines', async () => {
    const { started } = await openPage(commonHandlers());
    await started;
    const { ConfirmDialog } = await import('../pages/settings/confirm-dialog.js');
    const dialog = new ConfirmDialog(document, (k) => k);
    const first = dialog.ask({ title: 'T', message: 'M' });
    expect(await dialog.ask({ title: 'second' })).toBe(false);
    expect($('#confirm-title').textContent).toBe('T');
    expect($('#confirm-cancel').textContent).toBe('common.cancel');
    $('#confirm-backdrop').dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    expect(await first).toBe(false);
    const inside = dialog.ask({ title: 'again', confirmText: 'Delete', cancelText: 'Keep' });
    $('#confirm-message').dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    expect(dialog.isOpen).toBe(true);
    expect($('#confirm-ok').textContent).toBe('Delete');
    $('#confirm-ok').click();
    expect(await inside).toBe(true);
  });
});

describe('theme and tabs', () => {
  it('a theme button applies and stores it; a storage event from another window applies its value', async () => {
    const { started } = await openPage(commonHandlers());
    await started;
    $('[data-theme-choice="dark"]').click();
    expect(document.documentElement.dataset.theme).toBe('dark');
    expect(localStorage.getItem('nimbrel-theme')).toBe('dark');
    window.dispatchEvent(new StorageEvent('storage', { key: 'nimbrel-theme', newValue: 'light' }));
    expect(document.documentElement.dataset.theme).toBe('light');
    expect($('[data-theme-choice="light"]').getAttribute('aria-checked')).toBe('true');
  });

  it('arrow keys, Home and End move through the tabs and their panels follow', async () => {
    const { started } = await openPage(commonHandlers());
    await started;
    press($('#tab-general'), { key: 'ArrowUp' });
    expect(document.activeElement.id).toBe('tab-about');
    expect($('#panel-about').hidden).toBe(false);
    expect($('#panel-general').hidden).toBe(true);
    press($('#tab-about'), { key: 'ArrowDown' });
    expect(document.activeElement.id).toBe('tab-general');
    press($('#tab-general'), { key: 'End' });
    press($('#tab-about'), { key: 'Home' });
    expect($('#tab-general').getAttribute('aria-selected')).toBe('true');
    $('#tab-data').click();
    expect($('#panel-data').hidden).toBe(false);
  });
});

describe('the Translation tab', () => {
  const translateHandlers = (signedIn) => ({
    ...commonHandlers(),
    translate_get_models: () => [
      { id: 'gpt-5.4-nano', name: 'GPT-5.4 Nano', provider: 'openai', cost_multiplier: 0.2 },
      { id: 'claude-opus-4-6', name: 'Claude Opus 4.6', provider: 'anthropic', cost_multiplier: 5 },
    ],
    translate_get_settings: () => ({
      first_language: '', model: 'claude-opus-4-6', prompt: '', second_language: 'es-ES', selection_hotkey: 'Alt+T',
      silent_hotkey: '',
    }),
    resolve_translate_languages: ({ first, second }) => ({
      first_locale: first === 'de-DE' ? 'de-DE' : 'en-US', first_name: first === 'de-DE' ? 'German' : 'English',
      second_locale: second, second_name: second === 'es-ES' ? 'Spanish' : 'English',
    }),
    get_auth_status: () => ({ is_logged_in: signedIn }),
  });

  it('is locked while signed out', async () => {
    const { started } = await openPage(translateHandlers(false));
    await started;
    await vi.waitFor(() => expect($('#translation-fields').disabled).toBe(true));
    expect($('#translation-login-banner').hidden).toBe(false);
  });

  it('fills its fields, shows the resolved names and saves a language change with the loaded values', async () => {
    const { bridge, started } = await openPage(translateHandlers(true));
    await started;
    await vi.waitFor(() => expect($('#translation-fields').disabled).toBe(false));
    expect($('#translation-login-banner').hidden).toBe(true);
    expect([...$('#translate-model').options].map((o) => o.textContent))
      .toEqual(['GPT-5.4 Nano  ·  0.2x', 'Claude Opus 4.6  ·  5x']);
    expect($('#translate-model').value).toBe('claude-opus-4-6');
    expect($('#translate-first-language').value).toBe('auto');
    expect($('#translate-prompt').value.startsWith('You are a translate engine.')).toBe(true);
    expect($('[data-hotkey="translateSelectionHotkey"]').textContent).toBe('Alt + T');
    await vi.waitFor(() => expect($('#translate-second-chip').textContent).toBe('Spanish'));

    $('#translate-first-language').value = 'de-DE';
    $('#translate-first-language').dispatchEvent(new Event('change', { bubbles: true }));
    await vi.waitFor(() => expect($('#translate-first-chip').textContent).toBe('German'));
    const save = bridge.saves().at(-1);
    expect(save).toMatchObject({
      translateModel: 'claude-opus-4-6', translateFirstLanguage: 'de-DE', translateSecondLanguage: 'es-ES',
      translateSelectionHotkey: 'Alt+T', translateSilentHotkey: '',
    });
    expect(save.translatePrompt.startsWith('You are a translate engine.')).toBe(true);
  });
});
