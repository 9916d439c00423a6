// The Data tab's actions in a DOM against a fake bridge: export with its revealing path,
// import of a chosen file, and the two confirmed clean-ups.
// @vitest-environment jsdom
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { startDataActions } from '../pages/settings/data.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const pageHtml = readFileSync(path.join(here, '../pages/settings.html'), 'utf8');
const english = JSON.parse(readFileSync(path.join(here, '../public/locales/en-US.json'), 'utf8'));
const t = (key, params = {}) => key.split('.').reduce((o, k) => o[k], english)
  .replace(/\{\{(\w+)\}\}/g, (_, name) => params[name]);

function setup(handlers, { answer = true } = {}) {
  const parsed = new DOMParser().parseFromString(pageHtml, 'text/html');
  document.body.innerHTML = parsed.getElementById('data-card').outerHTML;
  const calls = [];
  const questions = [];
  const invoke = (command, args) => {
    calls.push([command, args]);
    const handler = handlers[command];
    if (!handler) return Promise.reject(`Command ${command} not found`);
    return Promise.resolve().then(() => handler(args));
  };
  const confirm = (q) => {
    questions.push(q);
    return Promise.resolve(answer);
  };
  const actions = startDataActions({ doc: document, win: window, invoke, t, confirm, notAvailable: () => 'Not available yet' });
  return { calls, questions, actions };
}

const $ = (id) => document.getElementById(id);
const flush = async () => { for (let i = 0; i < 5; i += 1) await new Promise((r) => setTimeout(r, 0)); };

describe('data tab', () => {
  beforeEach(() => vi.spyOn(console, 'error').mockImplementation(() => {}));
  afterEach(() => vi.restoreAllMocks());

  it('export shows the path as a link that reveals it; a failure shows the error and reveals nothing', async () => {
    let fail = false;
    const { calls } = setup({
      export_history_to_file: () => { if (fail) throw 'disk full'; return '/home/u/Downloads/nimbrel-export.json'; },
      reveal_in_finder: () => null,
      import_history: () => 3,
    });
    $('data-export').click();
    expect($('data-export').disabled).toBe(true);
    expect($('data-export').textContent).toBe('Exporting...');
    await flush();
    expect($('data-export').textContent).toBe('Export JSON');
    expect($('data-result').textContent).toBe('/home/u/Downloads/nimbrel-export.json');
    expect($('data-result').classList.contains('is-link')).toBe(true);
    $('data-result').click();
    expect(calls.at(-1)).toEqual(['reveal_in_finder', { path: '/home/u/Downloads/nimbrel-export.json' }]);

    // An import in between, then another export: still a link.
    setupImport();
    await flush();
    expect($('data-result').dataset.kind).toBe('success');
    $('data-export').click();
    await flush();
    expect($('data-result').classList.contains('is-link')).toBe(true);

    fail = true;
    $('data-export').click();
    await flush();
    expect($('data-result').textContent).toBe('Export failed: disk full');
    expect($('data-result').dataset.kind).toBe('error');
    const before = calls.length;
    $('data-result').click();
    expect(calls.length).toBe(before);
  });

  function setupImport() {
    $('data-import').click();
    const input = document.getElementById('data-import-file');
    expect(input.accept).toBe('.json');
    const file = new File(['{"clips":[]}'], 'history.json', { type: 'application/json' });
    Object.defineProperty(input, 'files', { value: [file] });
    input.dispatchEvent(new Event('change'));
    expect(document.getElementById('data-import-file')).toBeNull();
  }

  it('import sends the whole text and shows the count; a refusal shows its error; a failed read sends nothing', async () => {
    let reply = () => 7;
    const { calls, actions } = setup({ import_history: (args) => reply(args) });
    setupImport();
    await flush();
    expect(calls).toEqual([['import_history', { json: '{"clips":[]}' }]]);
    expect($('data-result').textContent).toBe('Imported 7 clips');
    expect($('data-import').textContent).toBe('Import JSON');

    reply = () => { throw 'not a Nimbrel export'; };
    setupImport();
    await flush();
    expect($('data-result').textContent).toBe('Import failed: not a Nimbrel export');

    const broken = { text: () => Promise.reject(new Error('NotReadableError')) };
    await actions.importFile(broken);
    expect(calls.length).toBe(2);
    expect($('data-result').textContent).toBe('Import failed: NotReadableError');
  });

  it('a chooser closed without a file does nothing', async () => {
    const { calls } = setup({});
    $('data-import').click();
    const input = document.getElementById('data-import-file');
    Object.defineProperty(input, 'files', { value: [] });
    input.dispatchEvent(new Event('change'));
    await flush();
    expect(calls).toEqual([]);
    expect($('data-result').hidden).toBe(true);
    $('data-import').click();
    expect(document.querySelectorAll('#data-import-file').length).toBe(1);
  });

  it('clear all asks first, sends only when confirmed and hides its text after 3 s', async () => {
    const declined = setup({ clear_all_clips: () => 'Cleared 12 clips' }, { answer: false });
    $('data-clear-all').click();
    await flush();
    expect(declined.questions[0]).toEqual({
      title: 'Clear All Data', confirmText: 'Clear All Data', message: t('settingsWindow.confirmClearAll'),
    });
    expect(declined.calls).toEqual([]);

    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      const { calls } = setup({ clear_all_clips: () => 'Cleared 12 clips' });
      $('data-clear-all').click();
      await vi.advanceTimersByTimeAsync(0);
      expect(calls).toEqual([['clear_all_clips', {}]]);
      expect($('data-result').textContent).toBe('Cleared 12 clips');
      expect($('data-clear-all').textContent).toBe('Clear All Data');
      await vi.advanceTimersByTimeAsync(2999);
      expect($('data-result').hidden).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
      expect($('data-result').hidden).toBe(true);
    } finally {
      vi.useRealTimers();
    }
  });

  it('clear cache says it is not available while its command is missing, and shows other failures', async () => {
    setup({});
    $('data-clear-cache').click();
    await flush();
    expect($('data-result').textContent).toBe('Not available yet');
    expect($('data-result').dataset.kind).toBe('neutral');

    setup({ clear_recordings_cache: () => { throw 'busy'; } });
    $('data-clear-cache').click();
    await flush();
    expect($('data-result').textContent).toBe('Failed: busy');
    expect($('data-clear-cache').textContent).toBe('Clear Cache');
  });
});
