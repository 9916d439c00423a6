// Light or dark: the stored choice ("light", "dark" or "system"; absent means "system").
export const THEME_KEY = 'nimbrel-theme';

export function themeFor(stored, systemPrefersDark) {
  const choice = stored || 'system';
  return choice === 'dark' || (choice === 'system' && systemPrefersDark) ? 'dark' : 'light';
}

export function readStorage(key) {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeStorage(key, value) {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // A page without storage keeps its choice for this load only.
  }
}

// Applies the stored theme now and whenever the system scheme changes while it is "system".
export function installTheme(root = document.documentElement) {
  const media = window.matchMedia ? window.matchMedia('(prefers-color-scheme: dark)') : null;
  const apply = () => {
    root.dataset.theme = themeFor(readStorage(THEME_KEY), Boolean(media && media.matches));
  };
  apply();
  if (media) {
    const onChange = () => {
      if ((readStorage(THEME_KEY) || 'system') === 'system') apply();
    };
    if (media.addEventListener) media.addEventListener('change', onChange);
    else if (media.addListener) media.addListener(onChange);
  }
  return apply;
}
