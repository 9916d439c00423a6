import { describe, expect, it } from 'vitest';

import { createI18n, initialLocale, localeChoice, lookup, resolveLocale } from '../src/lib/i18n.js';

describe('resolveLocale', () => {
  it.each([
    [undefined, 'en-US'],
    ['', 'en-US'],
    ['fr-FR', 'fr-FR'],
    ['FR-fr', 'fr-FR'],
    ['pt_BR', 'pt-BR'],
    ['pt-PT', 'pt-BR'],
    ['zh_hk', 'zh-TW'],
    ['zh-Hant', 'zh-TW'],
    ['zh-MO', 'zh-TW'],
    ['zh', 'zh-CN'],
    ['zh-SG', 'zh-CN'],
    ['iw', 'he-IL'],
    ['he', 'he-IL'],
    ['en-GB', 'en-US'],
    ['de-AT', 'de-DE'],
    ['xx-YY', 'en-US'],
  ])('%s gives %s', (tag, locale) => {
    expect(resolveLocale(tag)).toBe(locale);
  });

  it.each([
    ['a stored tag', 'ja-JP', 'de-DE', 'ja-JP'],
    ['"system" follows the browser', 'system', 'de-DE', 'de-DE'],
    ['nothing stored follows the browser', null, 'pl', 'pl-PL'],
    ['an unsupported stored tag follows the browser', 'fr', 'it-IT', 'it-IT'],
  ])('the first locale with %s', (_name, stored, browser, locale) => {
    expect(initialLocale(stored, browser)).toBe(locale);
  });

  it.each([
    ['system', 'ko-KR', { stored: 'system', locale: 'ko-KR' }],
    ['', 'ko-KR', { stored: 'system', locale: 'ko-KR' }],
    [null, 'ko', { stored: 'system', locale: 'ko-KR' }],
    ['es', 'ko-KR', { stored: 'es-ES', locale: 'es-ES' }],
  ])('language-changed %j', (value, browser, choice) => {
    expect(localeChoice(value, browser)).toEqual(choice);
  });
});

describe('lookup', () => {
  const en = {
    panel: {
      footer: { clipCount_one: '{{count}} clip', clipCount_other: '{{count}} clips' },
      empty: { openHint: 'Press {{hotkey}} to open' },
      only: 'english',
    },
  };
  const fr = { panel: { footer: { clipCount_one: '{{count}} extrait', clipCount_other: '{{count}} extraits' } } };
  it.each([
    ['count 1 takes _one', fr, 'panel.footer.clipCount', { count: 1 }, '1 extrait'],
    ['count 0 takes _other', fr, 'panel.footer.clipCount', { count: 0 }, '0 extraits'],
    ['count 2 takes _other', en, 'panel.footer.clipCount', { count: 2 }, '2 clips'],
    ['a missing text falls back to en-US', fr, 'panel.only', undefined, 'english'],
    ['a key in neither shows itself', fr, 'panel.nothing', undefined, 'panel.nothing'],
    ['a key naming a group shows itself', fr, 'panel.footer', undefined, 'panel.footer'],
    ['fields are filled', en, 'panel.empty.openHint', { hotkey: 'Shift+Ctrl+V' }, 'Press Shift+Ctrl+V to open'],
    ['a missing field stays', en, 'panel.empty.openHint', {}, 'Press {{hotkey}} to open'],
    ['a null field stays', en, 'panel.empty.openHint', { hotkey: null }, 'Press {{hotkey}} to open'],
    ['a text count is no plural', en, 'panel.footer.clipCount', { count: '1' }, 'panel.footer.clipCount'],
  ])('%s', (_name, current, key, params, text) => {
    expect(lookup(current, en, key, params)).toBe(text);
  });
});

describe('createI18n', () => {
  const docs = { 'en-US': { a: 'A', b: 'B' }, 'de-DE': { a: 'Ä' } };
  it('loads the locale and en-US beside it, and tells its listeners', async () => {
    const loaded = [];
    const i18n = createI18n({ load: async (tag) => { loaded.push(tag); return docs[tag]; } });
    let heard = 0;
    i18n.subscribe(() => heard++);
    await i18n.switchTo('de');
    expect([i18n.locale, i18n.t('a'), i18n.t('b'), heard]).toEqual(['de-DE', 'Ä', 'B', 1]);
    expect(loaded.sort()).toEqual(['de-DE', 'en-US']);
  });

  it('a document that cannot be loaded leaves the keys and en-US', async () => {
    const i18n = createI18n({ load: async (tag) => { if (tag === 'ja-JP') throw new Error('HTTP 404'); return docs[tag]; } });
    await i18n.switchTo('ja-JP');
    expect([i18n.locale, i18n.t('a'), i18n.t('zzz')]).toEqual(['ja-JP', 'A', 'zzz']);
  });

  it('the last switch wins when an earlier one finishes later', async () => {
    const gates = {};
    const open = (tag) => (gates[tag] || []).splice(0).forEach((resolve) => resolve(docs[tag]));
    const i18n = createI18n({ load: (tag) => new Promise((resolve) => { (gates[tag] ||= []).push(resolve); }) });
    const slow = i18n.switchTo('de-DE');
    const fast = i18n.switchTo('en-US');
    open('en-US');
    await fast;
    open('de-DE');
    await slow;
    expect(i18n.locale).toBe('en-US');
  });
});
