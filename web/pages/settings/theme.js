// The page's theme: the stored choice (light, dark or the system's), the three buttons of the
// General tab, and a choice made in another window.

export const THEME_KEY = 'nimbrel-theme';

export function effectiveTheme(theme, prefersDark) {
  return theme === 'dark' || (theme === 'system' && prefersDark) ? 'dark' : 'light';
}

export function normalizeTheme(value) {
  return value === 'light' || value === 'dark' ? value : 'system';
}

export function startThemeChoice({ doc, win, invoke, storage }) {
  const darkQuery = win.matchMedia ? win.matchMedia('(prefers-color-scheme: dark)') : null;
  let currentTheme = 'system';
  function apply(theme) {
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
  darkQuery?.addEventListener?.('change', () => apply(currentTheme));
  win.addEventListener('storage', (event) => {
    if (event.key === THEME_KEY && event.newValue !== null) apply(event.newValue);
  });

  return {
    apply,
    wireButtons() {
      for (const button of doc.querySelectorAll('[data-theme-choice]')) {
        button.addEventListener('click', () => {
          apply(button.dataset.themeChoice);
          storage.set(THEME_KEY, currentTheme);
        });
      }
    },
  };
}
