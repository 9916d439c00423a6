// The Translation tab of the settings page: model, the two hotkeys (wired with the other hotkey
// fields), the two languages with the names they resolve to, and the prompt. Locked while no
// account is signed in. Every change goes into the form, which the page saves as a whole.
import { DEFAULT_TRANSLATE_PROMPT } from './form.js';

// "Claude Opus 4.6  ·  5x"; multipliers below 1 as they print ("0.2x").
export function modelLabel(model) {
  const m = Number(model.cost_multiplier);
  const cost = m < 1 ? `${Math.round(m * 10) / 10}x` : `${Math.round(m)}x`;
  return `${model.name}  ·  ${cost}`;
}

function fillSelect(doc, select, entries, value) {
  select.replaceChildren();
  for (const [v, label] of entries) {
    const option = doc.createElement('option');
    option.value = v;
    option.textContent = label;
    select.append(option);
  }
  select.value = value;
  if (select.value !== value && entries.length > 0 && value) {
    // A stored id the list does not know stays selectable as it is.
    const option = doc.createElement('option');
    option.value = value;
    option.textContent = value;
    select.append(option);
    select.value = value;
  }
}

export function startTranslationTab({ doc, invoke, form, t, languages, models, listen }) {
  const $ = (id) => doc.getElementById(id);
  const panel = $('translation-fields');
  if (!panel) return;
  const modelSelect = $('translate-model');
  const first = $('translate-first-language');
  const second = $('translate-second-language');
  const prompt = $('translate-prompt');

  fillSelect(doc, modelSelect, (models || []).map((m) => [m.id, modelLabel(m)]), form.values.translateModel);
  const languageEntries = [['auto', t('settingsWindow.translation.languageAuto')], ...languages];
  fillSelect(doc, first, languageEntries, form.values.translateFirstLanguage || 'auto');
  fillSelect(doc, second, languageEntries, form.values.translateSecondLanguage || 'auto');
  prompt.value = form.values.translatePrompt || DEFAULT_TRANSLATE_PROMPT;

  async function refreshChips() {
    try {
      const r = await invoke('resolve_translate_languages', { first: first.value, second: second.value });
      $('translate-first-chip').textContent = r.first_name;
      $('translate-second-chip').textContent = r.second_name;
    } catch {
      /* the chips stay as they were */
    }
  }
  refreshChips();

  modelSelect.addEventListener('change', () => form.set('translateModel', modelSelect.value));
  first.addEventListener('change', () => {
    form.set('translateFirstLanguage', first.value);
    refreshChips();
  });
  second.addEventListener('change', () => {
    form.set('translateSecondLanguage', second.value);
    refreshChips();
  });
  prompt.addEventListener('change', () => form.set('translatePrompt', prompt.value));
  $('translate-prompt-reset').addEventListener('click', () => {
    prompt.value = DEFAULT_TRANSLATE_PROMPT;
    form.set('translatePrompt', DEFAULT_TRANSLATE_PROMPT);
    form.persistAll();
  });

  // Locked while signed out; a failing status counts as signed out.
  async function refreshLock() {
    let signedIn = false;
    try {
      const status = await invoke('get_auth_status', {});
      signedIn = !!(status && status.is_logged_in);
    } catch {
      signedIn = false;
    }
    $('translation-login-banner').hidden = signedIn;
    panel.disabled = !signedIn;
    panel.classList.toggle('locked', !signedIn);
    for (const field of panel.querySelectorAll('[data-hotkey]')) {
      field.setAttribute('aria-disabled', signedIn ? 'false' : 'true');
      field.tabIndex = signedIn ? 0 : -1;
    }
  }
  refreshLock();
  if (typeof listen === 'function') listen('auth-changed', () => refreshLock());
}
