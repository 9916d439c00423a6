import { describe, expect, it, vi } from 'vitest';

import { createLogger, cutText, formatMessage, installGlobalErrorHandlers, serializeError } from '../src/lib/logger.js';

describe('page logger', () => {
  it.each([
    ['short text', 'abc', 4096, 'abc'],
    ['exactly the limit', 'x'.repeat(4096), 4096, 'x'.repeat(4096)],
    ['cut', 'x'.repeat(5000), 4096, 'x'.repeat(4096)],
    ['a pair at the cut keeps 4095', 'x'.repeat(4095) + '😀' + 'y', 4096, 'x'.repeat(4095)],
  ])('%s', (_name, text, max, expected) => {
    expect(cutText(text, max)).toBe(expected);
  });

  it('appends details as JSON', () => {
    expect(formatMessage('paste_clip failed', { err: 'Clip not found' })).toBe('paste_clip failed {"err":"Clip not found"}');
    const loop = {};
    loop.self = loop;
    expect(formatMessage('m', loop)).toBe('m');
  });

  it.each([
    ['a text', 'Clip not found', 'Clip not found'],
    ['an object', { code: 5 }, '{"code":5}'],
    ['an error without stack', Object.assign(new TypeError('bad'), { stack: '' }), 'TypeError: bad'],
  ])('serialises %s', (_name, error, text) => {
    expect(serializeError(error)).toBe(text);
  });

  it('sends one record_frontend_log per line and never throws when sending fails', async () => {
    const send = vi.fn(() => Promise.reject(new Error('bridge unavailable')));
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const logger = createLogger(send);
    logger.error('clipStore', 'paste_clip failed', 'Clip not found');
    expect(send).toHaveBeenCalledWith('record_frontend_log', {
      level: 'error',
      target: 'clipStore',
      message: 'paste_clip failed {"err":"Clip not found"}',
    });
    await new Promise((r) => setTimeout(r, 0));
  });

  it('reports uncaught errors and rejections as crash records once', () => {
    const handlers = {};
    const win = { addEventListener: (name, fn) => { handlers[name] = handlers[name] ? [...handlers[name], fn] : [fn]; } };
    const send = vi.fn(() => Promise.resolve());
    const logger = { error: vi.fn() };
    installGlobalErrorHandlers('main', logger, send, win);
    installGlobalErrorHandlers('main', logger, send, win);
    expect(handlers.error).toHaveLength(1);
    const error = new Error('boom');
    handlers.error[0]({ message: 'Uncaught Error: boom', filename: 'app://localhost/assets/index.js', lineno: 3, colno: 9, error });
    expect(send).toHaveBeenLastCalledWith('record_frontend_crash', {
      kind: 'frontend_uncaught',
      message: 'Uncaught Error: boom',
      location: 'app://localhost/assets/index.js:3:9',
      stack: error.stack,
    });
    handlers.unhandledrejection[0]({ reason: 'nope' });
    expect(send).toHaveBeenLastCalledWith('record_frontend_crash', { kind: 'frontend_unhandled_rejection', message: 'nope' });
    expect(logger.error).toHaveBeenLastCalledWith('main', 'unhandled rejection: nope', 'nope');
  });
});
