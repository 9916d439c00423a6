// Page localisation: picks the page's locale, loads its document (and en-US as the fallback) from
// the program's own files and fills the page's marked elements:
//   data-i18n="key"            the element's text
//   data-i18n-html="key"       the element's markup (only for the program's own texts)
//   data-i18n-attr="placeholder:key,title:key2"   attributes
// A page follows the language it stored in local storage, not the native setting. The panel
// (src/lib/i18n.js) shares the tags, their mapping and the lookup.

export const STORAGE_KEY = 'nimbrel-locale';
export const FALLBACK = 'en-US';
export const SUPPORTED = [
  'en-US', 'zh-CN', 'zh-TW', 'ja-JP', 'ko-KR', 'es-ES', 'pt-BR', 'fr-FR', 'de-DE', 'it-IT',
  'ru-RU', 'ar-EG', 'he-IL', 'hi-IN', 'id-ID', 'ms-MY', 'nl-NL', 'pl-PL', 'th-TH',
];
const RTL = new Set(['ar-EG', 'he-IL']);

const LANGUAGE_TAGS = {
  en: 'en-US', ja: 'ja-JP', ko: 'ko-KR', es: 'es-ES', pt: 'pt-BR', fr: 'fr-FR', de: 'de-DE',
  it: 'it-IT', ru: 'ru-RU', ar: 'ar-EG', he: 'he-IL', iw: 'he-IL', hi: 'hi-IN', id: 'id-ID',
  ms: 'ms-MY', nl: 'nl-NL', pl: 'pl-PL', th: 'th-TH',
};

let bundle = {};
let fallbackBundle = null;
let activeLocale = FALLBACK;

// The page twin of the native locale mapping. "system" gives null: the caller then asks the
// browser for its language.
export function resolveLocale(raw) {
  if (raw === undefined || raw === null || raw === '') return FALLBACK;
  if (raw === 'system') return null;
  const tag = String(raw).replace(/_/g, '-');
  if (SUPPORTED.includes(tag)) return tag;
  const lower = tag.toLowerCase();
  const exact = SUPPORTED.find((s) => s.toLowerCase() === lower);
  if (exact) return exact;
  const language = lower.split('-')[0];
  if (language === 'zh') {
    return ['tw', 'hk', 'mo', 'hant'].some((m) => lower.includes(m)) ? 'zh-TW' : 'zh-CN';
  }
  return LANGUAGE_TAGS[language] ?? FALLBACK;
}

export function isRightToLeft(tag) {
  return RTL.has(tag);
}

function storedLocale() {
  try {
    return globalThis.localStorage ? globalThis.localStorage.getItem(STORAGE_KEY) : null;
  } catch {
    return null; // storage refused: as if nothing were stored
  }
}

export function chooseLocale() {
  const stored = storedLocale();
  if (stored && stored !== 'system') {
    const tag = resolveLocale(stored);
    if (tag) return tag;
  }
  const browser = globalThis.navigator ? globalThis.navigator.language : '';
  return (browser && resolveLocale(browser)) || FALLBACK;
}

async function loadDocument(tag) {
  const response = await fetch(`./locales/${tag}.json`);
  if (!response.ok) throw new Error(`load locale ${tag}: HTTP ${response.status}`);
  return response.json();
}

export async function initI18n() {
  activeLocale = chooseLocale();
  fallbackBundle = null;
  try {
    bundle = await loadDocument(activeLocale);
  } catch (error) {
    console.warn('[i18n] failed to load bundle, falling back to en-US:', error);
    activeLocale = FALLBACK;
    try {
      bundle = await loadDocument(FALLBACK);
    } catch {
      bundle = {};
    }
  }
  if (activeLocale !== FALLBACK) {
    try {
      fallbackBundle = await loadDocument(FALLBACK);
    } catch {
      fallbackBundle = null;
    }
  }
}

function walk(document, key) {
  let value = document;
  for (const part of key.split('.')) {
    if (value === null || typeof value !== 'object' || !Object.prototype.hasOwnProperty.call(value, part)) return undefined;
    value = value[part];
  }
  return typeof value === 'string' ? value : undefined;
}

// The text of a key in the current document, else in the fallback one (either may be null); a
// numeric count chooses key_one (count 1) or key_other when either document has it. Undefined
// when neither has the key. The panel's own localisation uses it too.
export function findText(current, fallback, key, params) {
  const find = (k) => walk(current, k) ?? walk(fallback, k);
  let chosen = key;
  if (params && typeof params.count === 'number') {
    const variant = `${key}_${params.count === 1 ? 'one' : 'other'}`;
    if (find(variant) !== undefined) chosen = variant;
  }
  return find(chosen);
}

const PLACEHOLDER = /\{\{([A-Za-z0-9_]+)\}\}/g;

// Fills the {{name}} fields of a text from params; a missing or null one stays as written.
export function fillParams(text, params) {
  if (!params) return text;
  return text.replace(PLACEHOLDER, (whole, name) => {
    const value = params[name];
    return value === null || value === undefined ? whole : String(value);
  });
}

export function t(key, params) {
  const text = findText(bundle, fallbackBundle, key, params);
  if (text === undefined) {
    console.warn('[i18n] missing key:', key);
    return key;
  }
  return fillParams(text, params);
}

export function getLocale() {
  return activeLocale;
}

export function applyDom(root = globalThis.document) {
  if (!root) return;
  for (const el of root.querySelectorAll('[data-i18n]')) {
    const key = el.getAttribute('data-i18n');
    if (key) el.textContent = t(key);
  }
  for (const el of root.querySelectorAll('[data-i18n-html]')) {
    const key = el.getAttribute('data-i18n-html');
    if (key) el.innerHTML = t(key);
  }
  for (const el of root.querySelectorAll('[data-i18n-attr]')) {
    for (const pair of (el.getAttribute('data-i18n-attr') || '').split(',')) {
      const colon = pair.indexOf(':');
      if (colon <= 0) continue;
      const attribute = pair.slice(0, colon).trim();
      const key = pair.slice(colon + 1).trim();
      if (!attribute || !key) continue;
      el.setAttribute(attribute, t(key));
    }
  }
  if (root === globalThis.document && root.documentElement) {
    root.documentElement.setAttribute('lang', activeLocale);
    root.documentElement.setAttribute('dir', isRightToLeft(activeLocale) ? 'rtl' : 'ltr');
  }
}
