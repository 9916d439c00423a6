// Page localisation against the program's real locale documents, served by a stub fetch.
// @vitest-environment jsdom
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const here = path.dirname(fileURLToPath(import.meta.url));
const documentText = (tag) => readFileSync(path.join(here, `../public/locales/${tag}.json`), 'utf8');
const fixture = JSON.parse(readFileSync(path.join(here, '../../tests/fixtures/locale_resolution.json'), 'utf8'));

let fetched;
let served;

function serve(documents) {
  served = documents;
  fetched = [];
  vi.stubGlobal('fetch', vi.fn(async (url) => {
    fetched.push(url);
    const tag = /locales\/(.+)\.json$/.exec(url)[1];
    const body = served[tag];
    if (body === undefined) return { ok: false, status: 404, json: async () => ({}) };
    return { ok: true, status: 200, json: async () => (typeof body === 'string' ? JSON.parse(body) : body) };
  }));
}

async function freshModule({ stored, browser = 'en-US', documents } = {}) {
  vi.resetModules();
  localStorage.clear();
  if (stored !== undefined) localStorage.setItem('nimbrel-locale', stored);
  vi.spyOn(navigator, 'language', 'get').mockReturnValue(browser);
  serve(documents ?? { 'en-US': documentText('en-US'), 'de-DE': documentText('de-DE'), 'he-IL': documentText('he-IL') });
  const mod = await import('../public/i18n.js');
  await mod.initI18n();
  return mod;
}

let warn;
beforeEach(() => {
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

describe('resolveLocale (shared fixture with the native mapping)', async () => {
  const { resolveLocale } = await import('../public/i18n.js');
  it.each(fixture.cases.map((c) => [JSON.stringify(c.input), c]))('maps %s', (_name, c) => {
    expect(resolveLocale(c.input)).toBe('expected' in c ? c.expected : c.page);
  });
  it('maps nothing at all to en-US', () => {
    expect(resolveLocale(undefined)).toBe('en-US');
    expect(resolveLocale(null)).toBe('en-US');
  });
});

describe('choosing and loading the locale', () => {
  it.each([
    ['a stored tag', 'zh_hk', 'fr-FR', 'zh-TW'],
    ['a stored "system"', 'system', 'pt-PT', 'pt-BR'],
    ['nothing stored', undefined, 'de-AT', 'de-DE'],
    ['an unknown stored tag', 'xx-YY', 'de-DE', 'en-US'],
  ])('%s picks the page locale', async (_name, stored, browser, expected) => {
    const documents = Object.fromEntries(['en-US', 'zh-TW', 'pt-BR', 'de-DE'].map((t) => [t, { common: { ok: t } }]));
    const { getLocale, t } = await freshModule({ stored, browser, documents });
    expect(getLocale()).toBe(expected);
    expect(t('common.ok')).toBe(expected);
    // Its own document, and en-US as the fallback unless it is en-US.
    expect(fetched).toEqual(expected === 'en-US' ? ['./locales/en-US.json'] : [`./locales/${expected}.json`, './locales/en-US.json']);
  });

  it('a storage that refuses counts as nothing stored', async () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => { throw new Error('denied'); });
    const { getLocale } = await freshModule({ browser: 'he', documents: { 'he-IL': {}, 'en-US': {} } });
    expect(getLocale()).toBe('he-IL');
  });

  it('a document that fails to load falls back to en-US, and en-US to the keys', async () => {
    const { getLocale, t } = await freshModule({ stored: 'de-DE', documents: { 'en-US': { common: { ok: 'OK' } } } });
    expect(getLocale()).toBe('en-US');
    expect(t('common.ok')).toBe('OK');
    expect(warn).toHaveBeenCalledWith('[i18n] failed to load bundle, falling back to en-US:', new Error('load locale de-DE: HTTP 404'));

    const bare = await freshModule({ stored: 'de-DE', documents: {} });
    expect(bare.t('common.ok')).toBe('common.ok');
  });
});

