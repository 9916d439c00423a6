// The settings page: start-up in its fixed order, instant apply (every change of a form control
// saves the whole form) and the tabs' modules joined to the form. The form's rules live in
// form.js, each tab's behaviour in its own module.
import { STORAGE_KEY as LOCALE_KEY, applyDom, getLocale, initI18n, t } from '/i18n.js';
import { HOTKEY_FIELDS, SettingsForm, isMacPlatform } from './form.js';
import { makeInvoke, waitForBridge } from '../shared/bridge.js';
import { ConfirmDialog } from './confirm-dialog.js';
import { notAvailableYet } from './not-available.js';
import { pageStorage } from './storage.js';
import { THEME_KEY, startThemeChoice } from './theme.js';
import { startTabs } from './tabs.js';
import { startHotkeyFields } from './hotkeys.js';
import { LANGUAGE_LABELS, startGeneralTab } from './general.js';
import { fillShortcutTable } from './shortcuts.js';
import { startAccountCard } from './account.js';
import { startSyncCard } from './sync.js';
import { startTranslationTab } from './translation.js';
import { startDataActions } from './data.js';
import { startUpdateCard } from './updates.js';
import { startAboutLinks } from './about.js';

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

  const storage = pageStorage(win);
  const hotkeys = startHotkeyFields({ doc, invoke, form, t, mac });
  const theme = startThemeChoice({ doc, win, invoke, storage });
  const general = startGeneralTab({ doc, win, form, t, storage });

  async function start() {
    // The stored theme before anything waits: the first paint is already in it.
    theme.apply(storage.get(THEME_KEY) || 'system');
    // 1. The first paint is already translated.
    await initI18n();
    applyDom();
    for (const el of doc.querySelectorAll('[data-pending-note]')) el.textContent = notAvailableYet(getLocale());
    general.showFontSize(form.values.fontSize);
    fillShortcutTable(doc, t, mac);
    for (const { key } of HOTKEY_FIELDS) hotkeys.show(key);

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
    general.fillLanguages(language);

    // 5. The sidebar (the theme is applied at the very start).
    startTabs(doc, win);

    // 6. The stored settings.
    settingsInitStep('get_settings:2 start');
    try {
      form.loadSettings(await invoke('get_settings', {}));
      for (const { key, source } of HOTKEY_FIELDS) if (source === 'get_settings') hotkeys.show(key);
      $('ignored-apps').value = form.values.ignoredApps;
      general.showStored();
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
      for (const { key, source } of HOTKEY_FIELDS) if (source === 'translate_get_settings') hotkeys.show(key);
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
      general.showLaunchAtLogin();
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
    theme.wireButtons();
    general.wire();
    // Every other change of a form control in the panel area saves the whole form.
    $('panels').addEventListener('change', (event) => {
      const target = event.target;
      if (target.id === 'ignored-apps') form.set('ignoredApps', target.value);
      else if (target.id === 'font-size') form.set('fontSize', target.value);
      form.persistAll();
    });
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

  return start();
}
