// The translate popup's rules without the page: what each event does to the state, which label
// the source text gets, and when the window is asked for a new size.

export const PHASE = Object.freeze({
  IDLE: 'idle',
  STREAMING: 'streaming',
  SHOWN: 'shown',
  ERROR: 'error',
  ABORTED: 'aborted',
  LOGIN: 'login',
  NO_SELECTION: 'no_selection',
  NOTICE: 'notice',
});

const CJK = /[\u4E00-\u9FFF]/;
const KANA = /[\u3040-\u30FF]/;
const HANGUL = /[\uAC00-\uD7AF]/;

// The detection pill's label for the source text.
export function detectLabel(text) {
  if (CJK.test(text)) return '中文';
  if (KANA.test(text)) return '日本語';
  if (HANGUL.test(text)) return '한국어';
  return 'English';
}

// The speech language for a text.
export function voiceLang(text) {
  if (CJK.test(text)) return 'zh-CN';
  if (KANA.test(text)) return 'ja-JP';
  if (HANGUL.test(text)) return 'ko-KR';
  return 'en-US';
}

// Speech is offered only when the engine has a voice for the text's language.
export function hasVoiceFor(voices, lang) {
  const want = lang.toLowerCase();
  const base = want.split('-')[0];
  return (voices || []).some((v) => {
    const l = String(v.lang || '').toLowerCase().replace('_', '-');
    return l === want || l.split('-')[0] === base;
  });
}

// "0.5x", "0.3x", "1x", "5x".
export function costLabel(multiplier) {
  const m = Number(multiplier);
  if (!Number.isFinite(m)) return '';
  if (m < 1) return `${Math.round(m * 10) / 10}x`;
  return `${Math.max(1, Math.round(m))}x`;
}

// The small badge drawn before a model's name: a monogram on its provider's colour. Providers
// without a badge of their own (and anything that is not a known name) get none.
const PROVIDER_MARKS = Object.freeze(Object.assign(Object.create(null), {
  anthropic: Object.freeze({ letter: 'A', background: '#c8684a', foreground: '#ffffff' }),
  openai: Object.freeze({ letter: 'O', background: '#0f8a6c', foreground: '#ffffff' }),
  google: Object.freeze({ letter: 'G', background: '#3b73d9', foreground: '#ffffff' }),
  fireworks: Object.freeze({ letter: 'F', background: '#7a3fd1', foreground: '#ffffff' }),
}));

export function providerMark(provider) {
  if (typeof provider !== 'string') return null;
  const key = provider.trim().toLowerCase();
  return Object.hasOwn(PROVIDER_MARKS, key) ? { provider: key, ...PROVIDER_MARKS[key] } : null;
}

const SVG_NS = 'http://www.w3.org/2000/svg';

// The provider's badge as a 16 px inline SVG built node by node (model data never becomes markup),
// or null when the provider has none. Decorative: the model's name follows it.
export function providerIcon(doc, provider, size = 16) {
  const mark = providerMark(provider);
  if (!mark) return null;
  const svg = doc.createElementNS(SVG_NS, 'svg');
  svg.setAttribute('class', 'provider-icon');
  svg.setAttribute('width', String(size));
  svg.setAttribute('height', String(size));
  svg.setAttribute('viewBox', '0 0 16 16');
  svg.setAttribute('aria-hidden', 'true');
  svg.setAttribute('focusable', 'false');
  svg.dataset.provider = mark.provider;
  const badge = doc.createElementNS(SVG_NS, 'rect');
  badge.setAttribute('width', '16');
  badge.setAttribute('height', '16');
  badge.setAttribute('rx', '4');
  badge.setAttribute('fill', mark.background);
  const letter = doc.createElementNS(SVG_NS, 'text');
  letter.setAttribute('x', '8');
  letter.setAttribute('y', '12');
  letter.setAttribute('text-anchor', 'middle');
  letter.setAttribute('font-size', '11');
  letter.setAttribute('font-weight', '700');
  letter.setAttribute('font-family', 'system-ui, sans-serif');
  letter.setAttribute('fill', mark.foreground);
  letter.textContent = mark.letter;
  svg.append(badge, letter);
  return svg;
}

