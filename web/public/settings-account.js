// The account card of the settings page: sign-in buttons, the signed-in user and sign-out.
// Texts from the native side (errors, names, addresses) are shown as text, never as markup.

export const ACCOUNT_REFRESH_MS = 3000;

// onAccountChanged runs after the refresh that follows a sign-out or an "auth-changed" (never
// after the periodic one).
export function startAccountCard({ doc, win, invoke, t, refreshMs = ACCOUNT_REFRESH_MS, onAccountChanged = () => {} }) {
  const $ = (id) => doc.getElementById(id);
  const buttons = [...doc.querySelectorAll('[data-login-provider]')];
  const status = $('account-status');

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
    status.hidden = true;
    const signedIn = Boolean(auth && auth.is_logged_in);
    $('account-sign-in').hidden = signedIn;
    $('account-user').hidden = !signedIn;
    $('account-name').textContent = signedIn ? (auth.user_name || auth.email || '') : '';
    $('account-email').textContent = signedIn ? (auth.email || '') : '';
  }

  for (const button of buttons) {
    button.addEventListener('click', async () => {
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

  const events = win.__NIMBREL__ && win.__NIMBREL__.event;
  if (events && typeof events.listen === 'function') {
    Promise.resolve(events.listen('auth-changed', () => {
      setButtons(true);
      refresh().then(() => onAccountChanged());
    })).catch(() => {});
  }
  const timer = win.setInterval(refresh, refreshMs);
  const done = refresh();
  return { refresh, stop: () => win.clearInterval(timer), ready: done };
}
