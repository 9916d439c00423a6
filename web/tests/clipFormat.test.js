import { describe, expect, it } from 'vitest';

import { badgeFor, fileNames, fileRows, hotkeyLabel, linkText, parseTime, previewText, relativeTime, shortcutDigit } from '../src/lib/clipFormat.js';
import { moreText } from '../src/lib/moreText.js';

const clip = (content_type, text_content) => ({ content_type, text_content });

describe('badgeFor', () => {
  it.each([
    ['plain text', clip('text', 'hello'), 'panel.card.type.text', 'text'],
    ['an object', clip('text', '{"a":1}'), 'panel.card.type.json', 'json'],
    ['an array after white space', clip('text', '  \n[1, 2]'), 'panel.card.type.json', 'json'],
    ['two characters are not enough', clip('text', '{}'), 'panel.card.type.text', 'text'],
    ['braces inside the text only', clip('text', 'a {b}'), 'panel.card.type.text', 'text'],
    ['html, even when it looks like JSON', clip('html', '{"a":1}'), 'panel.card.type.rich', 'html'],
    ['an image', clip('image', null), 'panel.card.type.image', 'image'],
    ['a file list', clip('file_path', '/a/b'), 'panel.card.type.file', 'file'],
    ['an unknown type reads as text', clip('rtf', '{"x": 1}'), 'panel.card.type.text', 'text'],
    ['text without text', clip('text', null), 'panel.card.type.text', 'text'],
  ])('%s', (_name, c, key, tone) => {
    expect(badgeFor(c)).toEqual({ key, tone });
  });

  it('three characters starting with a brace are JSON', () => {
    expect(badgeFor(clip('text', '[1]')).key).toBe('panel.card.type.json');
  });
});

describe('linkText', () => {
  it.each([
    ['https address', 'https://example.com/a?b=1', 'example.com/a?b=1'],
    ['http address', 'http://example.com', 'example.com'],
    ['spaces around: a link, spaces kept, scheme kept', ' https://example.com ', ' https://example.com '],
    ['trailing line feed only', 'https://example.com\n', 'example.com\n'],
    ['two lines', 'https://a.com\nhttps://b.com', null],
    ['a space inside', 'https://example.com/a b', null],
    ['another scheme', 'ftp://example.com', null],
    ['scheme alone', 'https://', null],
    ['upper-case scheme', 'HTTPS://example.com', null],
    ['prose with an address', 'see https://example.com', null],
    ['no text', null, null],
  ])('%s', (_name, text, shown) => {
    expect(linkText(text)).toBe(shown);
  });
});

describe('fileNames', () => {
  it.each([
    ['one path', '/home/u/report.pdf', ['report.pdf']],
    ['several, blank lines skipped', '/a/b.txt\n\n/c/d e.png\n', ['b.txt', 'd e.png']],
    ['a name without a slash', 'C:\\Users\\u\\file.txt', ['C:\\Users\\u\\file.txt']],
    ['a folder with a trailing slash', '/home/u/dir/', ['/home/u/dir/']],
    ['nothing', null, []],
  ])('%s', (_name, text, names) => {
    expect(fileNames(text)).toEqual(names);
  });
});

describe('fileRows', () => {
  const paths = (n) => Array.from({ length: n }, (_, i) => `/d/f${i + 1}`).join('\n');
  it.each([
    ['six files: all of them', { text_content: paths(6) }, ['f1', 'f2', 'f3', 'f4', 'f5', 'f6'], 0],
    ['seven files: five and "+2 more"', { text_content: paths(7) }, ['f1', 'f2', 'f3', 'f4', 'f5'], 2],
    ['a cut list counts every file', { text_content: paths(40), text_truncated: true, file_count: 200000 }, ['f1', 'f2', 'f3', 'f4', 'f5'], 199995],
    ['a count below the names at hand is not believed', { text_content: paths(3), file_count: 1 }, ['f1', 'f2', 'f3'], 0],
    ['no text', { text_content: null, file_count: 0 }, [], 0],
  ])('%s', (_name, clip, names, more) => {
    expect(fileRows(clip)).toEqual({ names, more });
  });
});

describe('moreText', () => {
  it.each([
    ['en-US', 199995, '+199,995 more'],
    ['de-DE', 2, '+2 weitere'],
    ['xx-XX', 3, '+3 more'],
  ])('%s %d', (locale, count, text) => {
    expect(moreText(locale, count)).toBe(text);
  });
});

describe('relativeTime', () => {
  const now = Date.parse('2026-03-10T12:00:00Z');
  const ago = (ms) => new Date(now - ms).toISOString().replace('Z', '+00:00');
  const s = 1000;
  const m = 60 * s;
  const h = 60 * m;
  const d = 24 * h;
  it.each([
    ['in the future', -5 * m, 'just now'],
    ['now', 0, 'just now'],
    ['59 s', 59 * s, 'just now'],
    ['60 s', 60 * s, '1m ago'],
    ['59 min 59 s', 59 * m + 59 * s, '59m ago'],
    ['one hour', h, '1h ago'],
    ['23 h 59 min', 23 * h + 59 * m, '23h ago'],
    ['one day', d, '1d ago'],
    ['29 days', 29 * d + 23 * h, '29d ago'],
    ['30 days', 30 * d, '1mo ago'],
    ['59 days', 59 * d, '1mo ago'],
    ['a year', 365 * d, '12mo ago'],
  ])('%s', (_name, elapsed, text) => {
    expect(relativeTime(ago(elapsed), now)).toBe(text);
  });

  it.each([
    ['no fraction', '2026-01-02T03:04:05+00:00', Date.UTC(2026, 0, 2, 3, 4, 5)],
    ['three digits', '2026-01-02T03:04:05.250+00:00', Date.UTC(2026, 0, 2, 3, 4, 5, 250)],
    ['six digits', '2026-01-02T03:04:05.123456+00:00', Date.UTC(2026, 0, 2, 3, 4, 5, 123)],
    ['nine digits', '2026-01-02T03:04:05.123456700+00:00', Date.UTC(2026, 0, 2, 3, 4, 5, 123)],
    ['another offset', '2026-01-02T05:04:05+02:00', Date.UTC(2026, 0, 2, 3, 4, 5)],
  ])('reads a stored time with %s', (_name, text, ms) => {
    expect(parseTime(text)).toBe(ms);
  });

  it('an unreadable time shows nothing', () => {
    expect(relativeTime('yesterday', now)).toBe('');
  });
});

describe('card details', () => {
  it('numbers the first nine cards only', () => {
    expect([0, 1, 8, 9, -1].map(shortcutDigit)).toEqual(['1', '2', '9', null, null]);
  });

  it('lays out only the start of a long text', () => {
    expect(previewText('x'.repeat(100000)).length).toBe(1500);
    expect(previewText('short')).toBe('short');
  });

  it.each([
    ['Shift+CmdOrCtrl+V', 'Shift+Ctrl+V'],
    ['alt+super+k', 'Alt+Super+K'],
    ['', 'Shift+Ctrl+V'],
    [undefined, 'Shift+Ctrl+V'],
    ['Ctrl+F12', 'Ctrl+F12'],
  ])('names the hotkey %s as %s', (accel, label) => {
    expect(hotkeyLabel(accel)).toBe(label);
  });
});
