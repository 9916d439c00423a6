// The settings page: start-up, instant apply, hotkey capture, theme, language, tabs and the
// page's own confirmation dialog. The form's rules live in settings-form.js.
import { STORAGE_KEY as LOCALE_KEY, applyDom, getLocale, initI18n, t } from './i18n.js';
import {
  HOTKEY_FIELDS, SettingsForm, acceleratorFromKeyEvent, displayHotkey, hotkeyField, isMacPlatform,
} from './settings-form.js';
import { startAccountCard } from './settings-account.js';
import { startSyncCard } from './settings-sync.js';
import { startUpdateCard } from './settings-updates.js';
import { startAboutLinks } from './settings-about.js';
import { startDataActions } from './settings-data.js';
import { startTranslationTab } from './settings-translation.js';

export const THEME_KEY = 'nimbrel-theme';

// Each language in its own words; never translated.
export const LANGUAGE_LABELS = [
  ['en-US', 'English'], ['zh-CN', '简体中文'], ['zh-TW', '繁體中文'], ['ja-JP', '日本語'], ['ko-KR', '한국어'],
  ['es-ES', 'Español'], ['pt-BR', 'Português (Brasil)'], ['fr-FR', 'Français'], ['de-DE', 'Deutsch'],
  ['it-IT', 'Italiano'], ['ru-RU', 'Русский'], ['ar-EG', 'العربية'], ['he-IL', 'עברית'], ['hi-IN', 'हिन्दी'],
  ['id-ID', 'Bahasa Indonesia'], ['ms-MY', 'Bahasa Melayu'], ['nl-NL', 'Nederlands'], ['pl-PL', 'Polski'],
  ['th-TH', 'ไทย'],
];

// Shown on the parts of the page whose feature is not part of the program yet (the recording
// hotkey is stored but not registered; the account and translation tabs). The text goes away
// with the last of those features, so it is kept here rather than in the locale documents.
const NOT_AVAILABLE_YET = {
  'en-US': 'Not available yet', 'zh-CN': '暂不可用', 'zh-TW': '暫不可用', 'ja-JP': 'まだ利用できません',
  'ko-KR': '아직 사용할 수 없음', 'es-ES': 'Aún no disponible', 'pt-BR': 'Ainda não disponível',
  'fr-FR': 'Pas encore disponible', 'de-DE': 'Noch nicht verfügbar', 'it-IT': 'Non ancora disponibile',
  'ru-RU': 'Пока недоступно', 'ar-EG': 'غير متاح بعد', 'he-IL': 'עדיין לא זמין', 'hi-IN': 'अभी उपलब्ध नहीं',
  'id-ID': 'Belum tersedia', 'ms-MY': 'Belum tersedia', 'nl-NL': 'Nog niet beschikbaar',
  'pl-PL': 'Jeszcze niedostępne', 'th-TH': 'ยังไม่พร้อมใช้งาน',
};

export function notAvailableYet(locale) {
  return NOT_AVAILABLE_YET[locale] ?? NOT_AVAILABLE_YET['en-US'];
}

// --- the bridge ----------------------------------------------------------------------------

export const BRIDGE_MISSING = 'the page bridge is not available';

function bridgeOf(win) {
  const api = win.__NIMBREL__;
  return api && api.core && typeof api.core.invoke === 'function' ? api : null;
}

export function makeInvoke(win) {
  return (command, args = {}) => {
    const api = bridgeOf(win);
    if (!api) return Promise.reject(BRIDGE_MISSING);
    return api.core.invoke(command, args);
  };
}

// Resolves once the bridge is there, looking every 50 ms for at most 3 s.
export function waitForBridge(win, { interval = 50, limit = 3000 } = {}) {
  return new Promise((resolve) => {
    const started = Date.now();
    const look = () => {
      if (bridgeOf(win)) resolve(true);
      else if (Date.now() - started >= limit) resolve(false);
      else setTimeout(look, interval);
    };
    look();
  });
}

