// The user guide's markup against the locale documents, and its start in a DOM.
// @vitest-environment jsdom
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterEach, describe, expect, it, vi } from 'vitest';

const here = path.dirname(fileURLToPath(import.meta.url));
const pageHtml = readFileSync(path.join(here, '../pages/user-guide.html'), 'utf8');
const english = JSON.parse(readFileSync(path.join(here, '../public/locales/en-US.json'), 'utf8'));

function keysOf(node, prefix) {
  return Object.entries(node).flatMap(([k, v]) => (typeof v === 'string' ? [`${prefix}.${k}`] : keysOf(v, `${prefix}.${k}`)));
}

function parse() {
  return new DOMParser().parseFromString(pageHtml, 'text/html');
}

afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

describe('the guide markup', () => {
  it('shows every guide text but the title, each once', () => {
    const doc = parse();
    const used = [...doc.querySelectorAll('[data-i18n],[data-i18n-html]')]
      .map((el) => el.getAttribute('data-i18n') ?? el.getAttribute('data-i18n-html'))
      .filter((k) => k.startsWith('userGuide.'));
    const nav = used.filter((k) => k.startsWith('userGuide.nav.'));
    const content = used.filter((k) => !k.startsWith('userGuide.nav.'));
    const expected = keysOf(english.userGuide, 'userGuide').filter((k) => k !== 'userGuide.title');
    expect(expected).toHaveLength(138);
    expect(new Set([...nav, ...content])).toEqual(new Set(expected));
    expect(content.length).toBe(new Set(content).size);
  });

  it('lists the ten sections in the sidebar in order, each with its section', () => {
    const doc = parse();
    const ids = [...doc.querySelectorAll('.nav-link')].map((a) => a.dataset.section);
    expect(ids).toEqual(['getting-started', 'clipboard-panel', 'search-filters', 'screenshot', 'screen-recording',
      'scroll-capture', 'preview-edit', 'translation', 'shortcuts', 'settings']);
    expect([...doc.querySelectorAll('.guide-section')].map((s) => s.id)).toEqual(ids);
  });

  it('places the nine pictures in their sections', () => {
    const doc = parse();
    const placed = [...doc.querySelectorAll('[data-guide-image]')].map((f) => [f.dataset.guideImage, f.closest('section').id]);
    expect(placed).toEqual([
      ['panel-overview', 'getting-started'], ['panel-cards', 'clipboard-panel'], ['search', 'search-filters'],
      ['screenshot-editor', 'screenshot'], ['recording-controls', 'screen-recording'],
      ['scroll-capture-select', 'scroll-capture'], ['scroll-capture-result', 'scroll-capture'], ['preview', 'preview-edit'],
      ['settings', 'settings'],
    ]);
  });
});

// The program puts no entry into the applications menu: the guide and the repair tool's last
// words send the user to the command that starts it, in every language.
describe('how the program is started', () => {
  const localesDir = path.join(here, '../public/locales');
  const documents = readdirSync(localesDir).map((f) => [f.replace('.json', ''), JSON.parse(readFileSync(path.join(localesDir, f), 'utf8'))]);

  it('has all the locale documents', () => {
    expect(documents).toHaveLength(19);
  });

  it.each(documents)('%s names the command in the guide and in the repair tool', (_tag, doc) => {
    expect(doc.userGuide.gettingStarted.launchBody).toContain('<kbd>nimbrel</kbd>');
    expect(doc.winNativeDialog.repair.completeFooter).toMatch(/[«"„“「]\u00a0?nimbrel\u00a0?[»"“”」]/);
  });

  it('says in English that there is no menu entry, and never to start it from the menu', () => {
    const texts = [english.userGuide.gettingStarted.launchBody, english.winNativeDialog.repair.completeFooter];
    for (const text of texts) expect(text).not.toMatch(/from your applications menu/);
    expect(english.userGuide.gettingStarted.launchBody).toContain('it adds no entry to your applications menu');
  });
});

describe('the guide page', () => {
  async function openGuide({ theme, platform }) {
    vi.resetModules();
    localStorage.clear();
    if (theme) localStorage.setItem('nimbrel-theme', theme);
    document.documentElement.replaceWith(document.importNode(parse().documentElement, true));
    vi.spyOn(navigator, 'platform', 'get').mockReturnValue(platform);
    vi.stubGlobal('fetch', vi.fn(async () => ({ ok: true, status: 200, json: async () => english })));
    const { startUserGuide } = await import('../pages/user-guide/guide.js');
    await startUserGuide(window);
  }

  it.each([
    ['Linux x86_64', 'win', 'dark'],
    ['MacIntel', 'mac', 'light'],
  ])('on %s shows the %s variants, in the stored theme, filled from the documents', async (platform, os, theme) => {
    await openGuide({ theme, platform });
    const root = document.documentElement;
    expect(root.dataset.os).toBe(os);
    expect(root.dataset.theme).toBe(theme);
    expect(document.querySelector('#getting-started h2').textContent).toBe('Getting Started');
    expect(document.querySelector('[data-i18n-html="userGuide.gettingStarted.openBody"]').querySelectorAll('kbd')).toHaveLength(4);
    expect(document.querySelector('.nav-link.active').dataset.section).toBe('getting-started');
    window.dispatchEvent(new StorageEvent('storage', { key: 'nimbrel-theme', newValue: theme === 'dark' ? 'light' : 'dark' }));
    expect(root.dataset.theme).toBe(theme === 'dark' ? 'light' : 'dark');
  });
});
