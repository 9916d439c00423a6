// The panel's localisation: which locale it shows, the locale documents served at
// /locales/<tag>.json, and the lookup of a dotted key with plural variants and {{name}} fields.
// The locale tags, their mapping and the lookup are the plain pages' (public/i18n.js), so that
// every page of the program reads a language and a document the same way.
import {
  FALLBACK, STORAGE_KEY, SUPPORTED, findText, fillParams, isRightToLeft, resolveLocale as resolvePageLocale,
} from '../../public/i18n.js';

export { isRightToLeft };
export const SUPPORTED_LOCALES = SUPPORTED;
export const DEFAULT_LOCALE = FALLBACK;
export const LOCALE_KEY = STORAGE_KEY;

// A tag as a supported locale: exact (ignoring case and "_"), else by its language, else en-US.
export function resolveLocale(tag) {
  return resolvePageLocale(tag) ?? DEFAULT_LOCALE;
}

// The locale a page starts with: the stored one when it is a supported tag, else the browser's.
export function initialLocale(stored, browserLanguage) {
  if (stored && stored !== 'system' && SUPPORTED_LOCALES.includes(stored)) return stored;
  return resolveLocale(browserLanguage);
}

// The text of a key in the current document, else in en-US, else the key itself. A numeric
// count chooses key_one (count 1) or key_other when either document has it; {{name}} fields
// are filled from params, a missing one stays as written.
export function lookup(current, fallback, key, params) {
  const text = findText(current, fallback, key, params);
  return text === undefined ? key : fillParams(text, params);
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