// "Translation failed: <text>" unless the text already says so.
export function streamErrorText(error) {
  const text = typeof error === 'string' ? error : String(error && error.message ? error.message : error);
  return text.startsWith('Translation failed') ? text : `Translation failed: ${text}`;
}

// The state of one popup page across requests.
export class PopupSession {
  constructor() {
    this.phase = PHASE.IDLE;
    this.originalText = '';
    this.translatedText = '';
    this.errorText = '';
    this.generation = 0;
  }

  get streaming() {
    return this.phase === PHASE.STREAMING;
  }

  // A new request: true when translate_start should be called (for this.generation).
  request(text, { signedIn, notice = false } = {}) {
    const source = typeof text === 'string' ? text : '';
    if (!source) return false;
    this.generation += 1;
    this.originalText = source;
    this.translatedText = '';
    this.errorText = '';
    if (notice) {
      this.phase = PHASE.NOTICE;
      return false;
    }
    if (!signedIn) {
      this.phase = PHASE.LOGIN;
      return false;
    }
    this.phase = PHASE.STREAMING;
    return true;
  }

  // A piece of text; false when it is not for a running stream.
  chunk(text) {
    if (!this.streaming || typeof text !== 'string') return false;
    this.translatedText += text;
    return true;
  }

  done() {
    if (!this.streaming) return false;
    if (this.translatedText) {
      this.phase = PHASE.SHOWN;
    } else {
      this.phase = PHASE.ERROR;
      this.errorText = '';
    }
    return true;
  }

  // An error event: ignored unless streaming.
  error(message) {
    if (!this.streaming && this.phase !== PHASE.NOTICE) return false;
    this.fail(message || 'Unknown error');
    return true;
  }

  // Shows an error whatever the phase (a failed command, a failed replace).
  fail(message) {
    this.phase = PHASE.ERROR;
    this.errorText = message;
  }

  // The failure of translate_start for the request of that generation: true when it is shown.
  startFailed(generation, error) {
    const text = typeof error === 'string' ? error : String(error);
    if (generation !== this.generation) return false;
    if (text.includes('superseded')) return false;
    if (!this.streaming) return false;
    this.fail(streamErrorText(text));
    return true;
  }

  abort() {
    if (!this.streaming) return false;
    this.phase = PHASE.ABORTED;
    this.translatedText = '';
    return true;
  }

  noSelection() {
    this.generation += 1;
    this.phase = PHASE.NO_SELECTION;
    this.originalText = '';
    this.translatedText = '';
    return true;
  }

  get canUseTranslation() {
    return this.phase === PHASE.SHOWN && this.translatedText.length > 0;
  }
}

// The size to send to translate_resize, rounded up, or null when neither side moved by 2 px.
export function nextSize(last, width, height) {
  const w = Math.ceil(width);
  const h = Math.ceil(height);
  if (!Number.isFinite(w) || !Number.isFinite(h)) return null;
  if (last && Math.abs(last.width - w) < 2 && Math.abs(last.height - h) < 2) return null;
  return { width: w, height: h };
}

// Where the model list opens: above or below the trigger, whichever has more room (above on a
// tie), 4 px away and 8 px from the window's edges.
export function dropdownPlacement(trigger, naturalHeight, windowHeight) {
  const above = trigger.top - 4 - 8;
  const below = windowHeight - trigger.bottom - 4 - 8;
  const up = above >= below;
  const room = Math.max(0, up ? above : below);
  const height = Math.min(naturalHeight, Math.max(120, room));
  return up ? { side: 'above', top: trigger.top - 4 - height, height } : { side: 'below', top: trigger.bottom + 4, height };
}
