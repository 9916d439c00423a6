// The user guide: theme, platform variants, localisation, the sidebar that follows the reading
// position, and the guide pictures that exist.
import { STORAGE_KEY as LOCALE_KEY, applyDom, initI18n } from '/i18n.js';

const THEME_KEY = 'nimbrel-theme';

export function platformOf(nav) {
  const text = (nav && (nav.platform || nav.userAgent)) || '';
  return /Mac|iPhone|iPad|iPod/.test(text) ? 'mac' : 'win';
}

// A guide picture that is not part of this build is left out rather than shown broken.
function dropMissingPictures(doc) {
  for (const figure of doc.querySelectorAll('[data-guide-image]')) {
    const img = figure.querySelector('img');
    const drop = () => figure.remove();
    if (img.complete && img.naturalWidth === 0) drop();
    else img.addEventListener('error', drop, { once: true });
  }
}

export async function startUserGuide(win = window) {
  const doc = win.document;
  const root = doc.documentElement;
  const darkQuery = win.matchMedia ? win.matchMedia('(prefers-color-scheme: dark)') : null;
  let theme = 'system';
  const applyTheme = (value) => {
    theme = value === 'light' || value === 'dark' ? value : 'system';
    const dark = theme === 'dark' || (theme === 'system' && !!(darkQuery && darkQuery.matches));
    root.setAttribute('data-theme', dark ? 'dark' : 'light');
    // The next window opens in this background before its page paints.
    win.__NIMBREL__?.core?.invoke?.('set_page_theme', { dark })?.catch?.(() => {});
  };
  let stored = null;
  try { stored = win.localStorage.getItem(THEME_KEY); } catch { /* no storage: follow the system */ }
  applyTheme(stored);
  darkQuery?.addEventListener?.('change', () => applyTheme(theme));

  root.setAttribute('data-os', platformOf(win.navigator));
  dropMissingPictures(doc);

  win.addEventListener('storage', (event) => {
    if (event.key === THEME_KEY) applyTheme(event.newValue);
    else if (event.key === LOCALE_KEY) win.location.reload();
  });

  await initI18n();
  applyDom();

  const content = doc.getElementById('guide-content');
  const links = [...doc.querySelectorAll('.nav-link')];
  const mark = (id) => {
    for (const link of links) link.classList.toggle('active', link.dataset.section === id);
  };
  mark(links[0]?.dataset.section);
  for (const link of links) {
    link.addEventListener('click', (event) => {
      event.preventDefault();
      doc.getElementById(link.dataset.section)?.scrollIntoView({ behavior: 'smooth', block: 'start' });
    });
  }
  // The section in the band from 10% below the top to 70% above the bottom of the column is the
  // one being read: the first of them in document order, and the last section once the column
  // is scrolled to its end (it can never reach the band). Any overlap counts: a long section
  // covers only a small share of itself with the band.
  const sections = [...doc.querySelectorAll('.guide-section')];
  const inBand = new Set();
  const update = () => {
    const atEnd = content.scrollTop > 0 && content.scrollTop + content.clientHeight >= content.scrollHeight - 2;
    const current = atEnd ? sections[sections.length - 1] : sections.find((s) => inBand.has(s.id));
    if (current) mark(current.id);
  };
  if (typeof win.IntersectionObserver === 'function') {
    const observer = new win.IntersectionObserver((entries) => {
      for (const entry of entries) {
        if (entry.isIntersecting) inBand.add(entry.target.id);
        else inBand.delete(entry.target.id);
      }
      update();
    }, { root: content, threshold: 0, rootMargin: '-10% 0px -70% 0px' });
    for (const section of sections) observer.observe(section);
  }
  content.addEventListener('scroll', update, { passive: true });
}
