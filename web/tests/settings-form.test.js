import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import {
  DEFAULT_TRANSLATE_PROMPT, SettingsForm, SettingsNotLoadedError, acceleratorFromKeyEvent, displayHotkey,
  parseFontSize, parseMaxClips, splitIgnoredApps,
} from '../pages/settings/form.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const capture = JSON.parse(readFileSync(path.join(here, '../../tests/fixtures/hotkey_capture.json'), 'utf8'));

describe('hotkey capture (shared fixture with the native hotkey parser)', () => {
  it.each(capture.cases.map((c) => [c.name, c]))('%s', (_name, c) => {
    const event = { ctrlKey: false, shiftKey: false, altKey: false, metaKey: false, ...c.event };
    expect(acceleratorFromKeyEvent(event)).toBe(c.accelerator);
  });
});

describe('hotkey display', () => {
  it.each([
    ['Shift+CmdOrCtrl+V', false, 'Shift + Ctrl + V'],
    ['CmdOrCtrl+Shift+K', true, 'Cmd + Shift + K'],
    ['Alt+F5', false, 'Alt + F5'],
    ['', false, null],
  ])('shows %s (mac %s) as %s', (raw, mac, shown) => {
    expect(displayHotkey(raw, { mac })).toBe(shown);
  });
});

describe('field values', () => {
  it.each([['100', 100], [' 2500 ', 2500], ['abc', 500], ['', 500], ['-5', 500], ['12.7', 12]])('max clips %j is %d', (text, n) => {
    expect(parseMaxClips(text)).toBe(n);
  });
  it.each([['14', 14], ['x', 12], ['', 12]])('font size %j is %d', (text, n) => expect(parseFontSize(text)).toBe(n));
  it('splits ignored apps at commas, trims and drops empty pieces', () => {
    expect(splitIgnoredApps(' 1Password, ,KeePassXC ,, Bitwarden  ')).toEqual(['1Password', 'KeePassXC', 'Bitwarden']);
    expect(splitIgnoredApps('')).toEqual([]);
  });
});

const STORED = {
  hotkey: 'Shift+CmdOrCtrl+V', max_clips: 800, ignored_apps: ['1Password', 'KeePassXC'], screenshot_hotkey: 'Shift+CmdOrCtrl+A',
  font_size: 14, recording_hotkey: '', scroll_capture_hotkey: 'Shift+CmdOrCtrl+S', sync_enabled: false,
  client_id: 'c', tray_only: true, show_on_copy: false, translate_model: 'm', translate_prompt: 'p',
  translate_first_language: 'auto', translate_second_language: 'de-DE', translate_selection_hotkey: '',
  translate_silent_hotkey: '', language: 'system', translate_popup_positions: {}, last_save_dir: null,
};
const TRANSLATE = { model: 'gemini', prompt: '', first_language: '', second_language: 'de-DE', selection_hotkey: 'Alt+T', silent_hotkey: '' };

function recorder({ fail = () => null, answers = {} } = {}) {
  const calls = [];
  const invoke = async (command, args) => {
    calls.push([command, args]);
    const error = fail(command, args);
    if (error) throw error;
    return answers[command] ?? null;
  };
  return { calls, invoke, saves: () => calls.filter(([c]) => c === 'save_settings').map(([, a]) => a) };
}

describe('the save payload', () => {
  it('carries every loaded value, the limit from the last confirmed one', () => {
    const form = new SettingsForm();
    form.loadSettings(STORED);
    form.loadTranslate(TRANSLATE);
    form.values.maxClips = 'ignored';
    expect(form.payload()).toEqual({
      hotkey: 'Shift+CmdOrCtrl+V', maxClips: 800, ignoredApps: ['1Password', 'KeePassXC'], fontSize: 14,
      screenshotHotkey: 'Shift+CmdOrCtrl+A', recordingHotkey: '', scrollCaptureHotkey: 'Shift+CmdOrCtrl+S',
      trayOnly: true, showOnCopy: false, translateModel: 'gemini', translatePrompt: DEFAULT_TRANSLATE_PROMPT,
      translateFirstLanguage: 'auto', translateSecondLanguage: 'de-DE', translateSelectionHotkey: 'Alt+T',
      translateSilentHotkey: '',
    });
  });

  it('leaves out every translation key when their read failed, and adds language only when asked', () => {
    const form = new SettingsForm();
    form.loadSettings(STORED);
    const payload = form.payload();
    expect(Object.keys(payload).filter((k) => k.startsWith('translate'))).toEqual([]);
    expect('language' in payload).toBe(false);
    expect(form.payload({ language: 'he-IL' }).language).toBe('he-IL');
  });

  it('refuses to save when the stored settings could not be read, even after the user set a hotkey', () => {
    const form = new SettingsForm();
    expect(() => form.payload()).toThrow(SettingsNotLoadedError);
    form.set('hotkey', 'CmdOrCtrl+K');
    expect(() => form.payload()).toThrow(/stored maxClips could not be read/);
  });

  it('sends a value the user set although its read failed, and a font size that does not parse as 12', () => {
    const form = new SettingsForm();
    form.loadSettings({ hotkey: 'Alt+V', max_clips: 100 });
    form.set('fontSize', 'x');
    form.set('showOnCopy', true);
    expect(form.payload()).toEqual({ hotkey: 'Alt+V', maxClips: 100, fontSize: 12, showOnCopy: true });
  });
});

