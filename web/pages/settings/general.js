// The General tab: the language, the start-up and background switches, the history limit and the
// clip text size (the theme buttons are theme.js).
import { STORAGE_KEY as LOCALE_KEY } from '/i18n.js';

// Each language in its own words; never translated.
export const LANGUAGE_LABELS = [
  ['en-US', 'English'], ['zh-CN', '简体中文'], ['zh-TW', '繁體中文'], ['ja-JP', '日本語'], ['ko-KR', '한국어'],
  ['es-ES', 'Español'], ['pt-BR', 'Português (Brasil)'], ['fr-FR', 'Français'], ['de-DE', 'Deutsch'],
  ['it-IT', 'Italiano'], ['ru-RU', 'Русский'], ['ar-EG', 'العربية'], ['he-IL', 'עברית'], ['hi-IN', 'हिन्दी'],
  ['id-ID', 'Bahasa Indonesia'], ['ms-MY', 'Bahasa Melayu'], ['nl-NL', 'Nederlands'], ['pl-PL', 'Polski'],
  ['th-TH', 'ไทย'],
];

function setSwitch(el, on) {
  el.setAttribute('aria-checked', on ? 'true' : 'false');
}

export function startGeneralTab({ doc, win, form, t, storage }) {
  const $ = (id) => doc.getElementById(id);
  const select = $('language-select');

  function showFontSize(value) {
    $('font-size-label').textContent = t('settingsWindow.clipTextSize', { size: value });
  }

  return {
    showFontSize,

    // The language list, on the language the program runs in ('system' when it follows the system's).
    fillLanguages(language) {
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
    },

    // The stored settings, once the form holds them.
    showStored() {
      $('max-clips').value = String(form.prevMaxClips);
      $('font-size').value = form.values.fontSize;
      showFontSize(form.values.fontSize);
      setSwitch($('tray-only'), form.values.trayOnly);
      setSwitch($('show-on-copy'), form.values.showOnCopy);
    },

    showLaunchAtLogin() {
      setSwitch($('launch-at-login'), form.launchAtLogin);
    },

    wire() {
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

      $('font-size').addEventListener('input', (event) => showFontSize(event.target.value));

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
    },
  };
}
