// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import {
  PHASE, PopupSession, costLabel, detectLabel, dropdownPlacement, hasVoiceFor, nextSize, providerIcon, providerMark, streamErrorText,
  voiceLang,
} from '../pages/translate-popup/logic.js';
import { hudView } from '../pages/translate-hud/hud-view.js';

function streaming(text = 'hello') {
  const s = new PopupSession();
  expect(s.request(text, { signedIn: true })).toBe(true);
  return s;
}

describe('popup session', () => {
  it('streams chunks in order and ends with the whole text', () => {
    const s = streaming();
    expect(s.chunk('Ho')).toBe(true);
    expect(s.chunk('la')).toBe(true);
    expect(s.done()).toBe(true);
    expect(s.phase).toBe(PHASE.SHOWN);
    expect(s.translatedText).toBe('Hola');
    expect(s.canUseTranslation).toBe(true);
  });

  it.each([
    ['an abort', (s) => s.abort(), PHASE.ABORTED],
    ['an error', (s) => s.error('boom'), PHASE.ERROR],
    ['the no-selection notice', (s) => s.noSelection(), PHASE.NO_SELECTION],
  ])('ignores late chunks and done after %s', (_name, act, phase) => {
    const s = streaming();
    s.chunk('a');
    act(s);
    const before = s.translatedText;
    expect(s.chunk('late')).toBe(false);
    expect(s.done()).toBe(false);
    expect(s.phase).toBe(phase);
    expect(s.translatedText).toBe(before);
  });

  it('shows the sign-in prompt without starting a translation', () => {
    const s = new PopupSession();
    expect(s.request('hello', { signedIn: false })).toBe(false);
    expect(s.phase).toBe(PHASE.LOGIN);
    expect(s.chunk('x')).toBe(false);
    // Signed in, the next request translates.
    expect(s.request('hello', { signedIn: true })).toBe(true);
  });

  it('never translates a notice, but shows the error that follows it', () => {
    const s = new PopupSession();
    expect(s.request('(selection too long — see error below)', { signedIn: true, notice: true })).toBe(false);
    expect(s.phase).toBe(PHASE.NOTICE);
    expect(s.error('Selection too long for translation: ~40000 characters (39 KiB). Max is 32 KiB.')).toBe(true);
    expect(s.phase).toBe(PHASE.ERROR);
  });

  it('an empty text does nothing; an empty translation is an error', () => {
    const s = new PopupSession();
    expect(s.request('', { signedIn: true })).toBe(false);
    expect(s.phase).toBe(PHASE.IDLE);
    const e = streaming();
    e.done();
    expect(e.phase).toBe(PHASE.ERROR);
    expect(e.canUseTranslation).toBe(false);
  });

  it.each([
    ['a superseded stream', 1, 'Stream superseded by newer translation', false],
    ['an older request', 0, 'API error 500 Internal Server Error: x', false],
    ['the current request', 1, 'API error 500 Internal Server Error: x', true],
  ])('a failed start of %s', (_name, generationOffset, error, shown) => {
    const s = streaming();
    const generation = s.generation - 1 + generationOffset;
    s.chunk('kept');
    expect(s.startFailed(generation, error)).toBe(shown);
    if (!shown) expect(s.translatedText).toBe('kept');
    else expect(s.errorText).toBe(`Translation failed: ${error}`);
  });

  it('a failed start after a newer request leaves the newer translation alone', () => {
    const s = streaming('first');
    const first = s.generation;
    s.request('second', { signedIn: true });
    s.chunk('Zweite');
    expect(s.startFailed(first, 'Request failed: boom')).toBe(false);
    expect(s.translatedText).toBe('Zweite');
    expect(s.streaming).toBe(true);
  });
});

describe('labels', () => {
  it.each([
    ['你好', '中文', 'zh-CN'],
    ['こんにちは', '日本語', 'ja-JP'],
    ['안녕하세요', '한국어', 'ko-KR'],
    ['Hallo', 'English', 'en-US'],
  ])('%s', (text, label, lang) => {
    expect(detectLabel(text)).toBe(label);
    expect(voiceLang(text)).toBe(lang);
  });

  it.each([[0.5, '0.5x'], [0.2, '0.2x'], [0.30000001192092896, '0.3x'], [1, '1x'], [5, '5x'], [2.4, '2x']])(
    'cost %s is %s', (m, label) => expect(costLabel(m)).toBe(label));

  it('prefixes stream errors once', () => {
    expect(streamErrorText('API error: x')).toBe('Translation failed: API error: x');
    expect(streamErrorText('Translation failed: y')).toBe('Translation failed: y');
  });

  it('offers speech only with a voice for the language', () => {
    expect(hasVoiceFor([], 'en-US')).toBe(false);
    expect(hasVoiceFor([{ lang: 'en-GB' }], 'en-US')).toBe(true);
    expect(hasVoiceFor([{ lang: 'de_DE' }], 'zh-CN')).toBe(false);
  });
});

describe('resize and dropdown', () => {
  it.each([
    [null, 480.2, 300.1, { width: 481, height: 301 }],
    [{ width: 481, height: 301 }, 481.9, 302, null],
    [{ width: 481, height: 301 }, 481, 303, { width: 481, height: 303 }],
    [{ width: 481, height: 301 }, NaN, 303, null],
  ])('from %j to %s x %s', (last, w, h, expected) => expect(nextSize(last, w, h)).toEqual(expected));

  it.each([
    ['more room below', { top: 100, bottom: 120 }, 300, 600, { side: 'below', top: 124, height: 300 }],
    ['more room above', { top: 500, bottom: 520 }, 300, 600, { side: 'above', top: 196, height: 300 }],
    ['a tie opens above', { top: 290, bottom: 310 }, 100, 600, { side: 'above', top: 186, height: 100 }],
    ['no room keeps 120 px', { top: 20, bottom: 40 }, 400, 100, { side: 'below', top: 44, height: 120 }],
  ])('%s', (_n, trigger, natural, win, expected) => expect(dropdownPlacement(trigger, natural, win)).toEqual(expected));
});

describe('hud', () => {
  it.each([
    ['translating', 'translateHud.translating', false],
    ['done', 'translateHud.done', false],
    ['paste_failed', 'translateHud.pasteFailed', true],
    ['something-else', 'translateHud.failed', true],
  ])('%s', (state, key, error) => expect(hudView(state)).toEqual({ key, error }));
});

describe('provider badge', () => {
  it.each([
    ['anthropic', 'A'],
    ['openai', 'O'],
    ['google', 'G'],
    ['fireworks', 'F'],
    [' OpenAI ', 'O'],
    ['mistral', null],
    ['', null],
    ['constructor', null],
    ['__proto__', null],
    [undefined, null],
    [null, null],
    [42, null],
  ])('%j has badge %s', (provider, letter) => {
    const mark = providerMark(provider);
    expect(mark ? mark.letter : null).toBe(letter);
    const icon = providerIcon(document, provider);
    if (letter === null) {
      expect(icon).toBeNull();
      return;
    }
    expect(icon.namespaceURI).toBe('http://www.w3.org/2000/svg');
    expect(icon.getAttribute('aria-hidden')).toBe('true');
    expect(icon.querySelector('text').textContent).toBe(letter);
    expect(icon.querySelector('rect').getAttribute('fill')).toBe(mark.background);
  });

  it('gives each provider its own colour', () => {
    const colours = ['anthropic', 'openai', 'google', 'fireworks'].map((p) => providerMark(p).background);
    expect(new Set(colours).size).toBe(4);
  });
});