describe('t', () => {
  it.each([
    ['count 1 takes the _one text', 'panel.footer.clipCount', { count: 1 }, '1 clip'],
    ['count 0 takes the _other text', 'panel.footer.clipCount', { count: 0 }, '0 clips'],
    ['count 2 takes the _other text', 'panel.footer.clipCount', { count: 2 }, '2 clips'],
    ['a count as text is no count', 'panel.footer.clipCount', { count: '1' }, 'panel.footer.clipCount'],
    ['a parameter fills its placeholder', 'settingsWindow.clipTextSize', { size: 14 }, 'Clip Text Size (14px)'],
    ['a null parameter leaves the placeholder', 'settingsWindow.clipTextSize', { size: null }, 'Clip Text Size ({{size}}px)'],
    ['an absent parameter leaves the placeholder', 'settingsWindow.version', {}, 'Nimbrel v{{version}}'],
    ['no parameters: the text unchanged', 'settingsWindow.version', undefined, 'Nimbrel v{{version}}'],
    ['every occurrence is filled', 'settingsWindow.translation.promptHint', { first_language: 'A', second_language: 'B' }, null],
    ['a group is not a text', 'settingsWindow.cloudSync', undefined, 'settingsWindow.cloudSync'],
    ['a missing key gives the key', 'tray.unknown', undefined, 'tray.unknown'],
  ])('%s', async (_name, key, params, expected) => {
    const { t } = await freshModule({ stored: 'en-US' });
    const text = t(key, params);
    if (expected === null) {
      expect(text).not.toMatch(/\{\{(first|second)_language\}\}/);
      expect(text).toContain('A');
    } else {
      expect(text).toBe(expected);
    }
  });

  it('takes a key the active document lacks from en-US, and warns about a key neither has', async () => {
    const { t } = await freshModule({
      stored: 'de-DE',
      documents: { 'de-DE': { common: { ok: 'Gut' } }, 'en-US': { common: { ok: 'OK', cancel: 'Cancel' }, panel: { footer: { clipCount_one: '{{count}} clip' } } } },
    });
    expect([t('common.ok'), t('common.cancel'), t('panel.footer.clipCount', { count: 1 })]).toEqual(['Gut', 'Cancel', '1 clip']);
    expect(t('common.nothing')).toBe('common.nothing');
    expect(warn).toHaveBeenCalledWith('[i18n] missing key:', 'common.nothing');
  });
});

describe('applyDom', () => {
  it('fills texts, markup and attributes and skips malformed pairs', async () => {
    const { applyDom } = await freshModule({ stored: 'en-US' });
    document.body.innerHTML = `
      <p id="a" data-i18n="common.ok">x</p>
      <p id="b" data-i18n-html="userGuide.gettingStarted.openBody"></p>
      <input id="c" data-i18n-attr="placeholder:settingsDialog.ignoredAppsPlaceholder, title : common.cancel,:common.ok,nocolon,alt:,data-x:common.close:extra">
      <p id="d" data-i18n="">kept</p>`;
    applyDom();
    expect(document.getElementById('a').textContent).toBe('OK');
    expect(document.getElementById('b').querySelectorAll('kbd')).toHaveLength(4);
    const c = document.getElementById('c');
    expect(c.getAttribute('placeholder')).toBe('1Password, Keychain Access');
    expect(c.getAttribute('title')).toBe('Cancel');
    expect(c.hasAttribute('alt')).toBe(false);
    expect(c.getAttribute('data-x')).toBe('common.close:extra');
    expect(document.getElementById('d').textContent).toBe('kept');
  });

  it.each([
    ['he-IL', 'rtl'],
    ['ar-EG', 'rtl'],
    ['de-DE', 'ltr'],
  ])('sets lang and dir for %s on the whole document only', async (tag, dir) => {
    const documents = { [tag]: {}, 'en-US': {} };
    const { applyDom } = await freshModule({ stored: tag, documents });
    const part = document.createElement('div');
    document.documentElement.setAttribute('lang', 'x');
    applyDom(part);
    expect(document.documentElement.getAttribute('lang')).toBe('x');
    applyDom();
    expect(document.documentElement.getAttribute('lang')).toBe(tag);
    expect(document.documentElement.getAttribute('dir')).toBe(dir);
  });
});
