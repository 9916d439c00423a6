// The hotkey fields of the Shortcuts and Translation tabs: a click records the next combination
// pressed, Escape or leaving the field gives it up, and the buttons beside a field turn its hotkey
// off or back to the default. A combination the program cannot use is refused under the field.
import { HOTKEY_FIELDS, acceleratorFromKeyEvent, displayHotkey, hotkeyField } from './form.js';

// Returns show(key), which shows the field's hotkey as the form holds it.
export function startHotkeyFields({ doc, invoke, form, t, mac }) {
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

  return { show: showHotkey };
}
