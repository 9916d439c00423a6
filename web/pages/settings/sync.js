// The cloud-sync card of the settings page: hidden until the version label is clicked eight
// times (each within 3 s of the one before), then one of its six bodies as the native status
// says. Passwords are checked here for presence and agreement before anything is sent.

export const REVEAL_CLICKS = 8;
export const REVEAL_GAP_MS = 3000;

export function startSyncCard({ doc, invoke, t, now = () => Date.now() }) {
  const $ = (id) => doc.getElementById(id);
  const card = $('sync-card');
  const toggle = $('sync-toggle');
  const bodies = [...doc.querySelectorAll('[data-sync-body]')];

  const show = (name) => {
    for (const body of bodies) body.hidden = body.dataset.syncBody !== name;
  };
  const setToggle = (on, disabled = false) => {
    toggle.setAttribute('aria-checked', on ? 'true' : 'false');
    toggle.disabled = disabled;
  };
  const showError = (id, text) => {
    const line = $(id);
    line.textContent = text;
    line.hidden = false;
  };
  const clearError = (id) => {
    $(id).textContent = '';
    $(id).hidden = true;
  };
  const clearFields = (...ids) => {
    for (const id of ids) $(id).value = '';
  };

  async function refresh() {
    let status;
    try {
      status = await invoke('get_sync_status', {});
    } catch (error) {
      console.error('refreshSyncUI:', error);
      return;
    }
    if (!status.is_logged_in) {
      setToggle(false, true);
      show('signed-out');
    } else if (!status.sync_enabled) {
      setToggle(false);
      show('off');
    } else if (status.has_crypto) {
      setToggle(true);
      show('active');
    } else {
      setToggle(true);
      show('unlock');
    }
  }

  // The version label: eight clicks, none more than 3 s after the one before.
  let clicks = 0;
  let lastClick = -Infinity;
  $('version-label').addEventListener('click', () => {
    const at = now();
    clicks = at - lastClick <= REVEAL_GAP_MS ? clicks + 1 : 1;
    lastClick = at;
    if (clicks >= REVEAL_CLICKS) {
      clicks = 0;
      card.hidden = !card.hidden;
    }
  });

  toggle.addEventListener('click', async () => {
    if (toggle.disabled) return;
    if (toggle.getAttribute('aria-checked') !== 'true') {
      setToggle(true);
      clearError('sync-setup-error');
      show('setup');
      return;
    }
    setToggle(false);
    show('');
    try {
      await invoke('disable_sync', {});
    } catch (error) {
      console.error('disable_sync failed:', error);
    }
    await refresh();
  });

  $('sync-enable').addEventListener('click', async () => {
    clearError('sync-setup-error');
    const password = $('sync-setup-password').value;
    if (!password) return showError('sync-setup-error', t('settingsWindow.cloudSync.passwordRequired'));
    if (password !== $('sync-setup-confirm').value) {
      return showError('sync-setup-error', t('settingsWindow.cloudSync.passwordsDoNotMatch'));
    }
    const button = $('sync-enable');
    button.disabled = true;
    try {
      await invoke('setup_sync_encryption', { password });
      clearFields('sync-setup-password', 'sync-setup-confirm');
      await refresh();
    } catch (error) {
      showError('sync-setup-error', t('settingsWindow.cloudSync.setupFailed', { error: String(error) }));
    } finally {
      button.disabled = false;
    }
  });

  $('sync-unlock').addEventListener('click', async () => {
    clearError('sync-unlock-error');
    const password = $('sync-unlock-password').value;
    if (!password) return showError('sync-unlock-error', t('settingsWindow.cloudSync.passwordRequired'));
    const button = $('sync-unlock');
    button.disabled = true;
    try {
      if (await invoke('unlock_sync', { password })) {
        clearFields('sync-unlock-password');
        await refresh();
      } else {
        showError('sync-unlock-error', t('settingsWindow.cloudSync.incorrectPassword'));
      }
    } catch (error) {
      showError('sync-unlock-error', t('settingsWindow.cloudSync.errorPrefix', { error: String(error) }));
    } finally {
      button.disabled = false;
    }
  });

  $('sync-forgot').addEventListener('click', () => {
    clearError('sync-reset-error');
    show('reset');
  });
  $('sync-reset-cancel').addEventListener('click', () => refresh());

  $('sync-reset').addEventListener('click', async () => {
    clearError('sync-reset-error');
    const newPassword = $('sync-reset-password').value;
    if (!newPassword) return showError('sync-reset-error', t('settingsWindow.cloudSync.newPasswordRequired'));
    if (newPassword !== $('sync-reset-confirm').value) {
      return showError('sync-reset-error', t('settingsWindow.cloudSync.passwordsDoNotMatch'));
    }
    const button = $('sync-reset');
    button.disabled = true;
    try {
      await invoke('reset_sync_encryption', { newPassword });
      clearFields('sync-reset-password', 'sync-reset-confirm');
      await refresh();
    } catch (error) {
      showError('sync-reset-error', t('settingsWindow.cloudSync.resetFailed', { error: String(error) }));
    } finally {
      button.disabled = false;
    }
  });

  $('sync-disable').addEventListener('click', async () => {
    await invoke('disable_sync', {});
    await refresh();
  });

  return { refresh, ready: refresh() };
}
