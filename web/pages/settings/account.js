// The account card of the settings page: sign-in buttons, the signed-in user and sign-out.
// Texts from the native side (errors, names, addresses) are shown as text, never as markup.

export const ACCOUNT_REFRESH_MS = 3000;

// The words for a sign-in that failed ({ kind, error } as the native side reports it): what the
// user can do about a keyring that is missing or locked, else the failure's own text.
export function signInFailureText(t, failure) {
  if (failure.kind === 'no_keyring') return t('settingsWindow.loginNoKeyring');
  if (failure.kind === 'keyring_locked') return t('settingsWindow.loginKeyringLocked');
  return t('settingsWindow.loginError', { error: String(failure.error ?? '') });
}

// onAccountChanged runs after the refresh that follows a sign-out or an "auth-changed" (never
// after the periodic one).
export function startAccountCard({ doc, win, invoke, t, refreshMs = ACCOUNT_REFRESH_MS, onAccountChanged = () => {} }) {
  const $ = (id) => doc.getElementById(id);
  const buttons = [...doc.querySelectorAll('[data-login-provider]')];
  const status = $('account-status');
  // The failure of the last sign-in, shown until the user starts another or one completes.
  let failure = null;

  const setButtons = (enabled) => {
    for (const button of buttons) button.disabled = !enabled;
  };
  const showStatus = (kind, text) => {
    status.dataset.kind = kind;
    status.textContent = text;
    status.hidden = false;
  };

  async function refresh() {
    let auth;
    try {
      auth = await invoke('get_auth_status', {});
    } catch (error) {
      console.error('get_auth_status failed:', error);
      return;
    }
    const signedIn = Boolean(auth && auth.is_logged_in);
    if (signedIn) failure = null;
    if (failure) showStatus('error', signInFailureText(t, failure));
    else status.hidden = true;
    $('account-sign-in').hidden = signedIn;
    $('account-user').hidden = !signedIn;
    $('account-name').textContent = signedIn ? (auth.user_name || auth.email || '') : '';
    $('account-email').textContent = signedIn ? (auth.email || '') : '';
  }

  for (const button of buttons) {
    button.addEventListener('click', async () => {
      failure = null;
      showStatus('info', t('settingsWindow.loginOpeningBrowser'));
      setButtons(false);
      try {
        await invoke('auth_login', { provider: button.dataset.loginProvider });
        showStatus('ok', t('settingsWindow.loginWaiting'));
      } catch (error) {
        showStatus('error', t('settingsWindow.loginError', { error: String(error) }));
        setButtons(true);
      }
    });
  }

  $('account-sign-out').addEventListener('click', async () => {
    try {
      await invoke('auth_logout', {});
    } catch (error) {
      console.error('auth_logout failed:', error);
    }
    await refresh();
    onAccountChanged();
  });

  const showFailure = (value) => {
    if (!value || typeof value !== 'object') return;
    failure = value;
    setButtons(true);
    showStatus('error', signInFailureText(t, failure));
  };

  const events = win.__NIMBREL__ && win.__NIMBREL__.event;
  if (events && typeof events.listen === 'function') {
    Promise.resolve(events.listen('auth-changed', () => {
      setButtons(true);
      refresh().then(() => onAccountChanged());
    })).catch(() => {});
    Promise.resolve(events.listen('sign-in-failed', (event) => showFailure(event && event.payload))).catch(() => {});
  }
  const timer = win.setInterval(refresh, refreshMs);
  // A sign-in that failed before this page opened (the window is built anew for its end).
  const done = Promise.resolve()
    .then(() => invoke('get_sign_in_error', {}))
    .then(showFailure, () => {})
    .then(refresh);
  return { refresh, stop: () => win.clearInterval(timer), ready: done };
}
