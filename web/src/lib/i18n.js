// The panel's localisation: which locale it shows, the locale documents served at
// /locales/<tag>.json, and the lookup of a dotted key with plural variants and {{name}} fields.

export const SUPPORTED_LOCALES = [
  'en-US', 'zh-CN', 'zh-TW', 'ja-JP', 'ko-KR', 'es-ES', 'pt-BR', 'fr-FR', 'de-DE', 'it-IT',
  'ru-RU', 'ar-EG', 'he-IL', 'hi-IN', 'id-ID', 'ms-MY', 'nl-NL', 'pl-PL', 'th-TH',
];
export const DEFAULT_LOCALE = 'en-US';
export const LOCALE_KEY = 'nimbrel-locale';

const BY_LANGUAGE = {
  en: 'en-US', ja: 'ja-JP', ko: 'ko-KR', es: 'es-ES', pt: 'pt-BR', fr: 'fr-FR', de: 'de-DE',
  it: 'it-IT', ru: 'ru-RU', ar: 'ar-EG', he: 'he-IL', iw: 'he-IL', hi: 'hi-IN', id: 'id-ID',
  ms: 'ms-MY', nl: 'nl-NL', pl: 'pl-PL', th: 'th-TH',
};

// A tag as a supported locale: exact (ignoring case and "_"), else by its language, else en-US.
export function resolveLocale(tag) {
  if (!tag) return DEFAULT_LOCALE;
  const normal = String(tag).replace(/_/g, '-');
  const lower = normal.toLowerCase();
  const exact = SUPPORTED_LOCALES.find((l) => l.toLowerCase() === lower);
  if (exact) return exact;
  const language = lower.split('-')[0];
  if (language === 'zh') return /tw|hk|mo|hant/.test(lower) ? 'zh-TW' : 'zh-CN';
  return BY_LANGUAGE[language] || DEFAULT_LOCALE;
}

// The locale a page starts with: the stored one when it is a supported tag, else the browser's.
export function initialLocale(stored, browserLanguage) {
  if (stored && stored !== 'system' && SUPPORTED_LOCALES.includes(stored)) return stored;
  return resolveLocale(browserLanguage);
}

function walk(doc, key) {
  let node = doc;
  for (const part of key.split('.')) {
    if (!node || typeof node !== 'object' || !(part in node)) return undefined;
    node = node[part];
  }
  return typeof node === 'string' ? node : undefined;
}

// The text of a key in the current document, else in en-US, else the key itself. A numeric
// count chooses key_one (count 1) or key_other when either document has it; {{name}} fields
// are filled from params, a missing one stays as written.
export function lookup(current, fallback, key, params) {
  let chosen = key;
  if (params && typeof params.count === 'number') {
    const variant = `${key}_${params.count === 1 ? 'one' : 'other'}`;
    if (walk(current, variant) !== undefined || walk(fallback, variant) !== undefined) chosen = variant;
  }
  const text = walk(current, chosen) ?? walk(fallback, chosen);
  if (text === undefined) return key;
  if (!params) return text;
  return text.replace(/\{\{(\w+)\}\}/g, (whole, name) =>
    params[name] === undefined || params[name] === null ? whole : String(params[name]));
}

// Holds the documents of the active locale and en-US; listeners hear every switch.
export function createI18n({ load }) {
  let locale = DEFAULT_LOCALE;
  let current = {};
  let fallback = {};
  const listeners = new Set();
  let generation = 0;

  const fetchDoc = async (tag) => {
    try {
      return (await load(tag)) || {};
    } catch {
      return {};
    }
  };

  return {
    get locale() {
      return locale;
    },
    t: (key, params) => lookup(current, fallback, key, params),
    async switchTo(tag) {
      const target = resolveLocale(tag);
      const mine = ++generation;
      const [doc, english] = await Promise.all([
        fetchDoc(target),
        target === DEFAULT_LOCALE || Object.keys(fallback).length ? fallback : fetchDoc(DEFAULT_LOCALE),
      ]);
      // A later switch that finished first wins.
      if (mine !== generation) return;
      locale = target;
      fallback = target === DEFAULT_LOCALE ? doc : english;
      current = doc;
      listeners.forEach((l) => l());
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

export async function fetchLocaleDocument(tag) {
  const response = await fetch(`/locales/${tag}.json`);
  if (!response.ok) throw new Error(`load locale ${tag}: HTTP ${response.status}`);
  return response.json();
}

// The locale a "language-changed" payload or a storage change asks for, and what to store.
export function localeChoice(value, browserLanguage) {
  if (!value || value === 'system') return { stored: 'system', locale: resolveLocale(browserLanguage) };
  const locale = resolveLocale(value);
  return { stored: locale, locale };
}
