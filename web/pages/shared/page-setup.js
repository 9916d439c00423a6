// Set-up shared by the preview and editor pages.

export const THEME_KEY = 'nimbrel-theme';

// The theme the settings page stored, else the system's.
export function applyTheme() {
  let theme = null;
  try {
    theme = localStorage.getItem(THEME_KEY);
  } catch {
    /* no storage */
  }
  const dark = theme === 'dark' || (theme !== 'light' && window.matchMedia?.('(prefers-color-scheme: dark)').matches);
  document.documentElement.setAttribute('data-theme', dark ? 'dark' : 'light');
}

// Text recognition and translation are optional page scripts, served beside the pages: a failed
// load means none.
export async function loadOptional(name) {
  try {
    return await import(/* @vite-ignore */ `/${name}`);
  } catch {
    return null;
  }
}