describe('instant apply', () => {
  it('saves nothing before the form is ready', async () => {
    const r = recorder();
    const form = new SettingsForm({ invoke: r.invoke, confirm: async () => true });
    form.loadSettings(STORED);
    form.setLaunchAtLogin(true);
    expect(await form.persistAll()).toBe(false);
    expect(await form.changeMaxClips('100')).toBe(800);
    expect(r.calls).toEqual([]);
  });

  it('applies the autostart choice after a save, and never one it does not know', async () => {
    const r = recorder();
    const form = new SettingsForm({ invoke: r.invoke });
    form.loadSettings(STORED);
    form.formReady = true;
    expect(await form.persistAll()).toBe(true);
    expect(r.calls.map(([c]) => c)).toEqual(['save_settings']);
    form.loadLaunchAtLogin(true);
    await form.persistAll();
    expect(r.calls.map(([c]) => c)).toEqual(['save_settings', 'save_settings', 'plugin:autostart|enable']);
  });

  it('a failed save is logged, reports false and skips autostart', async () => {
    const logged = [];
    const r = recorder({ fail: (c) => (c === 'save_settings' ? 'disk full' : null) });
    const form = new SettingsForm({ invoke: r.invoke, log: (...a) => logged.push(a) });
    form.loadSettings(STORED);
    form.loadLaunchAtLogin(false);
    form.formReady = true;
    expect(await form.persistAll()).toBe(false);
    expect(logged).toEqual([['Failed to persist settings:', 'disk full']]);
    expect(r.calls.map(([c]) => c)).toEqual(['save_settings']);
  });
});

describe('the history limit', () => {
  async function limitCase({ stored, typed, answer = false, failSave = false }) {
    const asked = [];
    const r = recorder({ fail: (c) => (failSave && c === 'save_settings' ? 'refused' : null) });
    const form = new SettingsForm({ invoke: r.invoke, confirm: async (what) => { asked.push(what); return answer; } });
    form.loadSettings({ ...STORED, max_clips: stored });
    form.formReady = true;
    const shown = await form.changeMaxClips(typed);
    return { shown, asked: asked.length, saved: r.saves().map((p) => p.maxClips), kept: form.prevMaxClips };
  }

  it.each([
    ['a declined reduction keeps the old limit', { stored: 500, typed: '100', answer: false }, { shown: 500, asked: 1, saved: [], kept: 500 }],
    ['a confirmed reduction saves it', { stored: 500, typed: '100', answer: true }, { shown: 100, asked: 1, saved: [100], kept: 100 }],
    ['a raise never asks', { stored: 500, typed: '2000' }, { shown: 2000, asked: 0, saved: [2000], kept: 2000 }],
    ['the same value does nothing', { stored: 500, typed: '500' }, { shown: 500, asked: 0, saved: [], kept: 500 }],
    ['text that does not parse counts as 500', { stored: 500, typed: 'abc' }, { shown: 500, asked: 0, saved: [], kept: 500 }],
    ['...and asks to reduce a larger limit to 500', { stored: 900, typed: 'abc', answer: true }, { shown: 500, asked: 1, saved: [500], kept: 500 }],
    ['a failed save rolls a raise back', { stored: 500, typed: '2000', failSave: true }, { shown: 500, asked: 0, saved: [2000], kept: 500 }],
    ['a failed save rolls a confirmed reduction back', { stored: 500, typed: '50', answer: true, failSave: true }, { shown: 500, asked: 1, saved: [50], kept: 500 }],
  ])('%s', async (_name, input, expected) => {
    expect(await limitCase(input)).toEqual(expected);
  });

  it('while the question is open, every other save still sends the old limit', async () => {
    let answer;
    const r = recorder();
    const form = new SettingsForm({ invoke: r.invoke, confirm: () => new Promise((resolve) => { answer = resolve; }) });
    form.loadSettings(STORED);
    form.formReady = true;
    const pending = form.changeMaxClips('10');
    form.set('showOnCopy', true);
    await form.persistAll();
    answer(true);
    expect(await pending).toBe(10);
    expect(r.saves().map((p) => p.maxClips)).toEqual([800, 10]);
  });
});
