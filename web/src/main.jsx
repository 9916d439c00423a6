import React from 'react';
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';

import './index.css';
import { App } from './components/App.jsx';
import { PanelContext } from './components/context.js';
import { BRIDGE_UNAVAILABLE, listen, makeInvoke } from '../pages/shared/bridge.js';
import { createClipStore } from './lib/clipStore.js';
import { createFrameClock } from './lib/frameClock.js';
import {
  createI18n, fetchLocaleDocument, initialLocale, isRightToLeft, LOCALE_KEY, localeChoice, resolveLocale,
} from './lib/i18n.js';
import { createImageVersions } from './lib/imageVersions.js';
import { createLogger, installGlobalErrorHandlers } from './lib/logger.js';
import { createPanelEvents } from './lib/panelEvents.js';
import { createPaintedRow } from './lib/rowScroll.js';
import { installTheme, readStorage, THEME_KEY, writeStorage } from './lib/theme.js';

// The panel's calls reject with the short text when the window has no bridge.
const invoke = makeInvoke(undefined, () => BRIDGE_UNAVAILABLE);

const logger = createLogger(invoke);
// 1. Error hooks first, so that a failure of anything below is reported.
installGlobalErrorHandlers('main', logger, invoke);

// 2. Theme.
const applyTheme = installTheme();

const root = document.documentElement;
const browserLanguage = () => (typeof navigator !== 'undefined' ? navigator.language : undefined);
const i18n = createI18n({ load: fetchLocaleDocument });
const setDocumentLocale = () => {
  root.lang = i18n.locale;
  root.dir = isRightToLeft(i18n.locale) ? 'rtl' : 'ltr';
};
i18n.subscribe(setDocumentLocale);

const switchLocale = (value) => {
  const { stored, locale } = localeChoice(value, browserLanguage());
  writeStorage(LOCALE_KEY, stored);
  return i18n.switchTo(locale);
};

const store = createClipStore({
  invoke,
  logger,
  frames: createFrameClock({ request: (fn) => requestAnimationFrame(fn), commit: flushSync }),
});
const imageVersions = createImageVersions();
let searchRef = null;
let searchFlush = null;

// A User Timing mark, so that the time from a key or a show to the screen can be measured.
const mark = (name) => {
  try {
    performance.clearMarks(name);
    performance.mark(name);
  } catch {
    // Timing marks are for measurements only.
  }
};

const context = {
  store,
  paintedRow: createPaintedRow(),
  mark,
  i18n,
  logger,
  imageVersions,
  openSettings: () => invoke('open_settings_window', {}).catch(() => {}),
  registerSearchFlush: (fn) => {
    searchFlush = fn;
    return () => {
      searchFlush = null;
    };
  },
  registerSearch: (ref) => {
    searchRef = ref;
    return () => {
      searchRef = null;
    };
  },
};

// The settings the panel follows: its language and the cards' text size.
const applySettings = (settings) => {
  if (!settings || typeof settings !== 'object') return;
  if (settings.language && settings.language !== 'system') {
    const locale = resolveLocale(settings.language);
    writeStorage(LOCALE_KEY, locale);
    if (locale !== i18n.locale) i18n.switchTo(locale);
  }
  if (settings.font_size) root.style.setProperty('--clip-font-size', `${settings.font_size}px`);
  if (typeof settings.hotkey === 'string') store.actions.setHotkey(settings.hotkey);
  if (typeof settings.max_clips === 'number') store.actions.setMaxClips(settings.max_clips);
};

const events = createPanelEvents({
  store,
  invoke,
  applySettings,
  blurSearch: () => {
    const input = searchRef?.current;
    if (input && document.activeElement === input) input.blur();
  },
  flushSearch: () => searchFlush?.(),
  afterFrame: (fn) => requestAnimationFrame(fn),
  mark,
});
context.events = events;

async function start() {
  // 3. Locale, then the first paint.
  await i18n.switchTo(initialLocale(readStorage(LOCALE_KEY), browserLanguage()));
  createRoot(document.getElementById('root')).render(
    <PanelContext.Provider value={context}>
      <App />
    </PanelContext.Provider>,
  );
  // 4. The list.
  store.actions.fetchClips();
  store.actions.setVisible(true);
  // 5. Settings.
  invoke('get_settings', {}).then(applySettings, () => {});
  // 6. Native events.
  for (const [name, handler] of Object.entries(events.events)) listen(name, handler);
  listen('clip-image-updated', (id) => imageVersions.bump(id));
  listen('language-changed', (value) => switchLocale(value));
  window.addEventListener('storage', (e) => {
    if (e.key === LOCALE_KEY) {
      const { locale } = localeChoice(e.newValue, browserLanguage());
      i18n.switchTo(locale);
    } else if (e.key === THEME_KEY) {
      applyTheme();
    }
  });
}

// The panel belongs to the window "main". Windows whose own page is not part of the program yet are
// answered with this page too; there it stays inert rather than run a second panel.
const label = window.__NIMBREL__ ? window.__NIMBREL__.window.label : 'main';
if (label === 'main') start();