// --- theme ---------------------------------------------------------------------------------

export function effectiveTheme(theme, prefersDark) {
  return theme === 'dark' || (theme === 'system' && prefersDark) ? 'dark' : 'light';
}

// The tab the page's address names with "tab=<name>" (a tab's data-tab), or null.
export function initialTab(tabs, search) {
  let name = null;
  try {
    name = new URLSearchParams(search || '').get('tab');
  } catch {
    return null;
  }
  return (name && tabs.find((tab) => tab.dataset.tab === name)) || null;
}

export function normalizeTheme(value) {
  return value === 'light' || value === 'dark' ? value : 'system';
}

// --- the confirm dialog --------------------------------------------------------------------

// The page's own modal question. One at a time: a second request while one is open resolves
// false at once.
export class ConfirmDialog {
  constructor(doc, translate) {
    this.doc = doc;
    this.t = translate;
    this.backdrop = doc.getElementById('confirm-backdrop');
    this.dialog = this.backdrop.querySelector('.dialog');
    this.title = doc.getElementById('confirm-title');
    this.message = doc.getElementById('confirm-message');
    this.ok = doc.getElementById('confirm-ok');
    this.cancel = doc.getElementById('confirm-cancel');
    this.pending = null;
    this.ok.addEventListener('click', () => this.#finish(true));
    this.cancel.addEventListener('click', () => this.#finish(false));
    this.backdrop.addEventListener('mousedown', (e) => {
      if (!this.dialog.contains(e.target)) this.#finish(false);
    });
    doc.addEventListener('keydown', (e) => {
      if (this.pending && e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        this.#finish(false);
      }
    }, true);
  }

  get isOpen() {
    return this.pending !== null;
  }

  ask({ title, message, confirmText, cancelText } = {}) {
    if (this.pending) return Promise.resolve(false);
    this.title.textContent = title ?? '';
    this.message.textContent = message ?? '';
    this.ok.textContent = confirmText ?? this.t('common.confirm');
    this.cancel.textContent = cancelText ?? this.t('common.cancel');
    this.returnFocus = this.doc.activeElement;
    this.backdrop.hidden = false;
    this.ok.focus();
    return new Promise((resolve) => {
      this.pending = resolve;
    });
  }

  #finish(answer) {
    const resolve = this.pending;
    if (!resolve) return;
    this.pending = null;
    this.backdrop.hidden = true;
    if (this.returnFocus && typeof this.returnFocus.focus === 'function' && this.doc.contains(this.returnFocus)) {
      this.returnFocus.focus();
    }
    resolve(answer);
  }
}

// --- the page ------------------------------------------------------------------------------

// The static table of the panel's keys: label key and the key caps (Linux and Windows names; the
// Mac symbols on a Mac).
function shortcutRows(mac) {
  const ctrl = mac ? '⌘' : 'Ctrl';
  return [
    ['togglePanel', mac ? ['⇧', '⌘', 'V'] : ['Shift', 'Ctrl', 'V']],
    ['pasteSelected', ['Enter']],
    ['copyToClipboard', [ctrl, 'C']],
    ['quickPaste', ['1-9']],
    ['navigate', ['←', '→']],
    ['firstLast', ['Home', '/', 'End']],
    ['togglePin', [ctrl, 'P']],
    ['deleteClip', [mac ? '⌫' : 'Backspace']],
    ['focusSearch', ['Tab']],
    ['dismiss', ['Esc']],
    ['previewFull', null],
  ];
}

export function startSettingsPage(win = window) {
  const doc = win.document;
  const invoke = makeInvoke(win);
  const mac = isMacPlatform(win.navigator.platform || win.navigator.userAgent);
  const $ = (id) => doc.getElementById(id);
  const confirmDialog = new ConfirmDialog(doc, t);

  const form = new SettingsForm({
    invoke,
    confirm: () => confirmDialog.ask({
      title: t('settingsWindow.confirmReduceMaxClipsTitle'),
      message: t('settingsWindow.confirmReduceMaxClips'),
      confirmText: t('common.confirm'),
    }),
    log: (text, error) => console.error(text, error),
  });

  const settingsInitStep = (step) => {
    invoke('record_frontend_log', { level: 'info', target: 'settings.init', message: step }).catch(() => {});
  };

  const storage = {
    get(key) {
      try { return win.localStorage.getItem(key); } catch { return null; }
    },
    set(key, value) {
      try { win.localStorage.setItem(key, value); } catch { /* storage refused: the choice lasts this page */ }
    },
  };

  // --- hotkey fields ---
  const capturing = new Set();
  const fieldFor = (key) => doc.querySelector(`[data-hotkey="${key}"]`);

  // While a field records, the window holds the whole keyboard, so that a combination another
  // program has taken as its hotkey still reaches the field (and saving it then says why it cannot
  // be used). The grab ends with the recording.
  const setRecording = (active) => invoke('set_hotkey_recording', { active }).catch((error) => {
    if (active) console.warn('The keyboard could not be held for recording:', error);
  });

  // The service's answer when a combination cannot be used, under the field's label.
  function errorFor(key) {
    const el = fieldFor(key);
    const text = el?.closest('.row')?.querySelector('.row-text');
    if (!text) return null;
    let note = text.querySelector('.hotkey-error');
    if (!note) {
      note = doc.createElement('span');
      note.className = 'row-hint hotkey-error';
      note.setAttribute('role', 'alert');
      note.dataset.hotkeyError = key;
      note.hidden = true;
      text.appendChild(note);
    }
    return note;
  }
  function showHotkeyError(key, error) {
    const note = errorFor(key);
    if (!note) return;
    note.textContent = error ? String(error) : '';
    note.hidden = !error;
  }

  function showHotkey(key) {
    const el = fieldFor(key);
    if (!el) return;
    if (capturing.has(key)) {
      el.textContent = t('settingsDialog.hotkeyRecording');
      el.classList.add('recording');
      el.classList.remove('disabled');
      el.setAttribute('aria-label', t('settingsDialog.hotkeyRecordingAria'));
      return;
    }
    const raw = form.values[key];
    el.dataset.raw = raw;
    el.classList.remove('recording');
    const text = displayHotkey(raw, { mac });
    el.textContent = text ?? t('settingsWindow.hotkeyDisabled');
    el.classList.toggle('disabled', text === null);
    el.setAttribute('aria-label', t('settingsDialog.hotkeyCurrentAria', { hotkey: text ?? t('settingsWindow.hotkeyDisabled') }));
  }

  // The value the program stored for the field, or null when it cannot be read.
  async function storedHotkey(key) {
    const field = hotkeyField(key);
    try {
      const reply = await invoke(field.source, {});
      const stored = reply && reply[field.stored];
      return typeof stored === 'string' ? stored : null;
    } catch (error) {
      console.warn('Failed to read back the stored hotkey:', error);
      return null;
    }
  }

  // The usual value setter: shows the value and saves the form. A hotkey the program cannot use
  // (another program holds it, or the text is not a hotkey) is refused: the field says why and
  // shows the hotkey that stays.
  async function setHotkey(key, value) {
    form.set(key, value);
    showHotkey(key);
    if (!form.formReady) return;
    if (await form.persistAll()) {
      showHotkeyError(key, null);
      return;
    }
    const error = form.lastSaveError;
    if (error === null || error === undefined) return;
    showHotkeyError(key, error);
    const stored = await storedHotkey(key);
    if (stored !== null && !capturing.has(key)) {
      form.set(key, stored);
      showHotkey(key);
    }
  }

  function startCapture(key) {
    if (capturing.has(key)) return;
    capturing.add(key);
    showHotkey(key);
    setRecording(true);
  }

  function endCapture(key) {
    const was = capturing.delete(key);
    showHotkey(key);
    if (was && capturing.size === 0) setRecording(false);
  }

  async function abandonCapture(key) {
    endCapture(key);
    const stored = await storedHotkey(key);
    if (stored !== null) setHotkey(key, stored);
  }

  for (const { key, defaultValue } of HOTKEY_FIELDS) {
    const el = fieldFor(key);
    if (!el) continue;
    el.addEventListener('click', () => {
      // The keys go to the field: a click from the keyboard or a script focuses it too.
      if (doc.activeElement !== el) el.focus();
      startCapture(key);
    });
    el.addEventListener('keydown', (event) => {
      if (!capturing.has(key)) {
        if (event.key === 'Enter' || event.key === ' ') {
          event.preventDefault();
          el.click();
        }
        return;
      }
      event.preventDefault();
      event.stopPropagation();
      // Escape alone leaves the recording; the stored hotkey stays.
      if (event.key === 'Escape' && !event.ctrlKey && !event.metaKey && !event.altKey && !event.shiftKey) {
        abandonCapture(key);
        return;
      }
      const accelerator = acceleratorFromKeyEvent(event);
      if (accelerator === null) return;
      endCapture(key);
      setHotkey(key, accelerator);
    });
    el.addEventListener('blur', () => {
      if (capturing.has(key)) abandonCapture(key);
    });
    const disable = doc.querySelector(`[data-hotkey-disable="${key}"]`);
    const restore = doc.querySelector(`[data-hotkey-restore="${key}"]`);
    for (const [button, value] of [[disable, ''], [restore, defaultValue]]) {
      // Mouse-down, before the field loses the focus and abandons its capture.
      button?.addEventListener('mousedown', (event) => {
        event.preventDefault();
        endCapture(key);
        setHotkey(key, value);
      });
      // Keyboard users reach the buttons too.
      button?.addEventListener('keydown', (event) => {
        if (event.key === 'Enter' || event.key === ' ') {
          event.preventDefault();
          setHotkey(key, value);
        }
      });
    }
  }

  // --- switches ---
  function setSwitch(el, on) {
    el.setAttribute('aria-checked', on ? 'true' : 'false');
  }

  // --- theme ---
  const darkQuery = win.matchMedia ? win.matchMedia('(prefers-color-scheme: dark)') : null;
  let currentTheme = 'system';
  function applyTheme(theme) {
    currentTheme = normalizeTheme(theme);
    const effective = effectiveTheme(currentTheme, !!(darkQuery && darkQuery.matches));
    doc.documentElement.setAttribute('data-theme', effective);
    // The next window opens in this background before its page paints.
    invoke('set_page_theme', { dark: effective === 'dark' }).catch(() => {});
    for (const button of doc.querySelectorAll('[data-theme-choice]')) {
      const active = button.dataset.themeChoice === currentTheme;
      button.classList.toggle('active', active);
      button.setAttribute('aria-checked', active ? 'true' : 'false');
    }
  }
  darkQuery?.addEventListener?.('change', () => applyTheme(currentTheme));
  win.addEventListener('storage', (event) => {
    if (event.key === THEME_KEY && event.newValue !== null) applyTheme(event.newValue);
  });

  // --- tabs ---
  const tabs = [...doc.querySelectorAll('[role="tab"]')];
  function selectTab(tab, { focus = false } = {}) {
    for (const other of tabs) {
      const active = other === tab;
      other.setAttribute('aria-selected', active ? 'true' : 'false');
      other.tabIndex = active ? 0 : -1;
      const panel = $(other.getAttribute('aria-controls'));
      panel.hidden = !active;
      panel.classList.toggle('active', active);
    }
    $('panels').scrollTop = 0;
    if (focus) tab.focus();
  }

  function fontSizeLabel(value) {
    $('font-size-label').textContent = t('settingsWindow.clipTextSize', { size: value });
  }

  function fillShortcutTable() {
    const body = $('shortcut-rows');
    body.textContent = '';
    for (const [label, keys] of shortcutRows(mac)) {
      const row = doc.createElement('tr');
      const name = doc.createElement('td');
      name.textContent = t(`settingsDialog.shortcuts.${label}`);
      const cell = doc.createElement('td');
      const caps = doc.createElement('span');
      caps.className = 'keys';
      if (keys) {
        for (const k of keys) {
          if (k === '/') {
            caps.append(doc.createTextNode('/'));
          } else {
            const kbd = doc.createElement('kbd');
            kbd.textContent = k;
            caps.append(kbd);
          }
        }
      } else {
        const kbd = doc.createElement('kbd');
        kbd.textContent = t('settingsDialog.shortcuts.doubleClick');
        caps.append(kbd);
      }
      cell.append(caps);
      row.append(name, cell);
      body.append(row);
    }
  }

  async function start() {
    // The stored theme before anything waits: the first paint is already in it.
    applyTheme(storage.get(THEME_KEY) || 'system');
    // 1. The first paint is already translated.
    await initI18n();
    applyDom();
    for (const el of doc.querySelectorAll('[data-pending-note]')) el.textContent = notAvailableYet(getLocale());
    fontSizeLabel(form.values.fontSize);
    fillShortcutTable();
    for (const { key } of HOTKEY_FIELDS) showHotkey(key);

    // 2-3. The bridge.
    const bridged = await waitForBridge(win);
    settingsInitStep(bridged ? 'bridge ready' : 'bridge missing after 3000 ms');

    // 4. The language list.
    settingsInitStep('get_settings:1 start');
    let language = 'system';
    try {
      const reply = await invoke('get_settings', {});
      if (reply && typeof reply.language === 'string' && reply.language) language = reply.language;
    } catch {
      language = storage.get(LOCALE_KEY) || 'system';
    } finally {
      settingsInitStep('get_settings:1 done');
    }
    const select = $('language-select');
    const system = doc.createElement('option');
    system.value = 'system';
    system.textContent = t('settingsWindow.languageSystem');
    select.append(system);
    for (const [tag, name] of LANGUAGE_LABELS) {
      const option = doc.createElement('option');
      option.value = tag;
      option.textContent = name;
      option.lang = tag;
      select.append(option);
    }
    select.value = LANGUAGE_LABELS.some(([tag]) => tag === language) ? language : 'system';

    // 5. The sidebar (the theme is applied at the very start).
    tabs.forEach((tab, i) => {
      tab.addEventListener('click', () => selectTab(tab));
      tab.addEventListener('keydown', (event) => {
        const n = tabs.length;
        const next = { ArrowDown: (i + 1) % n, ArrowUp: (i - 1 + n) % n, Home: 0, End: n - 1 }[event.key];
        if (next === undefined) return;
        event.preventDefault();
        selectTab(tabs[next], { focus: true });
      });
    });
    // The window opens on a named tab when the program asks for one (the account's tab at the
    // end of a sign-in).
    const asked = initialTab(tabs, win.location && win.location.search);
    if (asked) selectTab(asked);

    // 6. The stored settings.
    settingsInitStep('get_settings:2 start');
    try {
      form.loadSettings(await invoke('get_settings', {}));
      for (const { key, source } of HOTKEY_FIELDS) if (source === 'get_settings') showHotkey(key);
      $('max-clips').value = String(form.prevMaxClips);
      $('ignored-apps').value = form.values.ignoredApps;
      $('font-size').value = form.values.fontSize;
      fontSizeLabel(form.values.fontSize);
      setSwitch($('tray-only'), form.values.trayOnly);
      setSwitch($('show-on-copy'), form.values.showOnCopy);
    } catch (error) {
      console.error('Failed to load settings:', error);
    } finally {
      settingsInitStep('get_settings:2 done');
    }

    // 7-8. Translation: kept only when its reads succeed; the tab comes with its feature.
    settingsInitStep('translate_get_models start');
    let translateModels = [];
    try {
      translateModels = await invoke('translate_get_models', {});
    } catch (error) {
      console.error('Failed to load translate models:', error);
    } finally {
      settingsInitStep('translate_get_models done');
    }
    settingsInitStep('translate_get_settings start');
    try {
      form.loadTranslate(await invoke('translate_get_settings', {}));
      for (const { key, source } of HOTKEY_FIELDS) if (source === 'translate_get_settings') showHotkey(key);
    } catch (error) {
      console.error('Failed to load translate settings:', error);
    } finally {
      settingsInitStep('translate_get_settings done');
    }
    startTranslationTab({
      doc, invoke, form, t, languages: LANGUAGE_LABELS, models: Array.isArray(translateModels) ? translateModels : [],
      listen: (event, handler) => win.__NIMBREL__?.event?.listen?.(event, handler),
    });

    // 9. Autostart.
    settingsInitStep('autostart:is_enabled start');
    try {
      form.loadLaunchAtLogin(await invoke('plugin:autostart|is_enabled', {}));
      setSwitch($('launch-at-login'), form.launchAtLogin);
    } catch {
      /* unknown: the switch stays off and the page never applies it unasked */
    } finally {
      settingsInitStep('autostart:is_enabled done');
    }

    // 10. Ready.
    settingsInitStep('init complete');
    form.formReady = true;
    doc.documentElement.dataset.ready = 'true';

    // 11. The remaining handlers, the account card and the version.
    wire(select);
    const syncCard = startSyncCard({ doc, invoke, t });
    startAccountCard({ doc, win, invoke, t, onAccountChanged: () => syncCard.refresh() });
    startUpdateCard({ doc, win, invoke, t });
    startDataActions({
      doc, win, invoke, t,
      confirm: (question) => confirmDialog.ask(question),
      notAvailable: () => notAvailableYet(getLocale()),
    });
    startAboutLinks({ doc, win, invoke, t, mac });
    try {
      const version = await invoke('plugin:app|version', {});
      $('version-label').textContent = t('settingsWindow.version', { version });
      $('about-version').textContent = t('settingsWindow.version', { version });
    } catch {
      /* the product name stays */
    }
  }

  function wire(select) {
    for (const button of doc.querySelectorAll('[data-theme-choice]')) {
      button.addEventListener('click', () => {
        applyTheme(button.dataset.themeChoice);
        storage.set(THEME_KEY, currentTheme);
      });
    }

    $('launch-at-login').addEventListener('click', (event) => {
      form.setLaunchAtLogin(!form.launchAtLogin);
      setSwitch(event.currentTarget, form.launchAtLogin);
      form.persistAll();
    });
    for (const [id, key, name] of [['tray-only', 'trayOnly', 'Background Mode'], ['show-on-copy', 'showOnCopy', 'Show on Copy']]) {
      $(id).addEventListener('click', (event) => {
        form.set(key, !form.values[key]);
        setSwitch(event.currentTarget, form.values[key]);
        if (!form.formReady) return;
        form.save().catch((error) => console.error(`Failed to persist ${name}:`, error));
      });
    }

    $('font-size').addEventListener('input', (event) => fontSizeLabel(event.target.value));

    // The history limit answers its own change; the general rule never sees it.
    $('max-clips').addEventListener('change', async (event) => {
      event.stopPropagation();
      event.target.value = String(await form.changeMaxClips(event.target.value));
    });

    select.addEventListener('change', async () => {
      const chosen = select.value;
      storage.set(LOCALE_KEY, chosen);
      try {
        await form.save({ language: chosen });
        await form.applyAutostart();
      } catch (error) {
        console.error('save_settings (language switch) failed:', error);
      }
      win.location.reload();
    });

    // Every other change of a form control in the panel area saves the whole form.
    $('panels').addEventListener('change', (event) => {
      const target = event.target;
      if (target.id === 'ignored-apps') form.set('ignoredApps', target.value);
      else if (target.id === 'font-size') form.set('fontSize', target.value);
      form.persistAll();
    });
  }

  return start();
}
