// The page logger runs as a classic script; each test loads it into a fresh page of its own.
import { readFileSync } from 'node:fs';
import vm from 'node:vm';
import { describe, expect, it } from 'vitest';

const source = readFileSync(new URL('../public/log.js', import.meta.url), 'utf8');

function loadPage({ bridge = true } = {}) {
  const calls = [];
  const lines = [];
  const listeners = {};
  const page = {
    console: {
      error: (l) => lines.push(['error', l]),
      warn: (l) => lines.push(['warn', l]),
      info: (l) => lines.push(['info', l]),
      debug: (l) => lines.push(['debug', l]),
    },
    addEventListener: (type, fn) => (listeners[type] ??= []).push(fn),
    JSON,
    Error,
    TypeError,
    String,
  };
  page.window = page;
  if (bridge) {
    page.__NIMBREL__ = {
      core: {
        invoke: (command, args) => {
          calls.push([command, args]);
          return Promise.reject(new Error('refused'));
        },
      },
    };
  }
  vm.runInNewContext(source, page);
  const fire = (type, event) => (listeners[type] ?? []).forEach((fn) => fn(event));
  return { page, calls, lines, listeners, fire };
}

const HIGH = '\ud83d';
const LOW = '\ude00';

describe('logging one line', () => {
  it.each([
    ['a short message', 'hello', undefined, 'hello'],
    ['a message with its context', 'saved', { n: 1, ok: true }, 'saved {"n":1,"ok":true}'],
    ['a context that is not JSON', 'loop', (() => { const o = {}; o.self = o; return o; })(), 'loop'],
    ['5000 characters cut to 4096', 'a'.repeat(5000), undefined, 'a'.repeat(4096)],
    ['a cut inside a surrogate pair keeps 4095', 'a'.repeat(4095) + HIGH + LOW + 'tail', undefined, 'a'.repeat(4095)],
    ['a pair that ends at the limit stays whole', 'a'.repeat(4094) + HIGH + LOW + 'tail', undefined, 'a'.repeat(4094) + HIGH + LOW],
  ])('sends %s', (_name, message, context, sent) => {
    const { page, calls } = loadPage();
    page.nbLogger.info('settings', message, context);
    expect(calls).toEqual([['record_frontend_log', { level: 'info', target: 'settings', message: sent }]]);
  });

  it('writes each level to its console channel with the target in front', () => {
    const { page, lines, calls } = loadPage();
    for (const level of ['trace', 'debug', 'info', 'warn', 'error']) page.nbLogger[level]('t', level);
    expect(lines).toEqual([['debug', '[t] trace'], ['debug', '[t] debug'], ['info', '[t] info'], ['warn', '[t] warn'], ['error', '[t] error']]);
    expect(calls.map(([, a]) => a.level)).toEqual(['trace', 'debug', 'info', 'warn', 'error']);
  });

  it.each([
    ['an Error with its stack', Object.assign(new Error('boom'), { stack: 'Error: boom\n  at x (a.js:1:2)' }), 'Error: boom\n  at x (a.js:1:2)'],
    ['an Error without a stack', Object.assign(new TypeError('bad'), { stack: '' }), 'TypeError: bad'],
    ['a text', 'plain words', 'plain words'],
    ['an object', { code: 7 }, '{"code":7}'],
    ['an object that is not JSON', (() => { const o = {}; o.o = o; return o; })(), '[object Object]'],
  ])('serialises %s as the context of an error line', (_name, error, err) => {
    const { page, calls } = loadPage();
    page.nbLogger.error('t', 'failed', error);
    expect(calls[0][1].message).toBe(`failed ${JSON.stringify({ err })}`);
  });

  it('an error line without an error has no context', () => {
    const { page, calls } = loadPage();
    page.nbLogger.error('t', 'failed', null);
    expect(calls[0][1].message).toBe('failed');
  });

  it('without the bridge the console still gets the line and nothing throws', () => {
    const { page, lines } = loadPage({ bridge: false });
    expect(() => page.nbLogger.warn('t', 'alone')).not.toThrow();
    expect(lines).toEqual([['warn', '[t] alone']]);
    expect(page.__NimbrelLogger.logger).toBe(page.nbLogger);
  });
});

describe('error hooks', () => {
  it('report an uncaught error with its location and its stack cut to 8192 units', () => {
    const { page, calls, fire } = loadPage();
    page.installGlobalErrorHandlers('settings');
    const stack = 'x'.repeat(8191) + HIGH + LOW;
    const error = Object.assign(new Error('kaput'), { stack });
    fire('error', { message: 'Uncaught Error: kaput', filename: 'app://localhost/settings.js', lineno: 12, colno: 5, error });
    const crash = calls.find(([c]) => c === 'record_frontend_crash')[1];
    expect(crash).toEqual({
      kind: 'frontend_uncaught',
      message: 'Uncaught Error: kaput',
      location: 'app://localhost/settings.js:12:5',
      stack: 'x'.repeat(8191),
    });
    const log = calls.find(([c]) => c === 'record_frontend_log')[1];
    expect(log.level).toBe('error');
    expect(log.target).toBe('settings');
  });

  it.each([
    ['no message and no error', { }, 'Error', undefined],
    ['no message but a thrown text', { error: 'thrown text' }, 'thrown text', undefined],
    ['a file without a line', { message: 'm', filename: 'a.js', lineno: 0 }, 'm', undefined],
  ])('report an uncaught error with %s', (_name, event, message, location) => {
    const { page, calls, fire } = loadPage();
    page.installGlobalErrorHandlers('g');
    fire('error', event);
    const crash = calls.find(([c]) => c === 'record_frontend_crash')[1];
    expect(crash.message).toBe(message);
    expect(crash.location).toBe(location);
    expect('stack' in crash).toBe(false);
  });

  it('report an unhandled rejection without a location', () => {
    const { page, calls, fire } = loadPage();
    page.installGlobalErrorHandlers('user-guide');
    fire('unhandledrejection', { reason: Object.assign(new Error('lost'), { stack: 'Error: lost\n  at y' }) });
    fire('unhandledrejection', { reason: 'just text' });
    const crashes = calls.filter(([c]) => c === 'record_frontend_crash').map(([, a]) => a);
    expect(crashes).toEqual([
      { kind: 'frontend_unhandled_rejection', message: 'lost', stack: 'Error: lost\n  at y' },
      { kind: 'frontend_unhandled_rejection', message: 'just text' },
    ]);
    const logs = calls.filter(([c]) => c === 'record_frontend_log').map(([, a]) => a.message);
    expect(logs[0].startsWith('unhandled rejection: lost {"err":"Error: lost')).toBe(true);
    expect(logs[1]).toBe('unhandled rejection: just text {"err":"just text"}');
  });

  it('install once: a second call adds no second report', () => {
    const { page, calls, fire, listeners } = loadPage();
    page.installGlobalErrorHandlers('settings');
    page.installGlobalErrorHandlers('settings');
    expect(listeners.error).toHaveLength(1);
    fire('error', { message: 'once' });
    expect(calls.filter(([c]) => c === 'record_frontend_crash')).toHaveLength(1);
  });
});
