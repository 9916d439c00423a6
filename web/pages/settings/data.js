// The Data tab's actions: export (the written file's path, revealed in the file manager on a
// click), import of a chosen .json file, Clear Cache and Clear All Data after a confirmation.
// One result line below the buttons tells the outcome of the last action.

export const CLEAR_CACHE_HIDE_MS = 3000;

export function startDataActions({ doc, win, invoke, t, confirm, notAvailable = () => '' }) {
  const $ = (id) => doc.getElementById(id);
  const result = $('data-result');
  let hideTimer = null;

  const show = (kind, text, revealPath = null) => {
    if (hideTimer !== null) {
      win.clearTimeout(hideTimer);
      hideTimer = null;
    }
    result.textContent = text;
    result.dataset.kind = kind;
    result.classList.toggle('is-link', revealPath !== null);
    // Only a line that shows a path reveals it: a later failure never reveals an earlier path.
    if (revealPath !== null) {
      result.dataset.path = revealPath;
      result.setAttribute('role', 'link');
      result.tabIndex = 0;
    } else {
      delete result.dataset.path;
      result.removeAttribute('role');
      result.removeAttribute('tabindex');
    }
    result.hidden = false;
  };

  // Runs one action with its button disabled and showing the busy text.
  async function busy(button, busyKey, idleKey, work) {
    button.disabled = true;
    button.textContent = t(busyKey);
    try {
      await work();
    } finally {
      button.disabled = false;
      button.textContent = t(idleKey);
    }
  }

  const reveal = () => {
    const target = result.dataset.path;
    if (!target) return;
    invoke('reveal_in_finder', { path: target }).catch((error) => console.error('reveal_in_finder failed:', error));
  };
  result.addEventListener('click', reveal);
  result.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      reveal();
    }
  });

  const exportButton = $('data-export');
  exportButton.addEventListener('click', () => busy(exportButton, 'settingsWindow.exporting', 'settingsDialog.exportJson', async () => {
    try {
      const written = await invoke('export_history_to_file', {});
      show('link', String(written), String(written));
    } catch (error) {
      show('error', t('settingsWindow.exportFailed', { error: String(error) }));
    }
  }));

  const importButton = $('data-import');
  // The chosen file's whole text goes to the native side; a file that cannot be read sends
  // nothing.
  const readText = (file) => (typeof file.text === 'function' ? file.text() : new Promise((resolve, reject) => {
    const reader = new win.FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error);
    reader.readAsText(file);
  }));
  async function importFile(file) {
    await busy(importButton, 'settingsWindow.importing', 'settingsDialog.importJson', async () => {
      let json;
      try {
        json = await readText(file);
      } catch (error) {
        show('error', t('settingsWindow.importFailed', { error: String(error && error.message ? error.message : error) }));
        return;
      }
      try {
        const count = await invoke('import_history', { json });
        show('success', t('settingsDialog.importedClips', { count }));
      } catch (error) {
        show('error', t('settingsWindow.importFailed', { error: String(error) }));
      }
    });
  }
  importButton.addEventListener('click', () => {
    // A chooser closed without a file leaves its input behind; the next one replaces it.
    const stale = doc.getElementById('data-import-file');
    if (stale) stale.remove();
    const input = doc.createElement('input');
    input.type = 'file';
    input.accept = '.json';
    input.id = 'data-import-file';
    input.style.position = 'fixed';
    input.style.left = '-10000px';
    input.style.top = '0';
    input.addEventListener('change', () => {
      const file = input.files && input.files[0];
      input.remove();
      if (file) importFile(file);
    });
    doc.body.appendChild(input);
    input.click();
  });

  async function confirmedClear(button, { messageKey, command, hideAfterMs = 0 }) {
    const title = t(button.dataset.labelKey);
    const yes = await confirm({ title, message: t(messageKey), confirmText: title });
    if (!yes) return;
    await busy(button, 'settingsWindow.clearing', button.dataset.labelKey, async () => {
      try {
        const text = await invoke(command, {});
        show('success', String(text ?? ''));
        if (hideAfterMs > 0) {
          hideTimer = win.setTimeout(() => {
            hideTimer = null;
            result.hidden = true;
          }, hideAfterMs);
        }
      } catch (error) {
        const message = String(error);
        // Until the recordings feature is part of the program its command does not exist yet.
        if (message === `Command ${command} not found` && notAvailable()) show('neutral', notAvailable());
        else show('error', t('settingsWindow.genericFailed', { error: message }));
      }
    });
  }

  const clearCache = $('data-clear-cache');
  clearCache.addEventListener('click', () => confirmedClear(clearCache, {
    messageKey: 'settingsWindow.confirmClearCache', command: 'clear_recordings_cache', hideAfterMs: CLEAR_CACHE_HIDE_MS,
  }));
  const clearAll = $('data-clear-all');
  clearAll.addEventListener('click', () => confirmedClear(clearAll, {
    messageKey: 'settingsWindow.confirmClearAll', command: 'clear_all_clips', hideAfterMs: CLEAR_CACHE_HIDE_MS,
  }));

  return { importFile };
}
